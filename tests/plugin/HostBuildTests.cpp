// What the build configuration puts into the bundle: the editor probe, which evaluates script in
// the page, is exported only by a bundle configured for the window tests.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace tessary::test;

TEST (HostBuild, ScriptProbeIsExportedOnlyWhenConfigured)
{
    const auto library = bundleFile().getChildFile ("Contents/x86_64-linux/Velmora Tessary.so");
    ASSERT_TRUE (library.existsAsFile()) << library.getFullPathName();
    void* module = dlopen (library.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE (module, nullptr) << dlerror();
    for (const char* name : { "tessaryProbeEvaluate", "tessaryProbeLog", "tessaryProbeOpenEditors" })
        EXPECT_EQ (dlsym (module, name) != nullptr, (bool) TESSARY_BUNDLE_HAS_PROBE)
            << name << (TESSARY_BUNDLE_HAS_PROBE ? " missing from a probe build" : " exported by a bundle built without the probe");
    dlclose (module);
}
