#pragma once
// A test build's window into the editor: a log of what the editor served, received and sent,
// and script evaluation in the newest open window, reached by the host tests through exported C
// functions. Built only when configured with -DTESSARY_EDITOR_PROBE=ON (scripts/test.sh does); in
// any other build these calls do nothing and nothing is exported.

#include <juce_gui_basics/juce_gui_basics.h>

class TessaryEditor;

struct EditorProbe
{
   #if TESSARY_EDITOR_PROBE
    static void opened (TessaryEditor&);
    static void closed (TessaryEditor&);
    static void note (const juce::String& line);
    static juce::Component* pageOf (TessaryEditor&);
    // Hands the editor a page event directly, as its web view would deliver it.
    static void deliver (TessaryEditor&, const juce::String& event, const juce::var& payload);
   #else
    static void opened (TessaryEditor&) {}
    static void closed (TessaryEditor&) {}
    static void note (const juce::String&) {}
   #endif
};
