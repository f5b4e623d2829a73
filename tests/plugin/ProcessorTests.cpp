// TessaryProcessor in-process: construction, merging and publishing, the publish counts of the
// window's and the host's roads, the audio thread's refusal to wait, preparing again, restoring.

#include "PluginCases.h"
#include "ProcessorProbe.h"
#include "EngineProbe.h"

#if TESSARY_COUNT_ALLOCATIONS
 #include "AllocationCounter.h"
#endif

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace
{
// Looks the id up in the processor's parameter tree and dereferences the result, so callers pass
// only the ids the processor declares: bypass, correction, delayL, delayR or output.
juce::RangedAudioParameter& param (TessaryProcessor& p, const char* id)
{
    return *inside (p).parameters.getParameter (id);
}

// Sets a parameter as the host's controls or the window do: value change and notification.
void setPlain (TessaryProcessor& p, const char* id, float plain)
{
    // setValueNotifyingHost takes a normalised 0 to 1 value, so the plain value (30 for 30 %, 2.0
    // for 2 ms) is first mapped through the parameter's own range by convertTo0to1.
    auto& prm = param (p, id);
    prm.setValueNotifyingHost (prm.convertTo0to1 (plain));
}

// The value the designer would take next (the designer thread is not running in these tests).
ostrel::Settings takeDesignSettings (TessaryProcessor& p, bool& fresh)
{
    // take fills s and reports whether a value was waiting; a second take with no publish in
    // between leaves fresh false, which is how tests tell "published" from "nothing new".
    ostrel::Settings s;
    fresh = probe (inside (p).engine).designSettings.take (s);
    return s;
}

// A chunk holding json, with the correction and left delay given and the other parameters at rest.
juce::MemoryBlock chunkFor (const juce::String& rootTag, const juce::String& json, float correction, float delayL)
{
    // The fields after json are, in order, bypass, correction, delayL, delayR and output, as the
    // other state tests read them back; rootTag lets a case write a root other than TESSARY.
    return tessary::test::makeChunk ({ json, {}, 0.0f, correction, delayL, 0.0f, 0.0f, rootTag });
}

// The buffer is cleared before every block because processBlock works in place: without it one
// block's output would be the next block's input.
void processSilence (TessaryProcessor& p, int blocks, int size = 256)
{
    juce::AudioBuffer<float> buffer (2, size);
    juce::MidiBuffer midi;
    for (int i = 0; i < blocks; ++i)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
    }
}
} // namespace

TEST (Processor, FreshInstancePublishesNothing)
{
    TessaryProcessor p;
    EXPECT_EQ (inside (p).pageState.numBands, 0);
    // The page state's own correction starts at 100, yet every merge reports 65: the parameter,
    // not the page, decides the correction.
    EXPECT_EQ (inside (p).pageState.correctionPct, 100.0);
    EXPECT_TRUE (inside (p).profileJson.isEmpty());
    EXPECT_TRUE (inside (p).profileName.isEmpty());
    // The latency starts out dirty so that the first block reports it, even before any edit.
    EXPECT_TRUE (inside (p).latencyDirty.load());
    EXPECT_FALSE (inside (p).kernelDesigner.isThreadRunning());
    EXPECT_EQ (inside (p).publishCount.load(), 0u);
    EXPECT_FALSE (probe (inside (p).engine).audioSettings.take());
    // fresh starts true so that the expectation below proves take cleared it rather than leaving
    // it untouched.
    bool fresh = true;
    takeDesignSettings (p, fresh);
    EXPECT_FALSE (fresh);

    // A host's program calls change nothing the processor saves.
    juce::MemoryBlock before, after;
    p.getStateInformation (before);
    // Program calls arrive from the host; comparing two saves byte for byte around them shows that
    // they touch nothing in the saved state.
    p.setCurrentProgram (3);
    p.changeProgramName (0, "Other");
    p.getStateInformation (after);
    EXPECT_EQ (before, after);
}

