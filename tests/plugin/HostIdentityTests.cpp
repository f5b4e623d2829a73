// What a host learns about the bundle before and after creating an instance: the module's
// factory and class identities, the scanned description and the fixed answers of the processor.

#include "FactoryIdentity.h"
#include "HostedPlugin.h"

#include <gtest/gtest.h>

using namespace tessary::test;

namespace
{
// The VST3 bundle layout for 64-bit x86 Linux keeps the shared library under
// Contents/x86_64-linux, named after the bundle, and both factory tests read it from there.
std::string modulePath()
{
    return bundleFile().getChildFile ("Contents/x86_64-linux/Velmora Tessary.so").getFullPathName().toStdString();
}

// Packs the four 32-bit words most significant byte first, so 0xABCDEF01 becomes the bytes AB CD
// EF 01 at the start of the 16-byte id; the expected ids are written as four words and compared
// byte for byte.
std::array<uint8_t, 16> cidFromWords (uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    std::array<uint8_t, 16> bytes {};
    const uint32_t words[] = { a, b, c, d };
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i)
            bytes[(size_t) (w * 4 + i)] = (uint8_t) (words[w] >> (24 - 8 * i));
    return bytes;
}

// Two uppercase hex digits per byte, high nibble first, giving 32 characters, so a failing id
// prints readably.
std::string hex (const std::array<uint8_t, 16>& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (auto b : bytes)
        s += { digits[b >> 4], digits[b & 15] };
    return s;
}
} // namespace

TEST (HostIdentity, ModuleExportsTheLinuxEntryPointsAndTheFactoryNamesTheVendor)
{
    const auto factory = readFactory (modulePath());
    ASSERT_TRUE (factory.loaded) << factory.error;
    EXPECT_TRUE (factory.hasModuleEntry);
    EXPECT_TRUE (factory.hasModuleExit);
    EXPECT_EQ (factory.vendor, "Ostrel");
    EXPECT_EQ (factory.url, "");
    EXPECT_EQ (factory.email, "");
    EXPECT_EQ (factory.flags, 16) << "Unicode only";
}

TEST (HostIdentity, FactoryClassesCarryTheirIdsCategoriesAndVersions)
{
    struct Expected
    {
        std::array<uint8_t, 16> cid;
        std::string category, subCategories;
    };
    const Expected expected[] = {
        { cidFromWords (0xABCDEF01, 0x9182FAEB, 0x4F73746C, 0x56747331), "Audio Module Class", "Fx" },
        { cidFromWords (0xABCDEF01, 0x1234ABCD, 0x4F73746C, 0x56747331), "Component Controller Class", "Fx" },
        { cidFromWords (0xABCDEF01, 0xC0DEF00D, 0x4F73746C, 0x56747331), "Plugin Compatibility Class", "" },
    };

    const auto factory = readFactory (modulePath());
    ASSERT_TRUE (factory.loaded) << factory.error;
    // Size is asserted before the loop because the loop indexes the factory's classes in the
    // expected order: processor, controller, then compatibility class.
    ASSERT_EQ (factory.classes.size(), std::size (expected));

    for (size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& cls = factory.classes[i];
        SCOPED_TRACE ("class " + std::to_string (i) + " (" + expected[i].category + ")");
        EXPECT_EQ (hex (cls.cid), hex (expected[i].cid));
        EXPECT_EQ (cls.category, expected[i].category);
        EXPECT_EQ (cls.name, "Velmora Tessary");
        // 0x7FFFFFFF is the VST3 cardinality for any number of instances.
        EXPECT_EQ (cls.cardinality, 0x7FFFFFFF);
        // Stops this class's checks when the second class info is absent, since the
        // sub-categories, vendor and versions checked below come from it.
        ASSERT_TRUE (cls.hasInfo2);
        EXPECT_EQ (cls.subCategories, expected[i].subCategories);
        EXPECT_EQ (cls.vendor, "Ostrel");
        EXPECT_EQ (cls.version, TESSARY_VERSION);
        EXPECT_EQ (cls.sdkVersion, "VST 3.7.12");
        EXPECT_EQ (cls.classFlags, 0u);
    }
}

TEST (HostIdentity, ScannedDescriptionIsAnEffectByOstrel)
{
    const auto d = describeBundle();
    EXPECT_EQ (d.name, "Velmora Tessary");
    EXPECT_EQ (d.manufacturerName, "Ostrel");
    EXPECT_EQ (d.version, TESSARY_VERSION);
    EXPECT_EQ (d.category, "Fx");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
}

TEST (HostIdentity, InstanceGivesTheFixedAnswers)
{
    auto plugin = loadPlugin();
    EXPECT_EQ (plugin->getName(), "Velmora Tessary");
    // A tail of 0 s, so the host is told nothing rings on after the input ends.
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    // One program only: the framework offers the host no program list for it.
    EXPECT_EQ (plugin->getNumPrograms(), 0);
    // The instance as loaded runs two channels on each side.
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (plugin->hasEditor());
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
}
