// The size the window opens at for the usable area of a screen: the design size where it fits,
// else the largest size within the screen and the window's limits.

#include "TessaryEditor.h"

#include <gtest/gtest.h>

TEST (EditorOpeningSize, FitsTheUsableAreaWithinTheLimits)
{
    struct Case
    {
        int usableWidth, usableHeight, width, height;
    };
    const Case cases[] = {
        { 1920, 1080, 1120, 860 }, // fits
        { 1120, 860, 1120, 860 },  // fits exactly
        { 1366, 728, 1120, 728 },  // a laptop with a panel: only the height is cut
        { 1000, 1200, 1000, 860 }, // a narrow screen: only the width is cut
        { 1024, 700, 1024, 700 },  // both cut
        { 700, 900, 720, 860 },    // narrower than the minimum: the minimum width
        { 640, 480, 720, 520 },    // smaller than the minimum both ways
        { 0, 0, 720, 520 },        // no usable area known
    };
    for (const auto& c : cases)
    {
        const auto size = TessaryEditor::openingSize ({ 0, 0, c.usableWidth, c.usableHeight });
        EXPECT_EQ (size.x, c.width) << "usable " << c.usableWidth << " x " << c.usableHeight;
        EXPECT_EQ (size.y, c.height) << "usable " << c.usableWidth << " x " << c.usableHeight;
    }
}