TEST (Processor, OnlyMatchingMonoOrStereoLayoutsAreSupported)
{
    TessaryProcessor p;
    for (const auto& c : tessary::test::layoutCases())
        EXPECT_EQ (p.isBusesLayoutSupported (tessary::test::layoutOf (c)), c.supported) << c.what;
}

TEST (Processor, ParametersWinOverThePageStateWhenMerging)
{
    struct Case
    {
        const char* what;
        std::function<void (ostrel::Settings&)> page;
        std::function<void (TessaryProcessor&)> params;
        std::function<void (const ostrel::Settings&)> check;
    };
    // Each case writes the page state directly, moves parameters through the host's road, then
    // checks the merged settings the designer would take.
    const Case cases[] = {
        { "page correction 30, parameter 65",
          [] (ostrel::Settings& s) { s.correctionPct = 30.0; }, [] (TessaryProcessor&) {},
          [] (const ostrel::Settings& s) { EXPECT_EQ (s.correctionPct, 65.0); } },
        { "page bypass on, parameter off",
          [] (ostrel::Settings& s) { s.bypass = true; }, [] (TessaryProcessor&) {},
          [] (const ostrel::Settings& s) { EXPECT_FALSE (s.bypass); } },
        { "page delays and trim ignored",
          [] (ostrel::Settings& s) { s.delayLeftMs = 9; s.delayRightMs = 8; s.outputDb = -7; },
          [] (TessaryProcessor& p) { setPlain (p, "delayR", 1.5f); setPlain (p, "output", -2.0f); },
          [] (const ostrel::Settings& s) {
              // The page asked for 9 ms, but the delayL parameter at rest (0) wins, as the
              // parameter moved in this case does for the right delay.
              EXPECT_EQ (s.delayLeftMs, 0.0);
              EXPECT_NEAR (s.delayRightMs, 1.5, 1e-6); // snapped to 1 us, held as a float
              EXPECT_NEAR (s.outputDb, -2.0, 1e-6);
          } },
        { "three bands in linear phase, delay L to 2.5",
          [] (ostrel::Settings& s) { s.numBands = 3; s.phaseMode = 1; s.firQuality = 2; s.safeHeadroom = false; for (int i = 0; i < 3; ++i) s.bands[(size_t) i].gainDb = -1.0 - i; },
          [] (TessaryProcessor& p) { setPlain (p, "delayL", 2.5f); },
          [] (const ostrel::Settings& s) {
              EXPECT_EQ (s.numBands, 3);
              EXPECT_EQ (s.phaseMode, 1);
              EXPECT_EQ (s.firQuality, 2);
              EXPECT_FALSE (s.safeHeadroom);
              EXPECT_EQ (s.bands[2].gainDb, -3.0);
              EXPECT_NEAR (s.delayLeftMs, 2.5, 1e-6);
          } },
        { "unclamped page state is clamped",
          [] (ostrel::Settings& s) { s.numBands = 30; s.bands[0].freqHz = 5.0; s.phaseMode = 7; },
          [] (TessaryProcessor&) {},
          [] (const ostrel::Settings& s) {
              // Thirty bands are cut to 24 and 5 Hz is raised to 10 Hz, but phase mode 7 falls
              // back to 0 rather than to the highest mode.
              EXPECT_EQ (s.numBands, 24);
              EXPECT_EQ (s.bands[0].freqHz, 10.0);
              EXPECT_EQ (s.phaseMode, 0);
          } },
        { "bypass parameter on",
          [] (ostrel::Settings&) {}, [] (TessaryProcessor& p) { setPlain (p, "bypass", 1.0f); },
          [] (const ostrel::Settings& s) { EXPECT_TRUE (s.bypass); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TessaryProcessor p;
        {
            // The page state is written under pageStateLock, the lock the merge reads it under.
            const juce::ScopedLock lock (inside (p).pageStateLock);
            c.page (inside (p).pageState);
        }
        c.params (p);
        // The merge result lands in the designer's slot; with no designer thread running it stays
        // there until takeDesignSettings below.
        p.pushSettingsToEngine();
        bool fresh = false;
        const auto s = takeDesignSettings (p, fresh);
        ASSERT_TRUE (fresh);
        c.check (s);
    }
}

// Each parameter move publishes once through the parameter listener and the window's push adds one
// more: three moves give four publishes, none gives one.
TEST (Processor, AnEditThatMovesKParametersPublishesKPlusOneTimes)
{
    struct Case
    {
        std::vector<std::pair<const char*, float>> moves;
    };
    const Case cases[] = {
        { {} },
        { { { "correction", 40.0f } } },
        { { { "bypass", 1.0f }, { "delayL", 3.0f }, { "output", -6.0f } } },
        { { { "bypass", 1.0f }, { "correction", 0.0f }, { "delayL", 1.0f }, { "delayR", 2.0f }, { "output", 3.0f } } },
    };

    for (const auto& c : cases)
    {
        TessaryProcessor p;
        const auto before = inside (p).publishCount.load();
        for (const auto& [id, v] : c.moves)
            setPlain (p, id, v);
        p.pushSettingsToEngine(); // the window's own publish after storing the page state
        EXPECT_EQ (inside (p).publishCount.load() - before, c.moves.size() + 1) << c.moves.size() << " parameters moved";
        EXPECT_TRUE (inside (p).latencyDirty.load());
    }
}

TEST (Processor, TwoPushesBetweenBlocksDeliverOnlyTheSecond)
{
    TessaryProcessor p;
    p.prepareToPlay (48000.0, 256);
    processSilence (p, 1);
    // Two moves with no block between them: the audio slot keeps only the newest, so the block
    // sees 2 ms and never 1 ms.
    setPlain (p, "delayR", 1.0f);
    setPlain (p, "delayR", 2.0f);
    processSilence (p, 1);
    EXPECT_EQ (probe (inside (p).engine).audioSettings.value().delayRightMs, 2.0);
    // 2 ms at 48 kHz is 96 samples; the fixed 15 on top stays the same at 96 kHz in the preparing
    // test below.
    EXPECT_EQ (p.getLatencySamples(), 96 + 15);
    EXPECT_FALSE (inside (p).latencyDirty.load());
    p.releaseResources();
}

TEST (Processor, TheAudioThreadNeverWaitsForThePageLock)
{
    TessaryProcessor p;
    p.prepareToPlay (48000.0, 256);

    // A thread that runs the blocks becomes the audio thread; automation then arrives on it
    // while the message thread is inside pageStateLock.
    std::promise<void> locked;
    std::promise<void> automated;
    std::promise<void> released;
    // The promises order the two threads: the audio thread automates only once the lock is held,
    // and runs its second block only after the message thread has counted.
    auto audio = std::thread ([&] {
        // Running one block first makes this thread the audio thread, so the automation that
        // follows arrives as audio-thread automation.
        processSilence (p, 1);
        // Automate only once the message thread really holds the lock; otherwise a fast audio
        // thread publishes at once and there is nothing left for the next block.
        locked.get_future().wait();
        setPlain (p, "correction", 12.0f);
        automated.set_value();
        released.get_future().wait();
        processSilence (p, 1);
    });

    uint64_t publishesWhileLocked = 0;
    {
        const juce::ScopedLock lock (inside (p).pageStateLock);
        const auto before = inside (p).publishCount.load();
        locked.set_value();
        // A twenty-second wait separates a deferred publish from one blocked on the lock; a
        // blocked setPlain would never set automated.
        const bool returned = automated.get_future().wait_for (std::chrono::seconds (20)) == std::future_status::ready;
        publishesWhileLocked = inside (p).publishCount.load() - before;
        EXPECT_TRUE (returned) << "the automation publish waited for the page lock";
        if (! returned)
        {
            // The thread is released and detached before failing, because destroying a joinable
            // std::thread calls std::terminate.
            released.set_value();
            audio.detach();
            GTEST_FAIL();
        }
    }
    // The automation returned while the lock was held, yet nothing was published: the merge needs
    // the page settings, so the publish is put off.
    EXPECT_EQ (publishesWhileLocked, 0u) << "nothing can be published without the page settings";

    const auto beforeBlock = inside (p).publishCount.load();
    released.set_value();
    audio.join();
    // Exactly one publish comes from the next block, and the engine's audio slot already holds the
    // correction of 12 after that same block.
    EXPECT_EQ (inside (p).publishCount.load() - beforeBlock, 1u) << "the next block publishes what was deferred";
    EXPECT_EQ (probe (inside (p).engine).audioSettings.value().correctionPct, 12.0) << "and takes it in the same block";
    p.releaseResources();
}

// Hosts that run process() on a pool of workers deliver automation on whichever worker is free,
// often not the one that ran the last block. Two workers take turns running a block and
// automating while the message thread holds the page lock: no automation call may wait.
TEST (Processor, AutomationFromAlternatingWorkersNeverWaitsForThePageLock)
{
    TessaryProcessor p;
    p.prepareToPlay (48000.0, 256);

    constexpr int kSteps = 12; // even steps run a block, odd ones automate, on alternating workers
    // step only moves forward and is stored after the action, so each step runs once, on the
    // worker that owns it.
    std::atomic<int> step { 0 };
    std::atomic<bool> abandon { false };
    std::atomic<bool> go { false }; // set once the message thread holds the lock
    const auto worker = [&] (int id) {
        while (! go.load())
            std::this_thread::yield();
        for (;;)
        {
            const int s = step.load();
            if (s >= kSteps || abandon.load())
                return;
            // Steps 0, 1 on worker 0, 1 (block, automation), then 2, 3 on worker 1, 0, and so on.
            const int owner = (s + s / 2) % 2;
            if (owner != id)
            {
                std::this_thread::yield();
                continue;
            }
            if (s % 2 == 0)
                processSilence (p, 1);
            else
                setPlain (p, "correction", (float) (10 + s));
            step.store (s + 1);
        }
    };

    uint64_t publishesWhileLocked = 0;
    int stepsWhileLocked = 0;
    std::thread a (worker, 0), b (worker, 1);
    {
        const juce::ScopedLock lock (inside (p).pageStateLock);
        const auto before = inside (p).publishCount.load();
        go.store (true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        // The message thread holds the lock the whole time and polls; all twelve steps finishing
        // before the deadline means no automation call blocked.
        while (step.load() < kSteps && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        stepsWhileLocked = step.load();
        publishesWhileLocked = inside (p).publishCount.load() - before;
        // If the steps stalled, abandon lets the worker that is not stuck return, so both joins
        // finish once the lock is let go.
        abandon.store (stepsWhileLocked < kSteps);
    }
    a.join();
    b.join();
    ASSERT_EQ (stepsWhileLocked, kSteps) << "an automation call waited for the page lock";
    EXPECT_EQ (publishesWhileLocked, 0u) << "nothing can be published without the page settings";

    processSilence (p, 1);
    // The last automation is step 11, setting 10 + 11 = 21, which is 10 + kSteps - 1: only the
    // newest deferred value reaches the engine.
    EXPECT_EQ (probe (inside (p).engine).audioSettings.value().correctionPct, 10.0 + kSteps - 1) << "the next block publishes the newest value";
    p.releaseResources();
}

// Saving holds the page lock; automation that arrived meanwhile is published once the save lets
// go, without waiting for a block (a stopped transport may run none).
TEST (Processor, AutomationLeftBehindIsPublishedWhenASaveLetsGo)
{
    TessaryProcessor p;
    p.prepareToPlay (48000.0, 256);
    {
        const juce::ScopedLock lock (inside (p).pageStateLock);
        // The join happens inside the lock scope, so the test would hang here if setPlain waited
        // for pageStateLock.
        std::thread ([&] { setPlain (p, "output", -9.0f); }).join();
    }
    const auto before = inside (p).publishCount.load();
    juce::MemoryBlock saved;
    // The save takes and then releases the page lock; the deferred output change is published at
    // that moment, once, with no block run.
    p.getStateInformation (saved);
    EXPECT_EQ (inside (p).publishCount.load() - before, 1u);
    ASSERT_TRUE (probe (inside (p).engine).audioSettings.take());
    EXPECT_EQ (probe (inside (p).engine).audioSettings.value().outputDb, -9.0);
    p.releaseResources();
}

// A host may restore a project and run blocks before it prepares the plug-in.
TEST (Processor, BlocksBeforePreparingPassAudioUnchangedInBothPhaseModes)
{
    for (const char* mode : { "minimum", "linear" })
    {
        TessaryProcessor p;
        // A -9 dB band at 300 Hz would change the signal audibly, so any processing before
        // preparing would show in the exact comparison below.
        const auto json = juce::String (R"({"bands":[{"freqHz":300,"gainDb":-9,"q":2}],"phaseMode":")") + mode + "\"}";
        const auto chunk = chunkFor ("TESSARY", json, 100.0f, 3.0f);
        p.setStateInformation (chunk.getData(), (int) chunk.getSize());
        ASSERT_EQ (inside (p).pageState.phaseMode, juce::String (mode) == "linear" ? 1 : 0) << mode;

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int block = 0; block < 6; ++block) // past two convolution blocks
        {
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < 512; ++n)
                    buffer.setSample (c, n, 0.5f * (float) std::sin (0.03 * (block * 512 + n) + c));
            // The input is copied before processing because processBlock overwrites the buffer in
            // place.
            juce::AudioBuffer<float> input (buffer);
            p.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < 512; ++n)
                    ASSERT_EQ (buffer.getSample (c, n), input.getSample (c, n)) << mode << " block " << block << " channel " << c << " sample " << n;
        }
    }
}

// JUCE's writer closes an element without children in its start tag, so a saved state that
// holds a room and no parameters is one self-closing root.
TEST (Processor, ASelfClosingRootRestoresTheRoomAndKeepsEveryParameter)
{
    TessaryProcessor p;
    setPlain (p, "correction", 30.0f);
    setPlain (p, "delayL", 2.0f);
    const auto before = inside (p).publishCount.load();

    juce::ValueTree tree ("TESSARY");
    tree.setProperty ("profileJson", R"({"bands":[{"freqHz":80,"gainDb":-4,"q":2}],"phaseMode":"linear"})", nullptr);
    tree.setProperty ("profileName", "Room", nullptr);
    juce::MemoryBlock chunk;
    // copyXmlToBinary writes JUCE's header, the XML and a closing zero, the same layout chunkOf
    // builds.
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), chunk);
    // The 8 skipped bytes are the 4-byte magic and the 4-byte length; the check proves the root
    // really closes itself.
    ASSERT_TRUE (juce::String::fromUTF8 ((const char*) chunk.getData() + 8).contains ("profileName=\"Room\"/>"));

    p.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (inside (p).pageState.numBands, 1);
    EXPECT_EQ (inside (p).pageState.phaseMode, 1);
    EXPECT_EQ (inside (p).profileName, "Room");
    // The chunk holds no PARAM children, so no parameter moves and the restore adds only its own
    // publish.
    EXPECT_EQ (inside (p).publishCount.load() - before, 1u) << "no parameter changed; the restore publishes once";
    bool fresh = false;
    const auto s = takeDesignSettings (p, fresh);
    EXPECT_TRUE (fresh);
    EXPECT_EQ (s.numBands, 1);
    // With no PARAM children, the correction and delay set before the restore survive it.
    EXPECT_EQ (s.correctionPct, 30.0);
    EXPECT_EQ (s.delayLeftMs, 2.0);
}

