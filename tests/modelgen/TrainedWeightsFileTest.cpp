// The weight files of tools/train as the generator reads them: both file versions, per-slot
// kernel sizes carried into the generated effect model, and files that do not fit.
#include "gpu/model/OnnxReader.h"
#include "tools/modelgen/ModelGenerator.h"
#include "tools/modelgen/TrainedWeights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Pellucida::modelgen;

namespace
{
constexpr int hiddenCount = 2;

/** The structure the files below describe: J = 2, factors 2, 4, 8, 4 and, for a per-slot file,
    every slot its own kernel size, C5 and OC the longest. */
ModelOptions fileOptions (bool perSlotKernels)
{
    ModelOptions options;
    options.baseChannels = 2;
    options.downFactors = { 2, 4, 8, 4 };
    constexpr int kernels[slotCount] = { 3, 2, 1, 4, 33, 33, 5, 3, 2, 3, 1, 3, 2, 3 };
    for (int slot = 0; slot < slotCount; ++slot)
    {
        options.layers[(size_t) slot].kernel = perSlotKernels ? kernels[slot] : 2;
        options.layers[(size_t) slot].activation = Activation (slot % 3);
    }
    return options;
}

/** Coefficient i of layer tensor t as the file stores it: a distinct small value exact in
    half precision (k / 64 for |k| <= 48), and its half-precision bits. */
float coefficient (size_t t, size_t i) { return float (int ((t * 29 + i * 7) % 97) - 48) / 64.0f; }

// Packs a float into IEEE half-precision bits by splitting it with frexp, which is enough for the
// values coefficient() makes; for example -0.75 gives frexp 0.75 with exponent 0, mantissa bits
// (1.5 - 1) * 1024 = 512, exponent field 0 - 1 + 15 = 14, so 0x8000 | 0x3800 | 0x200 = 0xBA00.
// Zero is returned as 0 on its own, because frexp would give it exponent 0 and an exponent field
// of 14.
uint16_t halfBits (float v)
{
    if (v == 0.0f)
        return 0;
    const uint16_t sign = v < 0.0f ? 0x8000 : 0;
    int exponent = 0;
    const float mantissa = std::frexp (std::abs (v), &exponent);   // [0.5, 1)
    const auto m = (uint16_t) std::lround ((mantissa * 2.0f - 1.0f) * 1024.0f);
    return uint16_t (sign | uint16_t ((exponent - 1 + 15) << 10) | m);
}

struct FileSpec
{
    // Any four bytes may be named here; only "PCW1" and "PCW2" are expected to be read.
    const char* magic = "PCW2";
    /** The body as a version 1 file has it: one shared u32 kernel (2) before the factors. */
    bool version1Body = false;
    /** Overrides the kernel byte of this slot (or, in a version 1 body, the shared kernel). */
    int kernelSlot = -1;
    // The kernel written in place of the usual one when kernelSlot is 0 or more; -1 leaves every
    // kernel as fileOptions gives it.
    int kernelValue = 0;
    /** Bytes left off the end. */
    size_t cut = 0;
    /** Bytes added after the last tensor. */
    size_t extra = 0;
};

class TrainedWeightsFile : public ::testing::Test
{
protected:
    // The process id in the name keeps test processes that run at the same time from writing over
    // each other's file.
    fs::path file = fs::temp_directory_path() / ("pellucida-modelgen-weights-" + std::to_string (::getpid()) + ".pcw");

    void TearDown() override { fs::remove (file); }

