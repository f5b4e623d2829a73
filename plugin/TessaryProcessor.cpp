#include "TessaryProcessor.h"

#include "StateReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <unordered_set>
#include <vector>

namespace
{
const juce::ParameterID parameterId (const char* id) { return { id, 1 }; }

// The first four bytes of JUCE's binary XML chunk ("VC2!" read as a little-endian word).
constexpr juce::uint32 kBinaryXmlMagic = 0x21324356;
constexpr int kChunkHeaderBytes = 8;
constexpr const char* kStateType = "TESSARY";
} // namespace

TessaryProcessor::TessaryProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, kStateType, createParameterLayout()),
      kernelDesigner (engine)
{
    bypassValue = parameters.getRawParameterValue ("bypass");
    correctionValue = parameters.getRawParameterValue ("correction");
    delayLeftValue = parameters.getRawParameterValue ("delayL");
    delayRightValue = parameters.getRawParameterValue ("delayR");
    outputValue = parameters.getRawParameterValue ("output");

    for (auto* id : kParameterIds)
        parameters.addParameterListener (id, this);
}

TessaryProcessor::~TessaryProcessor()
{
    kernelDesigner.stop();
    for (auto* id : kParameterIds)
        parameters.removeParameterListener (id, this);
}

juce::AudioProcessorValueTreeState::ParameterLayout TessaryProcessor::createParameterLayout()
{
    using Float = juce::AudioParameterFloat;
    using Attributes = juce::AudioParameterFloatAttributes;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterBool> (parameterId ("bypass"), "Bypass", false));
    layout.add (std::make_unique<Float> (parameterId ("correction"), "Correction",
                                         juce::NormalisableRange<float> (0.0f, 100.0f, 1.0f), 65.0f,
                                         Attributes().withLabel ("%")));
    layout.add (std::make_unique<Float> (parameterId ("delayL"), "Delay L",
                                         juce::NormalisableRange<float> (0.0f, 20.0f, 0.001f), 0.0f,
                                         Attributes().withLabel ("ms")));
    layout.add (std::make_unique<Float> (parameterId ("delayR"), "Delay R",
                                         juce::NormalisableRange<float> (0.0f, 20.0f, 0.001f), 0.0f,
                                         Attributes().withLabel ("ms")));
    layout.add (std::make_unique<Float> (parameterId ("output"), "Output",
                                         juce::NormalisableRange<float> (-24.0f, 12.0f, 0.1f), 0.0f,
                                         Attributes().withLabel ("dB")));
    return layout;
}

bool TessaryProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

int TessaryProcessor::maxLatencyFor (double sampleRate)
{
    const auto longestDelay = (int) std::ceil (20.0 * 0.001 * sampleRate);
    return longestDelay + ostrel::DelayLine::kInterpolatorDelay
         + ostrel::lengthFor (ostrel::kFirHigh, sampleRate) / 2 + ostrel::ConvolutionEngine::kBlockSize + 1;
}

//==============================================================================
void TessaryProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    kernelDesigner.stop();
    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock);
    // The engine's own rate, which replaces a rate it cannot run at: what the page is told.
    preparedRate.store (engine.sampleRateInUse());

    // Sized for the engine's own rate, which replaces a rate it cannot run at.
    bypassRingSize = maxLatencyFor (engine.sampleRateInUse()) + 1;
    for (auto& ring : bypassRing)
        ring.assign ((size_t) bypassRingSize, 0.0f);
    bypassWritePos = 0;

    publishSettings (true);
    engine.serviceKernelRebuild();
    latencyDirty.store (true);
    kernelDesigner.start();
}

void TessaryProcessor::releaseResources()
{
    kernelDesigner.stop();
}

void TessaryProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // An automation publish that could not copy the page settings in the last block.
    if (publishPending.load())
        publishSettings (false);

    for (int c = getTotalNumInputChannels(); c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, buffer.getNumSamples());

    recordForBypass (buffer);

    // Consumed before the engine takes its settings, so a publish landing during the block
    // leaves the flag set for the next one.
    const bool latencyDue = latencyDirty.exchange (false);
    engine.processBlock (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
    if (latencyDue)
        setLatencySamples (engine.latencySamples());
}

void TessaryProcessor::recordForBypass (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (bypassRingSize <= 0)
        return;

    const int numChannels = juce::jmin (buffer.getNumChannels(), 2);
    const int numSamples = buffer.getNumSamples();
    for (int c = 0; c < numChannels; ++c)
    {
        const float* in = buffer.getReadPointer (c);
        float* ring = bypassRing[c].data();
        int w = bypassWritePos;
        for (int n = 0; n < numSamples; ++n)
        {
            ring[w] = in[n];
            if (++w == bypassRingSize)
                w = 0;
        }
    }
    bypassWritePos = (int) ((bypassWritePos + (juce::int64) numSamples) % bypassRingSize);
}

void TessaryProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    for (int c = getTotalNumInputChannels(); c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, buffer.getNumSamples());

    if (bypassRingSize <= 0)
        return;

    // The host keeps compensating the latency it was told, so the dry signal must arrive just
    // as late as the processed one would. The rings are fed in every block, processed or not,
    // so the history is there whenever the host switches the bypass on.
    const int delay = juce::jlimit (0, bypassRingSize - 1, getLatencySamples());
    const int numChannels = juce::jmin (buffer.getNumChannels(), 2);
    const int numSamples = buffer.getNumSamples();

    for (int c = 0; c < numChannels; ++c)
    {
        float* samples = buffer.getWritePointer (c);
        float* ring = bypassRing[c].data();
        int w = bypassWritePos;
        int r = w - delay;
        if (r < 0)
            r += bypassRingSize;
        for (int n = 0; n < numSamples; ++n)
        {
            ring[w] = samples[n];
            samples[n] = ring[r];
            if (++w == bypassRingSize)
                w = 0;
            if (++r == bypassRingSize)
                r = 0;
        }
    }
    bypassWritePos = (int) ((bypassWritePos + (juce::int64) numSamples) % bypassRingSize);
}

//==============================================================================
void TessaryProcessor::parameterChanged (const juce::String&, float)
{
    // Automation may arrive on any of the host's audio workers, not only on the one that ran the
    // last block, so no thread arrangement may let this publish wait for the page settings lock.
    // When the lock is busy the publish is left to the next block, or to a holder that finds
    // the request once it lets go.
    publishSettings (false);
}

void TessaryProcessor::pushSettingsToEngine()
{
    publishSettings (true);
}

void TessaryProcessor::publishSettings (bool mayWait)
{
    publishPending.store (true);

    // Whoever holds the guard publishes every request left before it lets go, and looks once
    // more after letting go: a request made just then is either seen here or finds the guard free.
    while (publishPending.load())
    {
        if (publishGuard.exchange (true))
            return;

        bool deferred = false;
        while (! deferred && publishPending.exchange (false))
            if (! publishOnce (mayWait))
            {
                // The page settings are being written: the next block publishes.
                publishPending.store (true);
                deferred = true;
            }

        publishGuard.store (false);
        if (deferred)
            return;
    }
}

bool TessaryProcessor::publishOnce (bool mayWait)
{
    ostrel::Settings s;
    {
        const juce::GenericScopedTryLock<juce::CriticalSection> tryLock (pageStateLock);
        if (tryLock.isLocked())
        {
            s = pageState;
        }
        else
        {
            if (! mayWait)
                return false;
            const juce::ScopedLock lock (pageStateLock);
            s = pageState;
        }
    }

    // Each value is the parameter's newest: they are read one after another, without a lock.
    s.bypass = bypassValue->load() > 0.5f;
    s.correctionPct = (double) correctionValue->load();
    s.delayLeftMs = (double) delayLeftValue->load();
    s.delayRightMs = (double) delayRightValue->load();
    s.outputDb = (double) outputValue->load();
    ostrel::sanitizeSettings (s);

    engine.publish (s);
    publishCount.fetch_add (1);
    latencyDirty.store (true);
    return true;
}

//==============================================================================
namespace
{
// Bytes JUCE's XML writer gives a text as an attribute value: the markup characters become
// entities, and everything outside printable ASCII a numeric reference. The few printable
// characters it also writes as references (the circumflex and the grave accent) are counted
// as such, so the figure never falls short.
size_t savedAttributeBytes (const juce::String& text)
{
    size_t bytes = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (juce::uint32) p.getAndAdvance();
        if (c == '"')
            bytes += 6;
        else if (c == '&')
            bytes += 5;
        else if (c == '<' || c == '>')
            bytes += 4;
        else if (c >= 0x20 && c < 0x7f && c != '^' && c != '`')
            bytes += 1;
        else
            bytes += 3 + (size_t) juce::String ((int) c).length();
    }
    return bytes;
}

// Room in a saved chunk for everything but the two texts: the declaration, the root element and
// the five parameter children, with a wide margin.
constexpr size_t kChunkFrameBytes = 4096;

// What JUCE's writer puts before the root element of a chunk's text.
constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