TEST (Processor, PreparingAgainRestartsTheDesignerAndRecomputesTheLatency)
{
    TessaryProcessor p;
    setPlain (p, "delayL", 2.0f);
    p.prepareToPlay (48000.0, 512);
    EXPECT_TRUE (inside (p).kernelDesigner.isThreadRunning());
    processSilence (p, 1, 512);
    // 111 is 96 samples for 2 ms at 48 kHz plus the fixed 15.
    EXPECT_EQ (p.getLatencySamples(), 111);

    p.releaseResources();
    EXPECT_FALSE (inside (p).kernelDesigner.isThreadRunning());

    p.prepareToPlay (96000.0, 512);
    EXPECT_TRUE (inside (p).kernelDesigner.isThreadRunning());
    // Preparing again marks the latency dirty, so the next block reports it again at the new rate.
    EXPECT_TRUE (inside (p).latencyDirty.load());
    processSilence (p, 1, 512);
    // The same 2 ms at 96 kHz is 192 samples; the 15 stays as it is.
    EXPECT_EQ (p.getLatencySamples(), 192 + 15);
    p.releaseResources();
}

TEST (Processor, PreparingPublishesBeforeTheFirstKernel)
{
    TessaryProcessor p;
    {
        const juce::ScopedLock lock (inside (p).pageStateLock);
        inside (p).pageState.numBands = 1;
        inside (p).pageState.bands[0].gainDb = -8.0;
        inside (p).pageState.phaseMode = 1;
    }
    p.prepareToPlay (48000.0, 256);
    // prepareToPlay returns with a kernel ready, so the first block already has one.
    EXPECT_TRUE (probe (inside (p).engine).kernelReady.load()) << "the first kernel waits before the first block";
    EXPECT_EQ (probe (inside (p).engine).designCopy.numBands, 1) << "designed from the current page settings";
    EXPECT_EQ (probe (inside (p).engine).designCopy.bands[0].gainDb, -8.0);
    // 65 is the correction parameter's value at rest, merged over the page state's own 100.
    EXPECT_EQ (probe (inside (p).engine).designCopy.correctionPct, 65.0);
    p.releaseResources();
}

