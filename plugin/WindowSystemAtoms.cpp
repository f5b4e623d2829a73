// Kept apart from the rest of the window support: it needs Xlib's headers, whose macros (None,
// Bool, Status...) clash with ordinary code.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WindowSystemAtoms.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tessary
{
void prepareWindowSystem()
{
   #if JUCE_LINUX
    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return;

    // The names JUCE reads with "only if it exists" when it opens the display.
    static const char* const names[] = {
        "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
        "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
    };

    bool anyMissing = false;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        for (auto* name : names)
            if (juce::XWindowSystemUtilities::Atoms::getIfExists (display, name) == None)
            {
                juce::XWindowSystemUtilities::Atoms::getCreating (display, name);
                anyMissing = true;
            }
    }

    // JUCE keeps the atoms it found when it opened the display; read them again now that they
    // all exist. The table belongs to the window system object, which is not itself const.
    if (anyMissing)
        const_cast<juce::XWindowSystemUtilities::Atoms&> (windowSystem->getAtoms())
            = juce::XWindowSystemUtilities::Atoms (display);
   #endif
}
} // namespace tessary
