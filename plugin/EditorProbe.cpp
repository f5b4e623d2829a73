#include "EditorProbe.h"

#include "PageResources.h"
#include "TessaryEditor.h"
#include "WindowSupport.h"

#include <cstring>

namespace
{
juce::Array<TessaryEditor*> openEditors;
juce::StringArray logLines;
} // namespace

void EditorProbe::opened (TessaryEditor& editor) { openEditors.add (&editor); }
void EditorProbe::closed (TessaryEditor& editor) { openEditors.removeFirstMatchingValue (&editor); }
void EditorProbe::note (const juce::String& line) { logLines.add (line); }
juce::Component* EditorProbe::pageOf (TessaryEditor& editor) { return editor.webView.get(); }

void EditorProbe::deliver (TessaryEditor& editor, const juce::String& event, const juce::var& payload)
{
    if (event == "state")
        editor.handleStateEvent (payload);
    else if (event == "ready")
        editor.handleReadyEvent (payload);
}

// The C entry points a test host finds with dlsym. Message thread only. Texts are UTF-8; the
// log holds ASCII only, since every payload the editor sends is ASCII-only JSON.
#define TESSARY_PROBE_EXPORT extern "C" __attribute__ ((visibility ("default")))

// Copies the log, one line per entry, into buffer (always zero-terminated when size > 0) and
// returns its full length in bytes.
TESSARY_PROBE_EXPORT size_t tessaryProbeLog (char* buffer, size_t size)
{
    const auto text = logLines.joinIntoString ("\n");
    const auto length = text.getNumBytesAsUTF8();
    if (buffer != nullptr && size > 0)
    {
        const auto n = juce::jmin (length, size - 1);
        std::memcpy (buffer, text.toRawUTF8(), n);
        buffer[n] = 0;
    }
    return length;
}

TESSARY_PROBE_EXPORT void tessaryProbeClearLog() { logLines.clear(); }

// Delivers a page event ("state" or "ready") with a text payload to the newest open window at
// once, without the page: a test can then place it exactly between the host's own calls.
TESSARY_PROBE_EXPORT void tessaryProbeDeliver (const char* event, const char* payload)
{
    if (auto* editor = openEditors.getLast())
        EditorProbe::deliver (*editor, juce::String (event), juce::var (juce::String::fromUTF8 (payload)));
}

// A message in the plug-in's own queue: it runs only when something runs the plug-in's message
// loop (the host's loop, or one the plug-in would run itself). Returns how many have run so far.
static int markersRun = 0;
TESSARY_PROBE_EXPORT void tessaryProbePostMarker() { juce::MessageManager::callAsync ([] { ++markersRun; }); }
TESSARY_PROBE_EXPORT int tessaryProbeMarkersRun() { return markersRun; }

TESSARY_PROBE_EXPORT int tessaryProbeOpenEditors() { return openEditors.size(); }
// Closed web views not destroyed yet: none, since a closed window ends its web view at once.
TESSARY_PROBE_EXPORT int tessaryProbeRetiredWebViews() { return 0; }

// Evaluates script in the newest open window's page; done gets the result as ASCII-only JSON
// text ("null" for no value), or null when there is no window or the script threw. The script
// itself must be ASCII: the bridge cuts anything longer in bytes than in characters.
TESSARY_PROBE_EXPORT void tessaryProbeEvaluate (const char* script, void (*done) (void*, const char*), void* context)
{
    auto* editor = openEditors.getLast();
    auto* view = editor != nullptr ? dynamic_cast<juce::WebBrowserComponent*> (EditorProbe::pageOf (*editor)) : nullptr;
    if (view == nullptr || ! view->isVisible())
    {
        done (context, nullptr);
        return;
    }

    // The result travels back through the same bridge, so the page escapes it first.
    const auto wrapped = "(function () { var v = (function () { return (" + juce::String (script) + "); })();"
                         " var t = JSON.stringify(v === undefined ? null : v);"
                         " return t.replace(/[\\u0080-\\uffff]/g, function (c) {"
                         " return '\\\\u' + ('000' + c.charCodeAt(0).toString(16)).slice(-4); }); })()";

    const tessary::ScopedSigpipeGuard guard;
    view->evaluateJavascript (wrapped, [done, context] (juce::WebBrowserComponent::EvaluationResult result) {
        if (const auto* value = result.getResult())
            done (context, value->toString().toRawUTF8());
        else
        {
            if (const auto* error = result.getError())
                logLines.add ("script error " + tessary::asciiOnlyJson (error->message));
            done (context, nullptr);
        }
    });
}