TEST (Processor, RestoringPublishesOncePerChangedParameterPlusOne)
{
    const auto linearJson = juce::String (R"({"bands":[{"freqHz":80,"gainDb":-4,"q":2}],"phaseMode":"linear","firQuality":"low","profileName":"Den"})");
    struct Case
    {
        const char* what;
        juce::MemoryBlock chunk;
        uint64_t publishes;
        int phaseMode;
    };
    // Publishes count two changed parameters (correction 30, delayL 4) plus one for the restore; a
    // chunk equal to the defaults gives only the one, and a wrong root or a non-chunk publishes
    // nothing.
    const Case cases[] = {
        { "two parameters and a linear room", chunkFor ("TESSARY", linearJson, 30.0f, 4.0f), 3, 1 },
        { "nothing changed", chunkFor ("TESSARY", "", 65.0f, 0.0f), 1, 0 },
        { "wrong root", chunkFor ("PRESET", linearJson, 30.0f, 4.0f), 0, 0 },
        { "not a chunk", juce::MemoryBlock ("garbage, not a chunk", 20), 0, 0 },
    };

    for (const auto& c : cases)
    {
        TessaryProcessor p;
        const auto before = inside (p).publishCount.load();
        p.setStateInformation (c.chunk.getData(), (int) c.chunk.getSize());
        EXPECT_EQ (inside (p).publishCount.load() - before, c.publishes) << c.what;
        EXPECT_EQ (inside (p).pageState.phaseMode, c.phaseMode) << c.what;
        if (c.phaseMode == 1)
        {
            // The room text's "low" FIR quality is read as 0.
            EXPECT_EQ (inside (p).pageState.firQuality, 0) << c.what;
            EXPECT_EQ (inside (p).profileName, "Den") << c.what;
            bool fresh = false;
            const auto s = takeDesignSettings (p, fresh);
            EXPECT_EQ (s.phaseMode, 1) << c.what << ": restored without any edit from the page";
            EXPECT_EQ (s.numBands, 1) << c.what;
            EXPECT_EQ (s.correctionPct, 30.0) << c.what;
        }
    }
}

