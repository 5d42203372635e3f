#pragma once

#include <juce_core/juce_core.h>

namespace Pellucida::e2e
{
/** The plug-in bundle of this build. */
inline juce::File builtBundle() { return juce::File (PELLUCIDA_E2E_BUNDLE); }

/** The pellucida-render executable of this build. */
inline juce::File renderTool() { return juce::File (PELLUCIDA_E2E_RENDER); }

/** The bundle's ONNX Runtime library, relative to the bundle folder. */
inline constexpr const char* bundledRuntime = "Contents/Frameworks/fxcore_pellucida.so";
} // namespace Pellucida::e2e
