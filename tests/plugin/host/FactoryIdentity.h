#pragma once
// Reads the VST3 factory of the bundle's module directly (dlopen, ModuleEntry, GetPluginFactory),
// the way a host scans it, without JUCE's hosting layer in between.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tessary::test
{
struct FactoryClass
{
    std::array<uint8_t, 16> cid {};
    std::string category, name, subCategories, vendor, version, sdkVersion;
    int32_t cardinality = 0;
    uint32_t classFlags = 0;
    bool hasInfo2 = false;
};

struct FactoryIdentity
{
    bool loaded = false;
    std::string error;
    bool hasModuleEntry = false, hasModuleExit = false;
    std::string vendor, url, email;
    int32_t flags = 0;
    std::vector<FactoryClass> classes;
};

FactoryIdentity readFactory (const std::string& modulePath);
} // namespace tessary::test