    /** Writes the file byte by byte as tools/train does. */
    void write (const FileSpec& spec)
    {
        std::string bytes (spec.magic, 4);
        // All integers are written least significant byte first, and floats as the same four bytes
        // of their bit pattern.
        auto u32 = [&] (uint32_t v) { for (int i = 0; i < 4; ++i) bytes.push_back (char ((v >> (8 * i)) & 0xff)); };
        auto f32 = [&] (float v) { uint32_t bits; std::memcpy (&bits, &v, 4); u32 (bits); };
        auto f16 = [&] (uint16_t v) { bytes.push_back (char (v & 0xff)); bytes.push_back (char (v >> 8)); };

        const bool version1 = spec.version1Body;
        // A version 1 body has one shared kernel, so it is built from the uniform kernel 2
        // options; a version 2 body has per-slot kernels. The choice also sets the tensor sizes
        // below.
        const auto options = fileOptions (! version1);
        // The tensor counts and sizes come from the layout of the same options, so a body's tensor
        // lengths always match the kernels written in its header.
        const NetworkWeights shapes (makeLayout (options));

        // The sample rate, then the base channel count and the hidden count, each as u32.
        u32 (88200);
        u32 ((uint32_t) options.baseChannels);
        u32 (hiddenCount);
        if (version1)
            u32 ((uint32_t) (spec.kernelSlot >= 0 ? spec.kernelValue : options.layers[0].kernel));
        for (auto f : options.downFactors)
            u32 ((uint32_t) f);
        // A version 2 body instead has one kernel byte per slot, and both versions follow with one
        // activation byte per slot.
        if (! version1)
            for (int slot = 0; slot < slotCount; ++slot)
                bytes.push_back (char (slot == spec.kernelSlot ? spec.kernelValue : options.layers[(size_t) slot].kernel));
        for (const auto& layer : options.layers)
            bytes.push_back (char (layer.activation));
        // Hidden weights 0.25, 0.5, 0.75, 1.0 and then biases 0 and -0.5, the values the first
        // test checks the last of.
        for (int k = 0; k < 2 * hiddenCount; ++k)
            f32 (0.25f * float (k + 1));
        for (int k = 0; k < hiddenCount; ++k)
            f32 (-0.5f * float (k));

        u32 ((uint32_t) shapes.layers.size());
        for (size_t t = 0; t < shapes.layers.size(); ++t)
        {
            const auto n = shapes.layers[t].values.size();
            u32 ((uint32_t) n);
            // Each layer tensor holds n values followed by n values for each of the mode,
            // reduction and product rows and for every hidden unit, all in one run of coefficients
            // indexed from 0.
            for (size_t i = 0; i < n * (4 + hiddenCount); ++i)
                f16 (halfBits (coefficient (t, i)));
        }
        u32 ((uint32_t) shapes.fixed.size());
        for (size_t t = 0; t < shapes.fixed.size(); ++t)
        {
            u32 ((uint32_t) shapes.fixed[t].values.size());
            for (size_t i = 0; i < shapes.fixed[t].values.size(); ++i)
                f32 (float (t) + 0.001f * float (i));
        }

        // Trimming and padding come last, so cut and extra change only the end of an otherwise
        // well-formed file.
        bytes.resize (bytes.size() - spec.cut);
        bytes.append (spec.extra, 'x');
        std::ofstream (file, std::ios::binary) << bytes;
    }
};
} // namespace

