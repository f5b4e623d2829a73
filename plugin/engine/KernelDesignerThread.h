#pragma once
// The designer thread "Tessary kernel": designs linear-phase kernels in the background.

#include <juce_core/juce_core.h>

#include "Engine.h"

namespace ostrel
{
class KernelDesignerThread : public juce::Thread
{
public:
    static constexpr int kPollMs = 25;

    explicit KernelDesignerThread (Engine& e) : juce::Thread ("Tessary kernel"), engine (e) {}

    ~KernelDesignerThread() override { stop(); }

    // Message thread: starts at low priority; does nothing when already running, so there is
    // never a second designer.
    void start() { startThread (juce::Thread::Priority::low); }

    // Message thread: wakes the thread so it looks for new settings now.
    void wake() { notify(); }

    // Message thread: returns only once the thread has really exited. A design in progress
    // gives up at its next check and hands nothing over, so the caller may then resize or
    // destroy the engine.
    void stop()
    {
        engine.setDesignAbort (true);
        stopThread (-1);
        engine.setDesignAbort (false);
    }

    void run() override
    {
        while (! threadShouldExit())
            if (! engine.serviceKernelRebuild())
                wait (kPollMs);
    }

private:
    Engine& engine;
};
} // namespace ostrel
