#include "TessaryEditor.h"

#include "EditorProbe.h"
#include "PageResources.h"
#include "WindowSupport.h"
#include "WindowSystemX11.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <system_error>
#include <thread>

namespace
{
const juce::Colour kBackdrop { 0xFFE9E7E1 };
constexpr float kParameterTolerance = 0.000001f;

// The five host values in the order the page's "state" sets them.
struct HostValue
{
    const char* id;
    double (*from) (const ostrel::Settings&);
};
const HostValue kHostValues[] = {
    { "bypass", [] (const ostrel::Settings& s) { return s.bypass ? 1.0 : 0.0; } },
    { "correction", [] (const ostrel::Settings& s) { return s.correctionPct; } },
    { "delayL", [] (const ostrel::Settings& s) { return s.delayLeftMs; } },
    { "delayR", [] (const ostrel::Settings& s) { return s.delayRightMs; } },
    { "output", [] (const ostrel::Settings& s) { return s.outputDb; } },
};

// A page state as the page posts it: the JSON text, and what the page had received from this
// window when it built it: the number of the restore whose room it stands on and the five host
// values as the page last had them. A bare text (an older page, or a test) carries neither.
struct PageMessage
{
    juce::String json;
    std::optional<int> restore;
    std::optional<ostrel::Settings> values; // the five host values only

    static PageMessage from (const juce::var& payload)
    {
        PageMessage message;
        if (! payload.isObject())
        {
            message.json = payload.toString();
            return message;
        }
        message.json = payload["json"].toString();
        const auto& basis = payload["basis"];

        const auto& restore = basis["restore"];
        if (restore.isInt() || restore.isInt64() || restore.isDouble())
        {
            const auto number = (double) restore;
            if (std::isfinite (number) && juce::exactlyEqual (number, std::floor (number)) && std::abs (number) <= 1.0e9)
                message.restore = (int) number;
        }

        // Taken only whole: a value the page did not send cannot say what the page had.
        const auto& values = basis["values"];
        const auto number = [&values] (const char* key) -> std::optional<double> {
            const auto& v = values[key];
            if (! (v.isInt() || v.isInt64() || v.isDouble()))
                return std::nullopt;
            const auto d = (double) v;
            return std::isfinite (d) ? std::optional<double> (d) : std::nullopt;
        };
        const auto correction = number ("correctionPct"), delayL = number ("delayLeftMs"),
                   delayR = number ("delayRightMs"), output = number ("outputDb");
        if (values["bypass"].isBool() && correction && delayL && delayR && output)
        {
            ostrel::Settings had;
            had.bypass = (bool) values["bypass"];
            had.correctionPct = *correction;
            had.delayLeftMs = *delayL;
            had.delayRightMs = *delayR;
            had.outputDb = *output;
            message.values = had;
        }
        return message;
    }
};

// WebKitGTK reads a document served through JUCE's provider as windows-1252 whatever its
// charset declaration says; a byte-order mark is the one sign it always honours. The scripts and
// stylesheets then take the document's encoding. The table itself stays byte for byte the file.
void markAsUtf8 (juce::WebBrowserComponent::Resource& resource)
{
    static constexpr std::byte bom[] = { std::byte { 0xEF }, std::byte { 0xBB }, std::byte { 0xBF } };
    auto& bytes = resource.data;
    if (bytes.size() < 3 || ! std::equal (std::begin (bom), std::end (bom), bytes.begin()))
        bytes.insert (bytes.begin(), std::begin (bom), std::end (bom));
}

juce::String reasonPageCannotShow (bool librariesPresent)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return "This window needs an X display, and none is set (DISPLAY is empty); the effect keeps working.";
    if (! librariesPresent)
        return "This window needs WebKitGTK 4.1 and GTK 3 under the names libwebkit2gtk-4.1.so and "
               "libgtk-3.so (on Debian, their -dev packages), which this system lacks; the effect keeps working.";
    return "This window could not start its web view helper; the effect keeps working.";
}

// The web view writes its helper program into the temporary folder and starts it from there.
juce::String reasonTemporaryFolderFails()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto problem = tessary::temporaryFolderProblem (folder);
    if (problem.isEmpty())
        return {};
    return "This window runs its web view helper from the temporary folder (" + folder.getFullPathName()
         + "), which " + problem + ". Set TMPDIR to a folder that allows it; the effect keeps working.";
}
} // namespace

bool TessaryEditor::PageView::pageAboutToLoad (const juce::String& newURL)
{
    const bool allowed = newURL.startsWith (getResourceProviderRoot()) || newURL == "about:blank";
    EditorProbe::note ((allowed ? "navigate " : "refuse ") + tessary::asciiOnlyJson (newURL));
    return allowed;
}