#if TESSARY_COUNT_ALLOCATIONS
TEST (Processor, KernelSwapsAndSettingsTakesAllocateNothing)
{
    TessaryProcessor p;
    {
        const juce::ScopedLock lock (inside (p).pageStateLock);
        inside (p).pageState.numBands = 2;
        inside (p).pageState.bands[0].gainDb = -6.0;
        inside (p).pageState.bands[1].freqHz = 3000.0;
        inside (p).pageState.bands[1].gainDb = 4.0;
        inside (p).pageState.phaseMode = 1;
        inside (p).pageState.firQuality = 0;
    }
    p.prepareToPlay (48000.0, 256);
    // The first block is run outside the counter because reporting the first latency notifies the
    // framework's listeners.
    processSilence (p, 1); // reports the first latency, which tells the framework's listeners

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    int swaps = 0;
    // Up to 3000 blocks of 2 ms sleep each; the loop stops early after four kernel swaps.
    for (int block = 0; block < 3000 && swaps < 4; ++block) // ends as soon as four swaps were seen
    {
        // Every eighth block asks for a new kernel, with correction block % 100 (block 104 gives
        // 4).
        if (block % 8 == 0)
            setPlain (p, "correction", (float) (block % 100)); // a new kernel to design
        std::this_thread::sleep_for (std::chrono::milliseconds (2)); // lets the designer finish one

        const int activeBefore = probe (inside (p).engine).activeSpectra;
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        // Counting covers only processBlock, the one call made on the audio thread in this loop.
        tessary::test::ScopedAllocationCount counter;
        p.processBlock (buffer, midi);
        const auto allocations = counter.count();
        const auto locks = counter.locks();
        ASSERT_EQ (allocations, 0u) << "block " << block;
        ASSERT_EQ (locks, 0u) << "block " << block;
        // A change in activeSpectra across the block means the block took a new kernel, so the
        // zero counts above covered a swap.
        swaps += probe (inside (p).engine).activeSpectra != activeBefore ? 1 : 0;
    }
    EXPECT_GE (swaps, 2) << "kernels were handed over while counting";
    p.releaseResources();
}
#endif