TEST_F (TrainedWeightsFile, BothVersionsGiveEverySlotItsKernelAndEveryCoefficientItsPlace)
{
    for (const bool perSlot : { false, true })
    {
        SCOPED_TRACE (perSlot ? "PCW2" : "PCW1");
        // A version 1 header goes with a version 1 body and a version 2 header with a per-slot
        // body; the remaining spec fields keep their defaults.
        write ({ perSlot ? "PCW2" : "PCW1", ! perSlot });
        const auto trained = readTrainedWeights (file.string());
        const auto options = fileOptions (perSlot);

        EXPECT_EQ (trained.sampleRate, 88200);
        EXPECT_EQ (trained.layout.baseChannels, 2);
        // The file holds only the four down factors 2, 4, 8, 4; the expected layout holds those
        // followed by the same factors reversed.
        EXPECT_EQ (trained.layout.factors, (std::array<int, 8> { 2, 4, 8, 4, 4, 8, 4, 2 }));
        EXPECT_EQ (trained.weights.hidden.count(), hiddenCount);
        // The last hidden weight is 0.25 * (2 * 2), the fourth value written, and the last bias is
        // -0.5 * 1.
        EXPECT_FLOAT_EQ (trained.weights.hidden.weights.back(), 0.25f * 2 * hiddenCount);
        EXPECT_FLOAT_EQ (trained.weights.hidden.biases.back(), -0.5f * (hiddenCount - 1));
        for (int slot = 0; slot < slotCount; ++slot)
        {
            const auto& s = trained.layout.slots[(size_t) slot];
            EXPECT_EQ (s.kernel, options.layers[(size_t) slot].kernel) << "slot " << slot;
            EXPECT_EQ ((int) s.activation, slot % 3) << "slot " << slot;
            EXPECT_TRUE (s.present);
        }

        // Every coefficient row of every tensor, in file order.
        const auto& layers = trained.weights.layers;
        // Two tensors per slot, which is what the file written from makeLayout holds.
        ASSERT_EQ (layers.size(), 2u * slotCount);
        for (size_t t = 0; t < layers.size(); ++t)
        {
            const auto& tensor = layers[t];
            const auto n = tensor.values.size();
            if (! tensor.isBias)
            {
                // The last dimension of each weight tensor is the kernel of its own slot, so
                // per-slot kernels reach the tensor shapes and not only the slot table.
                ASSERT_EQ (tensor.shape.back(), trained.layout.slots[(size_t) tensor.slot].kernel) << tensor.name;
            }
            const std::vector<float>* rows[] = { &tensor.values, &tensor.modeTerm, &tensor.reductionTerm, &tensor.productTerm };
            for (size_t row = 0; row < 4; ++row)
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ ((*rows[row])[i], coefficient (t, row * n + i)) << tensor.name << " row " << row << " value " << i;
            ASSERT_EQ (tensor.hiddenTerms.size(), n * hiddenCount);
            for (size_t i = 0; i < tensor.hiddenTerms.size(); ++i)
                ASSERT_EQ (tensor.hiddenTerms[i], coefficient (t, 4 * n + i)) << tensor.name << " hidden " << i;
        }
        const auto& head = trained.weights.fixed.back();
        EXPECT_FLOAT_EQ (head.values[0], float (trained.weights.fixed.size() - 1));
    }
}

TEST_F (TrainedWeightsFile, EffectModelCarriesThePerSlotKernels)
{
    // The default spec is a well-formed version 2 file with per-slot kernels, C5 and OC at 33.
    write ({});
    const auto pair = makeTrainedPair (file.string());
    std::string error;
    EXPECT_TRUE (validateModel (pair.effectModel, error)) << error;
    EXPECT_TRUE (validateModel (pair.hyperModel, error)) << error;

    Pellucida::gpu::ModelDesc desc;
    ASSERT_TRUE (Pellucida::gpu::parseOnnxModel (pair.effectModel.data(), pair.effectModel.size(), desc, &error)) << error;
    const auto options = fileOptions (true);
    int64_t state = 0;
    for (int slot = 0; slot < slotCount; ++slot)
    {
        EXPECT_EQ (desc.layers[(size_t) slot].kernel, options.layers[(size_t) slot].kernel) << "slot " << slot;
        // The expected stream state sums (kernel - 1) * inChannels over the slots; slot 4 with
        // kernel 33, for example, adds 32 times its input channel count.
        state += (options.layers[(size_t) slot].kernel - 1) * desc.layers[(size_t) slot].inChannels;
    }
    EXPECT_EQ (desc.stateFloatsPerStream(), state);
    EXPECT_FALSE (desc.isStatic);
}

TEST_F (TrainedWeightsFile, FilesThatDoNotFitAreRefused)
{
    struct Case
    {
        const char* name;
        FileSpec spec;
    };
    // The spec fields go in order: magic, version 1 body, kernel slot, kernel value, bytes cut,
    // bytes added. "cut short" drops 3 bytes and "data after the last tensor" adds one.
    const Case cases[] = {
        { "unknown version", { "PCW3" } },
        { "a slot without taps", { "PCW2", false, 5, 0 } },
        { "a kernel beyond the generator's range", { "PCW2", false, 4, 65 } },
        { "a version 1 file without taps", { "PCW1", true, 0, 0 } },
        { "a version 2 header on a version 1 body", { "PCW2", true } },
        { "a version 1 header on a version 2 body", { "PCW1", false } },
        { "cut short", { "PCW2", false, -1, 0, 3 } },
        { "data after the last tensor", { "PCW2", false, -1, 0, 0, 1 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        write (c.spec);
        EXPECT_THROW (readTrainedWeights (file.string()), std::runtime_error);
    }
    // Once the file is gone, reading it must throw the same error type.
    fs::remove (file);
    EXPECT_THROW (readTrainedWeights (file.string()), std::runtime_error);
}
