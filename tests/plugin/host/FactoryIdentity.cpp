/*
 * Opens a VST3 module with dlopen and reads its factory as a scanning host would, without JUCE's
 * hosting layer. The module is loaded, ModuleEntry is run when it exists, and GetPluginFactory is
 * called. Then the factory's info and every class's info, plus the extended info where
 * IPluginFactory2 is offered, are copied into a FactoryIdentity. Each reference is released before
 * ModuleExit and dlclose, and any failure on the way comes back as text in error.
 */
#include "FactoryIdentity.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <cstring>
#include <dlfcn.h>

namespace tessary::test
{
namespace
{
    // IPluginFactory2's interface ID, spelled out here rather than taken from the SDK's
    // definitions, which the JUCE hosting code in this binary defines already.
    const Steinberg::TUID factory2Iid = INLINE_UID (0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);

    // strnlen caps the copy at the field's size, so a fixed-size SDK field with no terminating
    // zero still gives at most max characters.
    std::string text (const char* s, size_t max) { return std::string (s, strnlen (s, max)); }
} // namespace

FactoryIdentity readFactory (const std::string& modulePath)
{
    FactoryIdentity result;
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here with dlerror's text.
    // RTLD_LOCAL keeps the module's symbols out of the global namespace.
    void* module = dlopen (modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        result.error = dlerror();
        return result;
    }

    using EntryFn = bool (*) (void*);
    using ExitFn = bool (*)();
    using FactoryFn = Steinberg::IPluginFactory* (*)();
    auto entry = reinterpret_cast<EntryFn> (dlsym (module, "ModuleEntry"));
    auto exit = reinterpret_cast<ExitFn> (dlsym (module, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFn> (dlsym (module, "GetPluginFactory"));
    result.hasModuleEntry = entry != nullptr;
    result.hasModuleExit = exit != nullptr;

    // ModuleEntry is optional, but when it is present it must succeed before the factory is asked
    // for. The module is closed on this path without calling ModuleExit.
    if (getFactory == nullptr || (entry != nullptr && ! entry (module)))
    {
        result.error = "no GetPluginFactory or ModuleEntry failed";
        dlclose (module);
        return result;
    }

    // A null factory leaves loaded false but still goes through ModuleExit and dlclose below.
    if (auto* factory = getFactory())
    {
        result.loaded = true;
        Steinberg::PFactoryInfo info;
        factory->getFactoryInfo (&info);
        result.vendor = text (info.vendor, sizeof (info.vendor));
        result.url = text (info.url, sizeof (info.url));
        result.email = text (info.email, sizeof (info.email));
        result.flags = info.flags;

        Steinberg::IPluginFactory2* factory2 = nullptr;
        // The return code is ignored; each later use tests factory2 for null instead.
        factory->queryInterface (factory2Iid, reinterpret_cast<void**> (&factory2));

        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
        {
            FactoryClass cls;
            Steinberg::PClassInfo ci;
            factory->getClassInfo (i, &ci);
            // The class ID is copied as its raw 16 bytes.
            std::memcpy (cls.cid.data(), ci.cid, 16);
            cls.category = text (ci.category, sizeof (ci.category));
            cls.name = text (ci.name, sizeof (ci.name));
            cls.cardinality = ci.cardinality;

            Steinberg::PClassInfo2 ci2;
            if (factory2 != nullptr && factory2->getClassInfo2 (i, &ci2) == Steinberg::kResultOk)
            {
                cls.hasInfo2 = true;
                cls.subCategories = text (ci2.subCategories, sizeof (ci2.subCategories));
                cls.vendor = text (ci2.vendor, sizeof (ci2.vendor));
                cls.version = text (ci2.version, sizeof (ci2.version));
                cls.sdkVersion = text (ci2.sdkVersion, sizeof (ci2.sdkVersion));
                cls.classFlags = ci2.classFlags;
            }
            result.classes.push_back (cls);
        }

        // Both references are released before ModuleExit and dlclose, because their release code
        // lives in the module being unloaded.
        if (factory2 != nullptr)
            factory2->release();
        factory->release();
    }

    if (exit != nullptr)
        exit();
    dlclose (module);
    return result;
}
} // namespace tessary::test
