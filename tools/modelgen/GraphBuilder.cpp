/*
 * Turns small C++ descriptions into ONNX protobuf entries on a graph that the builder holds by
 * reference and appends to. `addNode` returns the name of the node's output, so callers chain
 * nodes by passing returned names as later inputs. A per-name counter keeps node names unique when
 * callers reuse a base name. The initializer helpers check the value count against the shape
 * before writing anything: floats go in as little-endian raw bytes and int64 values in the typed
 * field. `initialiseModel` fills the model header and graph name, and the generators call it
 * before they wrap the graph in a builder.
 */
#include "tools/modelgen/GraphBuilder.h"

#include <cstring>
#include <stdexcept>

namespace Pellucida::modelgen
{
namespace
{
// Every declared input or output is a float tensor. Each dimension becomes either a fixed
// `dim_value` or a symbolic `dim_param`, so {int64_t (1), int64_t (2)} declares a fixed [1, 2]
// tensor.
void describeTensor (onnx::ValueInfoProto& info, const std::string& name, const std::vector<Dimension>& shape)
{
    info.set_name (name);
    auto* tensorType = info.mutable_type()->mutable_tensor_type();
    tensorType->set_elem_type (onnx::TensorProto_DataType_FLOAT);
    auto* tensorShape = tensorType->mutable_shape();

    for (const auto& dimension : shape)
    {
        auto* dim = tensorShape->add_dim();
        if (const auto* size = std::get_if<int64_t> (&dimension))
            dim->set_dim_value (*size);
        else
            dim->set_dim_param (std::get<std::string> (dimension));
    }
}

// The product of the dimensions. An empty shape gives 1, so a scalar initializer needs exactly one
// value, and any zero dimension gives 0.
int64_t elementCount (const std::vector<int64_t>& shape)
{
    int64_t count = 1;
    for (auto d : shape)
        count *= d;
    return count;
}
} // namespace

GraphBuilder::GraphBuilder (onnx::GraphProto& g) : graph (g) {}

std::string GraphBuilder::addNode (const std::string& opType, const std::string& nodeName,
                                   const std::vector<std::string>& inputs,
                                   const std::vector<Attribute>& attributes,
                                   const std::string& outputName)
{
    // The counter runs per base name. The first "/gain/Mul" keeps its name, the second becomes
    // "/gain/Mul_1" and a third "/gain/Mul_2".
    auto uses = nodeNameUses[nodeName]++;
    const auto name = uses == 0 ? nodeName : nodeName + "_" + std::to_string (uses);

    auto* node = graph.add_node();
    node->set_name (name);
    node->set_op_type (opType);
    for (const auto& input : inputs)
        node->add_input (input);

    // The default output name is built from the already uniquified node name, for example
    // "/gain/Mul_1_output_0". Callers that need a fixed graph-level name pass `outputName`
    // instead.
    const auto output = outputName.empty() ? name + "_output_0" : outputName;
    node->add_output (output);

    for (const auto& attribute : attributes)
    {
        auto* a = node->add_attribute();
        a->set_name (attribute.name);

        // Each alternative of the four-way variant is tested in turn. A string is the last case,
        // so the final `std::get` only runs when the value holds a string.
        if (const auto* i = std::get_if<int64_t> (&attribute.value))
        {
            a->set_type (onnx::AttributeProto_AttributeType_INT);
            a->set_i (*i);
        }
        else if (const auto* ints = std::get_if<std::vector<int64_t>> (&attribute.value))
        {
            a->set_type (onnx::AttributeProto_AttributeType_INTS);
            for (auto v : *ints)
                a->add_ints (v);
        }
        else if (const auto* f = std::get_if<float> (&attribute.value))
        {
            a->set_type (onnx::AttributeProto_AttributeType_FLOAT);
            a->set_f (*f);
        }
        else
        {
            a->set_type (onnx::AttributeProto_AttributeType_STRING);
            a->set_s (std::get<std::string> (attribute.value));
        }
    }

    return output;
}

std::string GraphBuilder::addFloats (const std::string& name, const std::vector<int64_t>& shape,
                                     const std::vector<float>& values)
{
    // The count check throws before the initializer is appended, so a mismatched call leaves the
    // graph unchanged.
    if (elementCount (shape) != (int64_t) values.size())
        throw std::logic_error ("initializer " + name + ": value count does not fit its shape");

    auto* tensor = graph.add_initializer();
    tensor->set_name (name);
    tensor->set_data_type (onnx::TensorProto_DataType_FLOAT);
    for (auto d : shape)
        tensor->add_dims (d);

    // Little-endian float32, as ONNX stores raw data.
    std::string raw (values.size() * sizeof (float), '\0');
    // `memcpy` reads the float's bit pattern without type punning. The shifts then emit the low
    // byte first, so the bytes come out little-endian whatever the host byte order.
    for (size_t i = 0; i < values.size(); ++i)
    {
        uint32_t bits;
        std::memcpy (&bits, &values[i], sizeof bits);
        for (int b = 0; b < 4; ++b)
            raw[i * 4 + (size_t) b] = char ((bits >> (8 * b)) & 0xff);
    }
    tensor->set_raw_data (raw);
    return name;
}

std::string GraphBuilder::addInt64s (const std::string& name, const std::vector<int64_t>& shape,
                                     const std::vector<int64_t>& values)
{
    if (elementCount (shape) != (int64_t) values.size())
        throw std::logic_error ("initializer " + name + ": value count does not fit its shape");

    auto* tensor = graph.add_initializer();
    tensor->set_name (name);
    tensor->set_data_type (onnx::TensorProto_DataType_INT64);
    for (auto d : shape)
        tensor->add_dims (d);
    // Int64 values go into the typed `int64_data` field rather than raw bytes.
    for (auto v : values)
        tensor->add_int64_data (v);
    return name;
}

void GraphBuilder::addInput (const std::string& name, const std::vector<Dimension>& shape)
{
    describeTensor (*graph.add_input(), name, shape);
}

void GraphBuilder::addOutput (const std::string& name, const std::vector<Dimension>& shape)
{
    describeTensor (*graph.add_output(), name, shape);
}

// The graph gets IR version 8 and version 17 of the default ("") operator domain. The graph name
// is set here, before any builder adds nodes to it.
void initialiseModel (onnx::ModelProto& model, const std::string& graphName)
{
    model.set_ir_version (8);
    model.set_producer_name ("pellucida-modelgen");
    model.set_producer_version ("1");
    auto* opset = model.add_opset_import();
    opset->set_domain ("");
    opset->set_version (17);
    model.mutable_graph()->set_name (graphName);
}
} // namespace Pellucida::modelgen
