#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Pellucida::gpu
{
/** A tensor as the reader keeps it: its dimensions and its values as float32. */
struct OnnxTensor
{
    std::vector<int64_t> dims;
    std::vector<float> values;
};

struct OnnxNode
{
    std::string name;
    std::string opType;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::map<std::string, int64_t> intAttributes;
    std::map<std::string, std::vector<int64_t>> intListAttributes;
};

/** A declared graph input: its name and dimensions (-1 for a dimension without a value). */
struct OnnxInput
{
    std::string name;
    std::vector<int64_t> dims;
};

/** The parts of an ONNX model the GPU side reads. */
struct OnnxGraph
{
    /** Float initializers and the values of "Constant" nodes, by name. */
    std::map<std::string, OnnxTensor> initializers;
    /** In file order. */
    std::vector<OnnxNode> nodes;
    /** In file order. */
    std::vector<OnnxInput> inputs;

    /** The initializer of that name, or null. */
    const OnnxTensor* findInitializer (const std::string& name) const;
    /** The declared input of that name, or null. */
    const OnnxInput* findInput (const std::string& name) const;
};

/** Decodes the ModelProto in `bytes` into `graph` (cleared first): the graph's nodes, float
    and int64 initializers, inputs and "Constant" values. A hand-written protocol-buffer
    decoder: every length is checked against the bytes left before it is used, and nothing
    reads outside `bytes`. False on any wire-format error (a varint longer than ten bytes or
    whose tenth byte is above 1, field number 0, wire types 3, 4, 6 and 7, a length or value
    running past its message, a packed run ending inside a value) and when the graph has no
    node. */
bool readModelProto (const uint8_t* bytes, std::size_t size, OnnxGraph& graph);
} // namespace Pellucida::gpu