// A part of a tree as a save writes it and a restore counts it (StateReader.h): its bytes on one
// line as JUCE's writer writes them, its elements, the most attributes on one of them, and its
// tag and attribute names (identifiers are pooled, so one address stands for one name).
struct SavedPart
{
    juce::int64 bytes = 0;
    int elements = 0;
    int widest = 0;
    std::unordered_set<const void*> names;

    void addName (const juce::Identifier& name) { names.insert (name.getCharPointer().getAddress()); }

    // An element's tags without its attributes and children: "<tag" and ">...</tag>", or "/>".
    void addFrame (const juce::ValueTree& element)
    {
        const auto tagBytes = (juce::int64) element.getType().toString().getNumBytesAsUTF8();
        bytes += 1 + tagBytes + (element.getNumChildren() > 0 ? 4 + tagBytes : 2);
        addName (element.getType());
    }

    void addAttribute (const juce::Identifier& name, const juce::var& value)
    {
        bytes += 4 + (juce::int64) name.toString().getNumBytesAsUTF8() + (juce::int64) savedAttributeBytes (value.toString());
        addName (name);
    }

    // An element with everything inside it, walked without recursion.
    void addTree (const juce::ValueTree& tree)
    {
        std::vector<juce::ValueTree> pending { tree };
        while (! pending.empty())
        {
            const auto element = pending.back();
            pending.pop_back();
            addFrame (element);
            ++elements;
            widest = std::max (widest, element.getNumProperties());
            for (int i = 0; i < element.getNumProperties(); ++i)
            {
                const auto name = element.getPropertyName (i);
                addAttribute (name, element.getProperty (name));
            }
            for (const auto& child : element)
                pending.push_back (child);
        }
    }
};

// Leaves out of a tree about to be saved what would keep a restore from reading the save back
// whole: a text longer than kMaxStateChars is over-long, and one beyond the bounds on elements,
// attributes on one element or names is out of bounds; past either, a restore keeps only the
// parameters and the room is lost. What this plug-in writes itself always fits: the two room texts
// (fitsSavedState) and one plain child per parameter. Everything else came with a restored chunk,
// perhaps from a later version of the plug-in, and is kept in document order as far as it fits:
// each of the root's other attributes, each child that holds no parameter, and what a parameter's
// child carries beyond its id and value (past the bounds, that child is saved plain). JUCE's
// writer turns each character beyond ASCII into a numeric reference (the two bytes of an e-acute
// into six) and '&' into "&amp;", so a chunk that was within the bounds when it was read may not
// be when it is written.
void keepWhatRestoresWhole (juce::ValueTree& root, const juce::Identifier* ownAttributes, int numOwnAttributes,
                            const char* const* parameterIds, int numParameterIds)
{
    const juce::Identifier paramTag ("PARAM"), idName ("id"), valueName ("value");
    const auto isOwnAttribute = [&] (const juce::Identifier& name) {
        return std::find (ownAttributes, ownAttributes + numOwnAttributes, name) != ownAttributes + numOwnAttributes;
    };

    // Each parameter's child (the first naming it, as the parameter tree finds it) and its plain form.
    std::vector<juce::ValueTree> plain ((size_t) root.getNumChildren());
    for (int k = 0; k < numParameterIds; ++k)
    {
        const auto index = root.indexOf (root.getChildWithProperty (idName, juce::String (parameterIds[k])));
        if (index < 0)
            continue;
        const auto child = root.getChild (index);
        juce::ValueTree bare (paramTag);
        bare.setProperty (idName, child.getProperty (idName), nullptr);
        if (child.hasProperty (valueName))
            bare.setProperty (valueName, child.getProperty (valueName), nullptr);
        plain[(size_t) index] = bare;
    }

    const auto isPlain = [&] (int index) {
        const auto child = root.getChild (index);
        return plain[(size_t) index].isValid() && child.getType() == paramTag && child.getNumChildren() == 0
            && child.getNumProperties() == plain[(size_t) index].getNumProperties();
    };
    bool foreign = false;
    for (int i = 0; i < root.getNumProperties() && ! foreign; ++i)
        foreign = ! isOwnAttribute (root.getPropertyName (i));
    for (int i = 0; i < root.getNumChildren() && ! foreign; ++i)
        foreign = ! isPlain (i);
    if (! foreign)
        return;

    // What this plug-in writes, always kept.
    SavedPart kept;
    kept.bytes = (juce::int64) std::strlen (kXmlDeclaration);
    kept.addFrame (root);
    kept.elements = 1;
    int rootAttributes = 0;
    for (int i = 0; i < numOwnAttributes; ++i)
        if (root.hasProperty (ownAttributes[i]))
        {
            kept.addAttribute (ownAttributes[i], root.getProperty (ownAttributes[i]));
            ++rootAttributes;
        }
    for (const auto& bare : plain)
        if (bare.isValid())
            kept.addTree (bare);

    // Takes a part when the save stays within every bound with it; replaced is what it stands in for.
    const auto take = [&] (const SavedPart& part, int newRootAttributes, const SavedPart& replaced) {
        size_t newNames = 0;
        for (auto* name : part.names)
            if (kept.names.count (name) == 0)
                ++newNames;
        const bool fits = kept.bytes + part.bytes - replaced.bytes <= (juce::int64) ostrel::bridge::kMaxStateChars
                       && kept.elements + part.elements - replaced.elements <= ostrel::bridge::kMaxSavedElements
                       && kept.names.size() + newNames <= (size_t) ostrel::bridge::kMaxSavedNames
                       && part.widest <= ostrel::bridge::kMaxSavedAttributesPerElement
                       && rootAttributes + newRootAttributes <= ostrel::bridge::kMaxSavedAttributesPerElement;
        if (fits)
        {
            kept.bytes += part.bytes - replaced.bytes;
            kept.elements += part.elements - replaced.elements;
            kept.names.insert (part.names.begin(), part.names.end());
            rootAttributes += newRootAttributes;
        }
        return fits;
    };

    const SavedPart nothing;
    juce::Array<juce::Identifier> leftOutAttributes;
    for (int i = 0; i < root.getNumProperties(); ++i)
    {
        const auto name = root.getPropertyName (i);
        if (isOwnAttribute (name))
            continue;
        SavedPart part;
        part.addAttribute (name, root.getProperty (name));
        if (! take (part, 1, nothing))
            leftOutAttributes.add (name);
    }
    for (const auto& name : leftOutAttributes)
        root.removeProperty (name, nullptr);

    std::vector<int> leftOutChildren;
    for (int i = 0; i < root.getNumChildren(); ++i)
    {
        if (isPlain (i))
            continue;
        SavedPart part, replaced;
        part.addTree (root.getChild (i));
        if (plain[(size_t) i].isValid())
            replaced.addTree (plain[(size_t) i]);
        if (! take (part, 0, replaced))
            leftOutChildren.push_back (i);
    }
    // From the last, so that the indices before stay where they were. A parameter's child is
    // saved plain; its plain form is counted among what is always kept.
    for (auto i = leftOutChildren.rbegin(); i != leftOutChildren.rend(); ++i)
    {
        root.removeChild (*i, nullptr);
        if (const auto& bare = plain[(size_t) *i]; bare.isValid())
            root.addChild (bare, *i, nullptr);
    }
}
} // namespace