TEST (Processor, ChunksOutsideWhatTheWriterProducesAreIgnored)
{
    const auto valid = chunkFor ("TESSARY", R"({"bands":[{"freqHz":80,"gainDb":-4,"q":2}]})", 30.0f, 4.0f);
    // Each case copies the valid chunk and overwrites bytes from offset, where 8 is the first byte
    // of the XML text after the header.
    const auto corrupt = [&valid] (size_t offset, std::initializer_list<unsigned char> bytes) {
        auto c = valid;
        for (auto b : bytes)
            static_cast<unsigned char*> (c.getData())[offset++] = b;
        return c;
    };
    struct Case
    {
        const char* what;
        juce::MemoryBlock chunk;
    };
    // Offset 20 lands 12 bytes into the text, inside the XML declaration; 0xC3 0x28 starts a
    // two-byte UTF-8 sequence whose second byte is not a continuation byte.
    const Case cases[] = {
        { "invalid UTF-8 in the declaration", corrupt (20, { 0xC3, 0x28 }) },
        { "a lone continuation byte", corrupt (30, { 0x80 }) },
        { "a truncated sequence at the end", corrupt (valid.getSize() - 2, { 0xE2 }) },
        { "N beyond the data", corrupt (4, { 0xFF, 0xFF, 0xFF, 0x00 }) },
        { "an attribute given twice", [] {
              // The XML is well formed except for profileName given twice.
              const juce::String xml ("<TESSARY profileJson=\"{&quot;bands&quot;:[{}]}\" profileName=\"a\" profileName=\"b\">"
                                      "<PARAM id=\"correction\" value=\"30\"/></TESSARY>");
              juce::MemoryBlock c;
              juce::MemoryOutputStream out (c, false);
              out.write ("VC2!", 4);
              // The length is the UTF-8 byte count, written little-endian, the order chunkOf
              // writes it in.
              out.writeInt ((int) xml.getNumBytesAsUTF8());
              out << xml;
              out.writeByte (0);
              return c; }() },
    };

    for (const auto& c : cases)
    {
        TessaryProcessor p;
        p.setStateInformation (c.chunk.getData(), (int) c.chunk.getSize());
        const bool beyondData = juce::String (c.what).startsWith ("N beyond");
        // N past the end reads to the chunk's end, as JUCE's reader does: that one restores.
        EXPECT_EQ (inside (p).publishCount.load(), beyondData ? 3u : 0u) << c.what;
        EXPECT_EQ (inside (p).pageState.numBands, beyondData ? 1 : 0) << c.what;
    }
}
