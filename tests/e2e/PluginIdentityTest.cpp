// The identity the built bundle presents to a VST3 host.
#include "BundleLoading.h"

#include <cstdint>
#include <dlfcn.h>

namespace Pellucida::e2e
{
namespace
{
TEST (PluginIdentity, BundleLoadsAsThePellucidaEffect)
{
    render::Vst3Host host;
    ASSERT_TRUE (loadBundle (host));

    const auto& description = host.getDescription();
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (description.name, "Pellucida");
    EXPECT_EQ (description.manufacturerName, "Tarquinworks");
    EXPECT_EQ (description.version, "1.6.0");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (host.getPlugin().getName(), "Pellucida");
}

TEST (PluginIdentity, CategoryIsAnEffectAmongDynamics)
{
    render::Vst3Host host;
    ASSERT_TRUE (loadBundle (host));

    // The category is one '|'-separated string; only membership is checked, so other categories
    // and any order still pass.
    const auto categories = juce::StringArray::fromTokens (host.getDescription().category, "|", {});
    EXPECT_TRUE (categories.contains ("Fx")) << host.getDescription().category;
    EXPECT_TRUE (categories.contains ("Dynamics")) << host.getDescription().category;
}

TEST (PluginIdentity, TakesNoMidi)
{
    render::Vst3Host host;
    ASSERT_TRUE (loadBundle (host));

    EXPECT_FALSE (host.getPlugin().acceptsMidi());
    EXPECT_FALSE (host.getPlugin().producesMidi());
}
TEST (PluginIdentity, ModuleAsksForTheDiscreteGpu)
{
    const auto module = builtBundle().getChildFile ("Contents/x86_64-linux/Pellucida.so");
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here and dlerror()
    // reports which.
    void* handle = dlopen (module.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror();

    // The flag is read as the exported 32-bit variable itself, not as a function; it must hold 1.
    const auto* flag = static_cast<const uint32_t*> (dlsym (handle, "NvOptimusEnablementCuda"));
    ASSERT_NE (flag, nullptr);
    EXPECT_EQ (*flag, 1u);
    // GetPluginFactory is the VST3 entry point a host looks up, so its absence would make the
    // module unloadable as a plug-in.
    EXPECT_NE (dlsym (handle, "GetPluginFactory"), nullptr);
    // The flag pointer belongs to the module's memory and must not be read after this.
    dlclose (handle);
}
} // namespace
} // namespace Pellucida::e2e
