#pragma once
// Small steps of the windowed bridge tests: a window with its page booted, page events posted
// as the page would, and what the editor sent, read from the probe's log.

#include "EditorHost.h"
#include "HostedPlugin.h"

#include <array>
#include <map>
#include <utility>
#include <optional>

namespace tessary::test
{
// The host's view of what the plug-in tells it: value changes and gestures per parameter, the
// "state changed" (dirty) calls that JUCE's VST3 hosting reports as non-parameter changes, and
// every call in order (they may come with the audio, on another thread).
struct HostWatch : juce::AudioProcessorParameter::Listener, juce::AudioProcessorListener
{
    explicit HostWatch (juce::AudioPluginInstance& p) : plugin (p)
    {
        for (auto* parameter : plugin.getParameters())
            parameter->addListener (this);
        plugin.addListener (this);
    }
    ~HostWatch() override
    {
        plugin.removeListener (this);
        for (auto* parameter : plugin.getParameters())
            parameter->removeListener (this);
    }
    void parameterValueChanged (int index, float) override
    {
        const juce::ScopedLock lock (guard);
        ++changes[index];
        calls.add ("value " + juce::String (index));
    }
    void parameterGestureChanged (int index, bool starting) override
    {
        const juce::ScopedLock lock (guard);
        gestures[index] += starting ? "(" : ")";
        calls.add ("gesture " + juce::String (index));
    }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        const juce::ScopedLock lock (guard);
        if (details.nonParameterStateChanged)
            ++dirty;
        calls.add ("changed");
    }
    juce::StringArray callsSoFar() const
    {
        const juce::ScopedLock lock (guard);
        return calls;
    }

    juce::AudioPluginInstance& plugin;
    juce::CriticalSection guard;
    std::map<int, int> changes;
    std::map<int, juce::String> gestures;
    int dirty = 0;
    juce::StringArray calls;
};

// A window with its page booted (the probe's log is cleared first).
struct PageSession
{
    explicit PageSession (juce::AudioPluginInstance& plugin)
    {
        probe::clearLog();
        window = std::make_unique<HostWindow> (plugin);
        booted = waitForPage();
    }
    std::unique_ptr<HostWindow> window;
    bool booted = false;
};

// Posts an event through the framework's bridge, exactly as the page's runtime would.
inline bool postFromPage (const juce::String& event, const juce::String& jsonText)
{
    return probe::evaluate ("(window.__JUCE__.backend.emitEvent('" + event + "', " + juce::JSON::toString (jsonText) + "), true)")
        .has_value();
}

// Runs action (script using b) on the page's button with exactly this text; false when there is none.
inline bool onPageButton (const juce::String& text, const juce::String& action)
{
    const auto found = probe::evaluate ("(function () { var b = Array.prototype.find.call(document.querySelectorAll('button'),"
                                        " function (x) { return x.textContent === " + juce::JSON::toString (text) + "; });"
                                        " if (!b) return false; " + action + " return true; })()");
    return found.has_value() && (bool) *found;
}

// Clicks the page's button with exactly this text, as the user would; false when there is none.
inline bool clickPageButton (const juce::String& text) { return onPageButton (text, "b.click();"); }

// Loads the demo room through the page's own button and waits until its state reached the
// plug-in; false when either did not happen.
inline bool loadDemoRoom()
{
    return clickPageButton ("Try the demo room")
        && waitUntil ([] { return ! logLines ("state accepted").isEmpty(); });
}

// Opens the console's strip cell with this label, as a click on it does; false when there is none.
inline bool openCell (const juce::String& label)
{
    const auto opened = probe::evaluate ("(function () { var b = Array.prototype.find.call(document.querySelectorAll('.scell'),"
                                         " function (x) { var k = x.querySelector('k'); return k && k.textContent === "
                                         + juce::JSON::toString (label) + "; });"
                                         " if (!b) return false; b.click(); return true; })()");
    return opened.has_value() && (bool) *opened;
}

