#pragma once
// Loads the built bundle from disk through JUCE's VST3 hosting, as a DAW does, and gives the
// tests small helpers around the hosted instance.

#include "PluginCases.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace tessary::test
{
// The bundle under test (the build passes its path in).
juce::File bundleFile();

// The description the VST3 format finds in the bundle; fails the test when there is not exactly one.
juce::PluginDescription describeBundle();

// A fresh hosted instance with the given main layout, prepared for rate and block size when
// prepare is set. Never null: a failure to load fails the test.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (double sampleRate = 48000.0, int blockSize = 512,
                                                       int channels = 2, bool prepare = true);

// The processor's own parameters, in host order, by their index: bypass, correction, delayL,
// delayR, output.
enum ParameterIndex { kBypass = 0, kCorrection, kDelayL, kDelayR, kOutput };
juce::AudioProcessorParameter& parameter (juce::AudioPluginInstance&, ParameterIndex);

// The plug-in's own state bytes: the host wraps them base64-encoded in its own XML.
juce::MemoryBlock pluginChunk (juce::AudioPluginInstance&);
void setPluginChunk (juce::AudioPluginInstance&, const juce::MemoryBlock& chunk);

// The XML inside a plug-in chunk (null when it is not one).
std::unique_ptr<juce::XmlElement> chunkXml (const juce::MemoryBlock& chunk);

// A page state JSON with the given bands (each {freqHz, gainDb, q}) and switches.
juce::String pageStateJson (const std::vector<std::array<double, 3>>& bands, bool linear = false,
                            const juce::String& firQuality = "medium", bool safeHeadroom = true);

// Runs the host's message loop briefly so that notifications posted by the plug-in arrive.
void pumpMessages (int milliseconds = 20);

// Processes numBlocks blocks of silence of the given size (settles smoothing, swaps kernels).
void runSilence (juce::AudioPluginInstance&, int numBlocks, int blockSize);
} // namespace tessary::test
