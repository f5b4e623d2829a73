// GoogleTest entry point for the host-driven tests: this thread is the host's message thread
// (and also calls the audio callbacks, as an offline render does).
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