bool TessaryProcessor::fitsSavedState (const juce::String& json, const juce::String& name)
{
    const auto limit = (size_t) ostrel::bridge::kMaxStateChars;
    if (json.getNumBytesAsUTF8() > limit || name.getNumBytesAsUTF8() > limit)
        return false; // each escaped byte is at least one byte
    return savedAttributeBytes (json) + savedAttributeBytes (name) + kChunkFrameBytes <= limit;
}

TessaryProcessor::Adoption TessaryProcessor::adoptPageState (const ostrel::bridge::ParsedState& parsed,
                                                             const juce::String& json, const juce::String& name)
{
    if (! parsed.ok || ! fitsSavedState (json, name))
        return Adoption::refused;

    bool changed;
    {
        const juce::ScopedLock lock (pageStateLock);
        // Only the page's own settings: the five host values come from the parameters.
        pageState.bands = parsed.settings.bands;
        pageState.numBands = parsed.settings.numBands;
        pageState.safeHeadroom = parsed.settings.safeHeadroom;
        pageState.phaseMode = parsed.settings.phaseMode;
        pageState.firQuality = parsed.settings.firQuality;
        changed = json != profileJson || name != profileName;
        profileJson = json;
        profileName = name;
    }

    publishSettings (true);
    // After the publish, so the designer finds the new settings the moment it wakes.
    kernelDesigner.wake();
    return changed ? Adoption::changed : Adoption::unchanged;
}

juce::String TessaryProcessor::storedPageJson() const
{
    const juce::ScopedLock lock (pageStateLock);
    return profileJson;
}

juce::RangedAudioParameter* TessaryProcessor::hostParameter (const juce::String& id) const
{
    return parameters.getParameter (id);
}

float TessaryProcessor::hostValue (const char* id) const
{
    return parameters.getRawParameterValue (id)->load();
}

