/*
 * Builds the hypernetwork graph, which maps a [1, 2] conditioning input {mode, reduction} to one
 * output per layer tensor. With static weights it only passes the conditioning through an Identity
 * node. Otherwise it slices out mode and reduction. For linear tensors it builds a feature row [1,
 * mode, reduction, mode x reduction, tanh hidden units...]. For gain-scaled tensors it computes a
 * scalar gain. Each tensor then becomes either gain x mask or features x coefficient matrix,
 * reshaped to the tensor's shape. That result is emitted as a graph output named after the tensor,
 * and tensors with equal shapes share one shape constant.
 */
#include "tools/modelgen/HyperGraph.h"

#include "gpu/ModelFormat.h"
#include "tools/modelgen/GraphBuilder.h"

#include <algorithm>

namespace Pellucida::modelgen
{
namespace format = Pellucida::gpu::format;

namespace
{
// For example, shape {2, 4, 3} gives "shape_2_4_3", so equal shapes always map to the same
// initializer name.
std::string shapeConstantName (const std::vector<int64_t>& shape)
{
    std::string name = "shape";
    for (auto d : shape)
    {
        name += '_';
        name += std::to_string (d);
    }
    return name;
}

/** The coefficient matrix [4 + hidden, n] of a tensor: its rows multiply the features
    {1, mode, reduction, mode x reduction, hidden features...}. */
std::vector<float> coefficients (const LayerTensor& t, int hidden)
{
    // The matrix is row-major [4 + hidden, n], and row 0 holds the constant `values`. An empty
    // term leaves its row at zero. `hiddenTerms` is copied contiguously from row 4 on. Example: n
    // = 3 and hidden = 2 give 18 floats, with `modeTerm` at indices 3..5 and the hidden terms from
    // index 12.
    const auto n = t.values.size();
    std::vector<float> rows ((4 + (size_t) hidden) * n, 0.0f);
    std::copy (t.values.begin(), t.values.end(), rows.begin());

    size_t row = 1;
    for (const auto* term : { &t.modeTerm, &t.reductionTerm, &t.productTerm })
    {
        if (! term->empty())
            std::copy (term->begin(), term->end(), rows.begin() + (std::ptrdiff_t) (row * n));
        ++row;
    }
    if (! t.hiddenTerms.empty())
        std::copy (t.hiddenTerms.begin(), t.hiddenTerms.end(), rows.begin() + (std::ptrdiff_t) (4 * n));
    return rows;
}
} // namespace

onnx::ModelProto buildHyperModel (const NetworkLayout& layout, const NetworkWeights& weights)
{
    onnx::ModelProto model;
    initialiseModel (model, "pellucida_hyper");
    GraphBuilder builder (*model.mutable_graph());

    const std::string input = format::conditioningName;
    // The conditioning input is declared with the fixed shape [1, 2]: column 0 is mode and column
    // 1 is reduction.
    builder.addInput (input, { int64_t (1), int64_t (2) });

    if (layout.options.staticWeights)
    {
        // The Identity output is named `staticConditioningName`, so it is the graph output itself.
        // The function returns before any weight initializers are created.
        builder.addNode ("Identity", "/pass/Identity", { input }, {}, format::staticConditioningName);
        builder.addOutput (format::staticConditioningName, { int64_t (1), int64_t (2) });
        return model;
    }

    // Each Slice takes one-element starts, ends and axes tensors along axis 1. Mode is [0, 1) and
    // reduction is [1, 2), so each result is [1, 1].
    const auto zero = builder.addInt64s ("const_i64_0", { 1 }, { 0 });
    const auto one = builder.addInt64s ("const_i64_1", { 1 }, { 1 });
    const auto two = builder.addInt64s ("const_i64_2", { 1 }, { 2 });
    const auto mode = builder.addNode (format::sliceOpType, "/features/Slice", { input, zero, one, one });
    const auto reduction = builder.addNode (format::sliceOpType, "/features/Slice", { input, one, two, one });

    // These two flags decide which feature branches are built. With no layers, neither branch is
    // built and the graph ends after the slices, with no outputs beyond the input.
    const auto anyGain = std::any_of (weights.layers.begin(), weights.layers.end(), [] (const auto& t) { return t.gainScaled; });
    const auto anyLinear = std::any_of (weights.layers.begin(), weights.layers.end(), [] (const auto& t) { return ! t.gainScaled; });

    std::string features, gain;
    if (anyLinear)
    {
        // Concatenating unit, input and product gives [1, 1], [1, 2] and [1, 1]. That is the order
        // {1, mode, reduction, mode x reduction} that `coefficients` expects.
        const auto unit = builder.addFloats ("features.one", { 1, 1 }, { 1.0f });
        const auto product = builder.addNode ("Mul", "/features/Mul", { mode, reduction });
        std::vector<std::string> parts { unit, input, product };
        if (weights.hidden.count() > 0)
        {
            // tanh (conditioning x w^T + b), the hidden features
            const auto h = (int64_t) weights.hidden.count();
            // `hidden.weights` holds two entries per hidden unit (index k * 2 + i), but MatMul
            // needs [2, h]. Example with h = 3: unit 1's weight for input 0 sits at index 2 and
            // moves to `transposed[1]`.
            std::vector<float> transposed ((size_t) (2 * h));
            for (int64_t k = 0; k < h; ++k)
                for (int64_t i = 0; i < 2; ++i)
                    transposed[(size_t) (i * h + k)] = weights.hidden.weights[(size_t) (k * 2 + i)];
            const auto w = builder.addFloats ("features.hidden.weight", { 2, h }, transposed);
            const auto b = builder.addFloats ("features.hidden.bias", { 1, h }, weights.hidden.biases);
            const auto projected = builder.addNode ("MatMul", "/features/hidden/MatMul", { input, w });
            const auto shifted = builder.addNode ("Add", "/features/hidden/Add", { projected, b });
            parts.push_back (builder.addNode ("Tanh", "/features/hidden/Tanh", { shifted }));
        }
        // The concatenation along axis 1 yields [1, 4 + h], matching the row count of every
        // coefficient matrix below.
        features = builder.addNode ("Concat", "/features/Concat", parts, { { "axis", int64_t (1) } });
    }
    if (anyGain)
    {
        // gainModelGain: 1 - reduction x (0.5 + 0.25 x mode), one float operation at a time.
        const auto quarter = builder.addFloats ("gain.quarter", { 1, 1 }, { 0.25f });
        const auto half = builder.addFloats ("gain.half", { 1, 1 }, { 0.5f });
        const auto unit = builder.addFloats ("gain.one", { 1, 1 }, { 1.0f });
        // Worked example: mode 1 and reduction 0.5 give 0.25, then 0.75, then 0.375, and a gain of
        // 0.625.
        const auto scaled = builder.addNode ("Mul", "/gain/Mul", { mode, quarter });
        const auto slope = builder.addNode ("Add", "/gain/Add", { scaled, half });
        const auto amount = builder.addNode ("Mul", "/gain/Mul", { reduction, slope });
        gain = builder.addNode ("Sub", "/gain/Sub", { unit, amount });
    }

    std::vector<std::string> shapes;
    for (const auto& t : weights.layers)
    {
        const auto n = (int64_t) t.values.size();
        std::string module (1, '/');
        module += t.name;

        std::string flat;
        if (t.gainScaled)
        {
            // The [1, 1] gain broadcasts over the [1, n] mask, which holds the tensor's `values`.
            const auto mask = builder.addFloats (t.name + ".mask", { 1, n }, t.values);
            flat = builder.addNode ("Mul", module + "/Mul", { gain, mask });
        }
        else
        {
            // The [1, 4 + h] features times the [4 + h, n] matrix give a flat [1, n] row for this
            // tensor.
            const auto rows = 4 + (int64_t) weights.hidden.count();
            const auto matrix = builder.addFloats (t.name + ".coefficients", { rows, n }, coefficients (t, weights.hidden.count()));
            flat = builder.addNode ("MatMul", module + "/MatMul", { features, matrix });
        }

        const auto shapeName = shapeConstantName (t.shape);
        // The first tensor of a shape adds its int64 shape initializer; later tensors with the
        // same shape reuse it, so no initializer name is added twice.
        if (std::find (shapes.begin(), shapes.end(), shapeName) == shapes.end())
        {
            builder.addInt64s (shapeName, { (int64_t) t.shape.size() }, t.shape);
            shapes.push_back (shapeName);
        }

        // The Reshape output takes the tensor's own name, so the declared graph output refers to
        // it directly. Outputs appear in the order of `weights.layers`.
        builder.addNode ("Reshape", module + "/Reshape", { flat, shapeName }, {}, t.name);
        // The tensor's int64 sizes become fixed `Dimension` values.
        builder.addOutput (t.name, { t.shape.begin(), t.shape.end() });
    }

    return model;
}
} // namespace Pellucida::modelgen