// Opens the strip cell and waits for the page element in it; false when it never shows.
inline bool showInCell (const juce::String& cell, const juce::String& selector)
{
    return openCell (cell) && waitUntil ([&selector] {
        const auto found = probe::evaluate ("!!document.querySelector(" + juce::JSON::toString (selector) + ")");
        return found.has_value() && (bool) *found;
    });
}

// Types text into a page field as the web view delivers typing: the focus, the text and an input
// event; then, when andLeave is set, Enter and leaving the field (which commit it). Returns what
// the field shows afterwards.
inline juce::String typeInto (const juce::String& selector, const juce::String& text, bool andLeave = true)
{
    const auto shown = probe::evaluate ("(function () { var i = document.querySelector(" + juce::JSON::toString (selector) + ");"
                                        " if (!i) return '<no field>'; i.focus(); i.value = " + juce::JSON::toString (text) + ";"
                                        " i.dispatchEvent(new Event('input', { bubbles: true }));"
                                        + juce::String (andLeave ? " i.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));"
                                                                   " i.blur();"
                                                                 : "")
                                        + " return i.value; })()");
    return shown ? shown->toString() : juce::String ("<no answer>");
}

// The text of a page element by its id.
inline juce::String pageText (const char* elementId)
{
    auto value = probe::evaluate ("document.getElementById('" + juce::String (elementId) + "').textContent");
    return value ? value->toString() : juce::String ("<no answer>");
}

// The payloads of every "params" and "restore" in the log, parsed.
inline juce::Array<juce::var> sentToPage (const juce::String& event)
{
    juce::Array<juce::var> sent;
    for (const auto& line : logLines (event + " "))
        sent.add (juce::JSON::parse (line.fromFirstOccurrenceOf (event + " ", false, false)));
    return sent;
}

// The page state text a save of the instance holds.
inline juce::String savedJson (juce::AudioPluginInstance& plugin)
{
    const auto xml = chunkXml (pluginChunk (plugin));
    return xml != nullptr ? xml->getStringAttribute ("profileJson") : juce::String ("<no chunk>");
}

// A state the page could send: two bands, the room's name and phase, and the five host values
// (bypass, correction, delayL, delayR, output) when given.
inline juce::String roomState (const juce::String& name, std::optional<std::array<double, 5>> values = std::nullopt,
                               const juce::String& phase = "minimum")
{
    auto parsed = juce::JSON::parse (pageStateJson ({ { 60.0, -9.0, 3.0 }, { 400.0, 4.0, 1.5 } }));
    auto* state = parsed.getDynamicObject();
    state->setProperty ("profileName", name);
    state->setProperty ("phaseMode", phase);
    if (values)
    {
        state->setProperty ("bypass", (*values)[0] > 0.5);
        state->setProperty ("correctionPct", (*values)[1]);
        state->setProperty ("delayLeftMs", (*values)[2]);
        state->setProperty ("delayRightMs", (*values)[3]);
        state->setProperty ("outputDb", (*values)[4]);
    }
    return juce::JSON::toString (parsed, true);
}

// The five parameters' plain ranges, by index: bypass, correction, delayL, delayR, output.
inline constexpr std::pair<double, double> kPlainRanges[] = { { 0, 1 }, { 0, 100 }, { 0, 20 }, { 0, 20 }, { -24, 12 } };

// The plain value of one of the five parameters as the host sees it.
inline double hostPlainValue (juce::AudioPluginInstance& plugin, ParameterIndex index)
{
    const auto [low, high] = kPlainRanges[(int) index];
    return low + (high - low) * (double) parameter (plugin, index).getValue();
}

// Sets one of the five parameters to a plain value, as a host's automation would.
inline void setHostPlainValue (juce::AudioPluginInstance& plugin, ParameterIndex index, double value)
{
    const auto [low, high] = kPlainRanges[(int) index];
    parameter (plugin, index).setValueNotifyingHost ((float) ((value - low) / (high - low)));
}
} // namespace tessary::test