//==============================================================================
void TessaryProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    {
        const juce::ScopedLock lock (pageStateLock);
        state.setProperty ("profileJson", profileJson, nullptr);
        state.setProperty ("profileName", profileName, nullptr);
    }
    // Automation that found the lock held here left its publish behind; it need not wait for
    // the next block.
    if (publishPending.load())
        publishSettings (true);

    const juce::Identifier ownAttributes[] = { "profileJson", "profileName" };
    keepWhatRestoresWhole (state, ownAttributes, (int) std::size (ownAttributes), kParameterIds, (int) std::size (kParameterIds));
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
    jassert (destData.getSize() - 9 <= (size_t) ostrel::bridge::kMaxStateChars);
}

void TessaryProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The chunk comes from a project file or another instance and is trusted no further than
    // JUCE's own reader would be; everything that fails a check leaves the instance untouched.
    if (data == nullptr || sizeInBytes <= kChunkHeaderBytes)
        return;

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != kBinaryXmlMagic)
        return;

    const auto declared = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (declared <= 0)
        return;

    const char* text = bytes + kChunkHeaderBytes;
    const auto available = (size_t) juce::jmin (declared, sizeInBytes - kChunkHeaderBytes);
    const auto length = (size_t) (std::find (text, text + available, '\0') - text);

    // Checked before JUCE's recursive reader sees the text. The bound is far above what a save
    // writes; a room text too long to take back is dropped further down, not the whole chunk.
    if (length == 0 || length > (size_t) kMaxChunkXmlBytes)
        return;
    if (! ostrel::bridge::isWellFormedUtf8 (text, length))
        return;
    const int depth = ostrel::bridge::xmlNestingDepth (text, length);
    if (depth < 1 || depth > ostrel::bridge::kMaxStateDepth)
        return;

    // Read in one pass, in time linear in the text, as JUCE's reader and ValueTree::fromXml read
    // it; JUCE's reader itself takes quadratic time on long or wide texts. A chunk longer than any
    // save writes keeps only its parameters: its texts (the room among them) are dropped, so the
    // room stays as it was and nothing over-long is saved again. So does a chunk beyond the bounds
    // of what a save writes (elements, attributes, names; see StateReader.h).
    ostrel::bridge::SavedTreeFormat format;
    format.rootTag = kStateType;
    format.parameterIds = kParameterIds;
    format.numParameterIds = (int) std::size (kParameterIds);
    format.overLong = length > (size_t) ostrel::bridge::kMaxStateChars;
    const auto read = ostrel::bridge::readSavedTree (text, length, format);
    if (! read.restores())
        return;

    auto tree = read.tree;
    if (! tree.isValid())
        return;

    // A value that is no finite number gives the parameter its default, as a missing one does.
    // The parameter tree finds a parameter's child by its "id" alone, whatever the child's tag,
    // so every child's value is checked, not only those of "PARAM" children.
    for (auto child : tree)
    {
        if (! child.hasProperty ("value"))
            continue;
        const auto value = static_cast<double> (child.getProperty ("value"));
        if (! std::isfinite (value))
            child.removeProperty ("value", nullptr);
        else if (std::abs (value) > (double) std::numeric_limits<float>::max())
            child.setProperty ("value", std::copysign ((double) std::numeric_limits<float>::max(), value), nullptr);
    }

    // The parameter tree gives a parameter without a child its default; a saved state that
    // lacks one (a root with no children at all, for one) keeps that parameter's value instead.
    // The child stands where the tree would append it, in the order of the parameter ids.
    for (auto* id : kParameterIds)
    {
        if (tree.getChildWithProperty ("id", juce::String (id)).isValid())
            continue;
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", juce::String (id), nullptr);
        child.setProperty ("value", (double) parameters.getRawParameterValue (id)->load(), nullptr);
        tree.appendChild (child, nullptr);
    }

    const auto json = tree.getProperty ("profileJson").toString();
    const auto name = tree.getProperty ("profileName").toString();

    parameters.replaceState (tree);
    ++restores;

    // A room text that cannot be parsed, or that is too long for a save to bring back, leaves the
    // room as it was; the parameters above are restored either way. The length is checked before
    // the text is parsed (a name taken from the text itself is checked again after).
    bool adopted = false;
    if (json.isNotEmpty() && fitsSavedState (json, name))
    {
        const auto parsed = ostrel::bridge::parseState (json);
        adopted = adoptPageState (parsed, json, name.isNotEmpty() ? name : parsed.profileName) != Adoption::refused;
        if (adopted)
            ++roomRestores;
    }
    if (! adopted)
        publishSettings (true);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TessaryProcessor();
}
