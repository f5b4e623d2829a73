#pragma once
// The plug-in's window: the page in JUCE's web view, served from the embedded file table, and
// the bridge that keeps the page, the host parameters and the engine in step.

#include "TessaryProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

class TessaryEditor : public juce::AudioProcessorEditor,
                      private juce::Timer
{
public:
    explicit TessaryEditor (TessaryProcessor&);
    ~TessaryEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Timer tick: sends "params" when a host value moved since the last one, or in full after
    // a "ready". Message thread.
    void sendParametersToUi();

    static constexpr int kWidth = 1120, kHeight = 860;
    static constexpr int kMinWidth = 720, kMinHeight = 520, kMaxWidth = 2400, kMaxHeight = 1600;
    static constexpr int kTimerMs = 33;
    // How long after the page was clicked the keyboard is still taken back from the host's own
    // windows: the window manager and the host answer a click at their own pace.
    static constexpr juce::uint32 kClickAnswerMs = 1000;

    // The size the window opens at on a screen whose usable area (without panels and docks) is
    // usableArea: the design size where it fits, else the largest size the screen and the
    // minimum allow.
    static juce::Point<int> openingSize (juce::Rectangle<int> usableArea);

private:
    friend struct EditorProbe;

    // The web view, kept on the page the editor serves: it refuses every navigation outside the
    // resource provider's root (a link, a script or a dropped file cannot take the window and
    // its bridge elsewhere) except the web view's own blank start page, and opens no windows.
    class PageView : public juce::WebBrowserComponent
    {
    public:
        using juce::WebBrowserComponent::WebBrowserComponent;
        bool pageAboutToLoad (const juce::String& newURL) override;
        void newWindowAttemptingToLoad (const juce::String&) override {}
        bool pageLoadHadNetworkError (const juce::String&) override { return false; }
    };

    // What the editor last told the page, and the road from the page's "state" to the
    // processor.
    struct PageLink
    {
        explicit PageLink (TessaryProcessor& p) : processor (&p) {}

        enum class Verdict
        {
            taken,
            refused,   // not a page state, or one a save could not bring back
            staleRoom  // built on a room that a restore has replaced since
        };

        // Judges and takes a page state: the room, and each host value the page changed from
        // what it had last received. Message thread, or the closing thread while the message
        // thread waits for it.
        Verdict takeState (const juce::var& payload);

        juce::WeakReference<TessaryProcessor> processor;
        ostrel::Settings lastSentToUi;
        double lastSentRate = 0.0;
        bool hasLastSentToUi = false;
        // The processor's room restore count when the page said "ready": what a state that names
        // no restore was built on.
        int roomAtReady = 0;
        // The text being typed into a field, as the state it would give once committed (the
        // page's newest "draft"); void when nothing is being typed.
        juce::var draft;
    };

    void timerCallback() override;
    void handleStateEvent (const juce::var& payload);
    void handleDraftEvent (const juce::var& payload);
    void handleReadyEvent (const juce::var& payload);
    // The page was clicked: it gets the keyboard, and keeps it while answers to the click come.
    void handleFocusEvent();
    // Sends the stored page state as "restore", with the room restore it comes from. Message
    // thread.
    void sendRestore();
    // Takes the value still being typed into a field when the window closes, as leaving the
    // field would have. While closing.
    void commitTypingBeforeClosing();
    TessaryProcessor& ownerProcessor;
    std::shared_ptr<PageLink> link;
    // Owned through a pointer: none is built when the page cannot show, and a closed window
    // ends its web view through the window support.
    std::unique_ptr<PageView> webView;
    bool pageReady = false;
    // When the page last said it was clicked, and whether answers to that click may still come.
    juce::uint32 pageClickedAt = 0;
    bool answeringClick = false;
    // The processor's restore count the page has been brought up to.
    int restoresShown = 0;

    // Why the page cannot show (the web view's libraries are missing, the temporary folder
    // cannot hold its helper program, or the helper could not start); empty while it shows.
    juce::String unavailableReason;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessaryEditor)
};
