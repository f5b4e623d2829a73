#pragma once
// The object the host talks to: buses, the five host parameters, merging them with the page's
// settings into the engine, saving and restoring. The DSP itself lives in the engine.

#include "OstrelDsp.h"
#include "StateParser.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <vector>

class TessaryProcessor : public juce::AudioProcessor,
                         private juce::AudioProcessorValueTreeState::Listener
{
public:
    using KernelDesigner = ostrel::KernelDesignerThread;

    TessaryProcessor();
    ~TessaryProcessor() override;

    const juce::String getName() const override { return "Velmora Tessary"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    using AudioProcessor::processBlock;
    using AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    // The window: the page in a web view (TessaryEditor).
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Merges pageState with the five host parameters, clamps and publishes to the engine.
    // Any thread but the audio thread: it may wait for pageStateLock. The parameter listener,
    // which may run on an audio thread, publishes without ever waiting.
    void pushSettingsToEngine();

    // What adopting a page state did.
    enum class Adoption
    {
        refused,   // not parsed, or a save could not bring it back: nothing changed
        unchanged, // taken; a save writes the same texts as before
        changed    // taken; a save now writes other texts
    };

    // Takes a parsed page state as the room: its page settings into pageState, json as the
    // stored text and name as the room's name; then publishes and wakes the designer. The one
    // road for the window's "state" and for a restored project. Message thread.
    Adoption adoptPageState (const ostrel::bridge::ParsedState& parsed, const juce::String& json,
                             const juce::String& name);

    // True when a save holding these texts stays within what restoring reads back.
    static bool fitsSavedState (const juce::String& json, const juce::String& name);

    // The page state text last adopted (empty before any). Message thread.
    juce::String storedPageJson() const;

    // One of the five host parameters by ID, or null.
    juce::RangedAudioParameter* hostParameter (const juce::String& id) const;
    // A host parameter's current value in its own units; any thread.
    float hostValue (const char* id) const;

    // The rate the engine was last prepared at; 0 before the first prepareToPlay.
    double preparedSampleRate() const { return preparedRate.load(); }

    // Counts restores that reached the parameters, so an open window can follow them.
    int restoreCount() const { return restores; }
    // Counts restores that replaced the room; a page state built on an earlier room is stale.
    int roomRestoreCount() const { return roomRestores; }

    // How many merged settings values reached the engine.
    uint64_t publishes() const { return publishCount.load(); }

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Longest delay the bypass path may need at a sample rate: the largest latency the engine
    // can report there (both delays at 20 ms, linear phase at the longest kernel).
    static int maxLatencyFor (double sampleRate);

    // Longest XML text a restore reads. Larger than any save writes (fitsSavedState bounds
    // that), so a chunk written before that bound still brings its parameters back.
    static constexpr int kMaxChunkXmlBytes = 16 * ostrel::bridge::kMaxStateChars;

private:
    // The tests' one way inside (tests/plugin/ProcessorProbe.h).
    friend struct TessaryProcessorProbe;

    juce::AudioProcessorValueTreeState parameters;
    ostrel::Engine engine;
    KernelDesigner kernelDesigner;
    juce::CriticalSection pageStateLock;
    ostrel::Settings pageState;
    juce::String profileJson;
    juce::String profileName;
    std::atomic<bool> latencyDirty { true };
    std::atomic<uint64_t> publishCount { 0 };
    std::atomic<double> preparedRate { 0.0 };
    int restores = 0;
    int roomRestores = 0;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // Serialises publishers; with mayWait false the caller never waits for the page settings
    // lock and leaves the publish to the next block when the lock is busy.
    void publishSettings (bool mayWait);

    // One merge and publish; only the holder of publishGuard calls it. False when the page
    // settings could not be copied without waiting.
    bool publishOnce (bool mayWait);

    // Feeds the host's input into the bypass delay rings, so that a bypass starting at any
    // block finds the history it needs.
    void recordForBypass (const juce::AudioBuffer<float>& buffer) noexcept;

    static constexpr const char* kParameterIds[] = { "bypass", "correction", "delayL", "delayR", "output" };

    std::atomic<float>* bypassValue = nullptr;
    std::atomic<float>* correctionValue = nullptr;
    std::atomic<float>* delayLeftValue = nullptr;
    std::atomic<float>* delayRightValue = nullptr;
    std::atomic<float>* outputValue = nullptr;

    // Publishes come from the message thread (page edits, restoring, preparing) and from the
    // audio thread (automation), while each engine exchange takes one writer at a time. A
    // publisher that finds the guard taken leaves publishPending behind; the holder keeps
    // publishing until no request is left, so the newest state always arrives and nobody waits.
    std::atomic<bool> publishGuard { false };
    std::atomic<bool> publishPending { false };

    // Bypass delay: one ring per channel, sized in prepareToPlay for the largest latency.
    std::vector<float> bypassRing[2];
    int bypassRingSize = 0;
    int bypassWritePos = 0;
    
    // A closed window's last page state may arrive after the window is gone; it finds the
    // processor through a weak reference.
    JUCE_DECLARE_WEAK_REFERENCEABLE (TessaryProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessaryProcessor)
};
