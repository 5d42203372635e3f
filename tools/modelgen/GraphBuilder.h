#pragma once

#include <onnx/onnx_pb.h>

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace Pellucida::modelgen
{
/** One dimension of a declared graph input or output: a fixed size or a named open one. */
using Dimension = std::variant<int64_t, std::string>;

/** A node attribute. */
struct Attribute
{
    std::string name;
    std::variant<int64_t, std::vector<int64_t>, float, std::string> value;
};

/** Appends nodes, initializers, inputs and outputs to an ONNX graph. Node names that repeat
    get a numbered suffix; a node's output is named after its node. */
class GraphBuilder
{
public:
    explicit GraphBuilder (onnx::GraphProto& graph);

    /** Adds a node and returns the name of its (first) output. An empty input name stands
        for an omitted optional input. `outputName`, when given, names the output. */
    std::string addNode (const std::string& opType, const std::string& nodeName,
                         const std::vector<std::string>& inputs,
                         const std::vector<Attribute>& attributes = {},
                         const std::string& outputName = {});

    /** Adds a float initializer and returns its name. */
    std::string addFloats (const std::string& name, const std::vector<int64_t>& shape,
                           const std::vector<float>& values);

    /** Adds an int64 initializer and returns its name. */
    std::string addInt64s (const std::string& name, const std::vector<int64_t>& shape,
                           const std::vector<int64_t>& values);

    void addInput (const std::string& name, const std::vector<Dimension>& shape);
    void addOutput (const std::string& name, const std::vector<Dimension>& shape);

private:
    onnx::GraphProto& graph;
    std::map<std::string, int> nodeNameUses;
};

/** A model around a graph: IR version and operator set as the generator writes them. */
void initialiseModel (onnx::ModelProto& model, const std::string& graphName);
} // namespace Pellucida::modelgen
