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

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Longest delay the bypass path may need at a sample rate: the largest latency the engine
    // can report there (both delays at 20 ms, linear phase at the longest kernel).
    static int maxLatencyFor (double sampleRate);

    juce::AudioProcessorValueTreeState parameters;
    ostrel::Engine engine;
    KernelDesigner kernelDesigner;
    juce::CriticalSection pageStateLock;
    ostrel::Settings pageState;
    juce::String profileJson;
    juce::String profileName;
    std::atomic<bool> latencyDirty { true };

    // How many merged settings values reached the engine; read by tests.
    std::atomic<uint64_t> publishCount { 0 };

private:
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
    
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessaryProcessor)
};