// Defined beside the editor, so the processor's own source needs no web view.
juce::AudioProcessorEditor* TessaryProcessor::createEditor()
{
    return new TessaryEditor (*this);
}

TessaryEditor::TessaryEditor (TessaryProcessor& p)
    : AudioProcessorEditor (p),
      ownerProcessor (p),
      link (std::make_shared<PageLink> (p)),
      restoresShown (p.restoreCount())
{
    link->roomAtReady = p.roomRestoreCount();
    tessary::prepareWindowSystem();
    const bool librariesPresent = tessary::pinWebViewLibraries();

    auto options = juce::WebBrowserComponent::Options {};
   #if JUCE_WINDOWS
    options = options.withBackend (juce::WebBrowserComponent::Options::Backend::webview2)
                  .withWinWebView2Options (juce::WebBrowserComponent::Options::WinWebView2 {}.withUserDataFolder (
                      juce::File::getSpecialLocation (juce::File::tempDirectory)));
   #endif
    options = options.withNativeIntegrationEnabled()
                  .withResourceProvider ([] (const juce::String& path) {
                      auto resource = tessary::pageResource (path);
                      if (resource && resource->mimeType == "text/html")
                          markAsUtf8 (*resource);
                      EditorProbe::note ((resource ? "served " : "not found ") + tessary::asciiOnlyJson (path));
                      return resource;
                  })
                  .withEventListener ("state", [editor = juce::Component::SafePointer<TessaryEditor> (this)] (const juce::var& payload) {
                      if (editor != nullptr)
                          editor->handleStateEvent (payload);
                  })
                  .withEventListener ("draft", [editor = juce::Component::SafePointer<TessaryEditor> (this)] (const juce::var& payload) {
                      if (editor != nullptr)
                          editor->handleDraftEvent (payload);
                  })
                  .withEventListener ("ready", [editor = juce::Component::SafePointer<TessaryEditor> (this)] (const juce::var& payload) {
                      if (editor != nullptr)
                          editor->handleReadyEvent (payload);
                  })
                  .withEventListener ("focus", [editor = juce::Component::SafePointer<TessaryEditor> (this)] (const juce::var&) {
                      if (editor != nullptr)
                          editor->handleFocusEvent();
                  });

   #if JUCE_LINUX
    // Checked before anything is started: JUCE writes its helper there, and waits for a helper
    // that could not start before it gives up.
    unavailableReason = reasonTemporaryFolderFails();
   #endif
    if (unavailableReason.isEmpty())
    {
        const tessary::ScopedSigpipeGuard guard;
        webView = std::make_unique<PageView> (options);
        addAndMakeVisible (*webView);
    }

    // JUCE's Linux web view embeds its helper's window as a child component; without it there
    // is no page to show, and nothing may be sent to it: the helper's end of the pipe is closed,
    // and a write there raises SIGPIPE, which ends a host that does not ignore it.
   #if JUCE_LINUX
    if (webView != nullptr && webView->getNumChildComponents() == 0)
    {
        unavailableReason = reasonPageCannotShow (librariesPresent);
        webView->setVisible (false);
    }
   #endif
    if (unavailableReason.isNotEmpty())
        EditorProbe::note ("unavailable " + unavailableReason);
    else
    {
        tessary::quietenEmbeddedWindow (*webView);
        tessary::stampKeyboardMovesFor (*webView);
        const tessary::ScopedSigpipeGuard guard;
        webView->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
    }

    setResizable (true, true);
    setResizeLimits (kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    auto usable = juce::Rectangle<int> (kWidth, kHeight);
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        usable = display->userArea;
    setSize (openingSize (usable).x, openingSize (usable).y);
    startTimer (kTimerMs);
    EditorProbe::opened (*this);
}

juce::Point<int> TessaryEditor::openingSize (juce::Rectangle<int> usableArea)
{
    // The design size where it fits; otherwise as much of the screen as the limits allow.
    return { juce::jlimit (kMinWidth, kWidth, usableArea.getWidth()),
             juce::jlimit (kMinHeight, kHeight, usableArea.getHeight()) };
}

TessaryEditor::~TessaryEditor()
{
    stopTimer();
    commitTypingBeforeClosing();
    EditorProbe::closed (*this);
    tessary::endWebView (std::move (webView));
}

void TessaryEditor::commitTypingBeforeClosing()
{
    const auto draft = link->draft;
    link->draft = juce::var();
    if (draft.isVoid())
    {
        EditorProbe::note ("closing: nothing being typed");
        return;
    }

    // The page has already said what the field would commit if it were left, so nothing needs
    // to be asked of it, and no message loop runs. The draft is taken on a thread of its own:
    // JUCE reports a parameter or a room changed off the message thread to the host afterwards
    // (with the next audio block, or from the message loop), so nothing calls into the host from
    // inside its own call that is removing this window. The processor holds the values when
    // the thread is joined.
    const auto verdict = [&] {
        auto result = PageLink::Verdict::refused;
        try
        {
            std::thread ([&] { result = link->takeState (draft); }).join();
        }
        catch (const std::system_error&)
        {
            // No thread to be had: the value is still not lost, and the host hears of it at once.
            result = link->takeState (draft);
        }
        return result;
    }();
    EditorProbe::note (verdict == PageLink::Verdict::taken ? "closing: draft taken" : "closing: draft refused");
}

void TessaryEditor::paint (juce::Graphics& g)
{
    g.fillAll (kBackdrop);
    if (unavailableReason.isNotEmpty())
    {
        g.setColour (juce::Colour (0xFF2B2A27));
        g.setFont (juce::FontOptions (16.0f));
        g.drawFittedText (unavailableReason, getLocalBounds().reduced (48), juce::Justification::centred, 4);
    }
}

void TessaryEditor::resized()
{
    if (webView != nullptr)
        webView->setBounds (getLocalBounds());
}

void TessaryEditor::timerCallback()
{
    if (! pageReady)
        return;

    if (answeringClick)
        answeringClick = juce::Time::getMillisecondCounter() - pageClickedAt <= kClickAnswerMs;
    if (webView != nullptr)
    {
        if (answeringClick)
            tessary::givePageTheKeyboard (*webView, tessary::KeyboardFrom::ownWindow);
        else
            tessary::tellPageOfKeyboardLoss (*webView);
    }

    // A project or preset restored while the page is up: the page shows the restored room, as it
    // would after a reload. A hidden page catches up when it shows again.
    if (restoresShown != ownerProcessor.restoreCount() && webView != nullptr && webView->isShowing())
    {
        restoresShown = ownerProcessor.restoreCount();
        sendRestore();
        link->hasLastSentToUi = false;
    }
    sendParametersToUi();
}

void TessaryEditor::handleFocusEvent()
{
    if (webView == nullptr || unavailableReason.isNotEmpty())
        return;
    pageClickedAt = juce::Time::getMillisecondCounter();
    answeringClick = true;
    tessary::givePageTheKeyboard (*webView, tessary::KeyboardFrom::anywhere);
}

void TessaryEditor::handleStateEvent (const juce::var& payload)
{
    // A posted state settles whatever was being typed; the page drafts again if it still is.
    link->draft = juce::var();
    if (link->takeState (payload) == PageLink::Verdict::staleRoom)
    {
        // The restore wins: the page gets the restored room back, and all five values with it.
        sendRestore();
        link->hasLastSentToUi = false;
    }
}

void TessaryEditor::handleDraftEvent (const juce::var& payload)
{
    link->draft = payload.isObject() && payload["json"].isString() ? payload : juce::var();
}

TessaryEditor::PageLink::Verdict TessaryEditor::PageLink::takeState (const juce::var& payload)
{
    auto* owner = processor.get();
    if (owner == nullptr)
        return Verdict::refused;

    const auto message = PageMessage::from (payload);
    if (message.restore.value_or (roomAtReady) != owner->roomRestoreCount())
    {
        EditorProbe::note ("state refused: its room was replaced by a restore");
        return Verdict::staleRoom;
    }

    const auto& text = message.json;
    const auto parsed = ostrel::bridge::parseState (text);
    const auto publishesBefore = owner->publishes();
    const auto adoption = owner->adoptPageState (parsed, text, parsed.profileName);
    if (adoption == TessaryProcessor::Adoption::refused)
    {
        EditorProbe::note ("state rejected");
        return Verdict::refused;
    }

    if (parsed.hasParams)
    {
        for (const auto& value : kHostValues)
        {
            auto* parameter = owner->hostParameter (value.id);
            if (parameter == nullptr)
                continue;
            const auto normalised = parameter->convertTo0to1 ((float) value.from (parsed.settings));
            // A value the page holds as it last received or posted it says nothing: the host may
            // have moved the parameter since (automation), and writing it would undo that. A page
            // that does not say what it had is judged against what this window last sent it.
            const auto* had = message.values ? &*message.values : (hasLastSentToUi ? &lastSentToUi : nullptr);
            if (had != nullptr
                && std::abs (parameter->convertTo0to1 ((float) value.from (*had)) - normalised) <= kParameterTolerance)
                continue;
            if (std::abs (parameter->getValue() - normalised) > kParameterTolerance)
            {
                // The user moved it: one gesture, so the host records it as a touch.
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (normalised);
                parameter->endChangeGesture();
            }
        }
    }

    EditorProbe::note ("state accepted, publishes " + juce::String ((juce::int64) (owner->publishes() - publishesBefore)));

    // The room is not a parameter: without this the host does not know the project changed.
    if (adoption == TessaryProcessor::Adoption::changed)
    {
        owner->updateHostDisplay (juce::AudioProcessor::ChangeDetails {}.withNonParameterStateChanged (true));
        EditorProbe::note ("state changed the saved room");
    }
    return Verdict::taken;
}

void TessaryEditor::handleReadyEvent (const juce::var&)
{
    pageReady = true;
    EditorProbe::note ("ready");
    link->roomAtReady = ownerProcessor.roomRestoreCount();
    link->draft = juce::var();
    restoresShown = ownerProcessor.restoreCount();
    sendRestore();
    link->hasLastSentToUi = false;
}

void TessaryEditor::sendRestore()
{
    const auto stored = ownerProcessor.storedPageJson();
    if (stored.isEmpty() || webView == nullptr)
        return;

    // The page reads the text with the browser's strict parser, which refuses some of what
    // JUCE's accepts (a project may hold such text); it then gets what the plug-in read, written
    // strictly. The wire carries ASCII only either way.
    const auto wire = ostrel::bridge::isStrictJson (stored) ? tessary::asciiOnlyJson (stored)
                                                             : ostrel::bridge::strictJsonText (stored);
    if (wire.isEmpty())
        return;
    auto* room = new juce::DynamicObject();
    room->setProperty ("json", wire);
    room->setProperty ("restore", ownerProcessor.roomRestoreCount());
    const tessary::ScopedSigpipeGuard guard;
    webView->emitEventIfBrowserIsVisible ("restore", juce::var (room));
    EditorProbe::note ("restore " + wire);
}

void TessaryEditor::sendParametersToUi()
{
    if (webView == nullptr || ! webView->isShowing())
        return;

    // A parameter holds a float on its step (0.354 ms is stored as 0.35400000214…); the page
    // gets the decimal value of that step, the number it sent, so a room it just loaded does not
    // read as edited and the page's state keeps plain numbers.
    const auto onStep = [this] (const char* id) {
        const double perUnit = std::round (1.0 / ownerProcessor.hostParameter (id)->getNormalisableRange().interval);
        return std::round ((double) ownerProcessor.hostValue (id) * perUnit) / perUnit;
    };
    const bool bypass = ownerProcessor.hostValue ("bypass") > 0.5f;
    const double correction = onStep ("correction"), delayL = onStep ("delayL"), delayR = onStep ("delayR"), output = onStep ("output");
    // The rate the engine runs at, not the framework's placeholder before the host prepares.
    const double rate = ownerProcessor.preparedSampleRate();

    auto& sent = link->lastSentToUi;
    if (link->hasLastSentToUi && sent.bypass == bypass
        && juce::approximatelyEqual (sent.correctionPct, correction)
        && juce::approximatelyEqual (sent.delayLeftMs, delayL)
        && juce::approximatelyEqual (sent.delayRightMs, delayR)
        && juce::approximatelyEqual (sent.outputDb, output)
        && juce::exactlyEqual (link->lastSentRate, rate))
        return;

    auto* values = new juce::DynamicObject();
    values->setProperty ("correctionPct", correction);
    values->setProperty ("delayLeftMs", delayL);
    values->setProperty ("delayRightMs", delayR);
    values->setProperty ("outputDb", output);
    values->setProperty ("bypass", bypass);
    if (rate > 0.0)
        values->setProperty ("sampleRate", rate);
    const juce::var payload (values);
    {
        const tessary::ScopedSigpipeGuard guard;
        webView->emitEventIfBrowserIsVisible ("params", payload);
    }
    EditorProbe::note ("params " + juce::JSON::toString (payload, true));

    sent = ostrel::Settings {};
    sent.correctionPct = correction;
    sent.delayLeftMs = delayL;
    sent.delayRightMs = delayR;
    sent.outputDb = output;
    sent.bypass = bypass;
    link->lastSentRate = rate;
    link->hasLastSentToUi = true;
}
