/*
 * Builds protocol-buffer bytes by hand with the Wire helper and feeds them to readModelProto to
 * check which ONNX model fields reach an OnnxGraph. One test decodes a model that uses each field
 * the reader keeps, including repeated and merged ones. Another sends a list of malformed inputs,
 * each of which must fail the whole decode. A third shows that known field numbers sent with an
 * unexpected wire type are skipped by that type and not misread. Wire calls chain, and each call
 * appends to the same byte string.
 */
#include "gpu/model/OnnxGraph.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Pellucida::gpu;

namespace
{
/** Protocol-buffer bytes written by hand, so that every wire-format corner can be built. */
struct Wire
{
    // The encoded bytes so far; a nested message is built as a separate Wire and copied in after
    // its length prefix.
    std::string bytes;

    // Base-128 varint, low seven bits first, with the high bit set on every byte but the last; 300
    // becomes 0xAC 0x02, and 0 still writes one byte because the loop body always runs once.
    Wire& varint (uint64_t v)
    {
        do
        {
            uint8_t b = uint8_t (v & 0x7f);
            v >>= 7;
            if (v != 0)
                b |= 0x80;
            bytes.push_back (char (b));
        } while (v != 0);
        return *this;
    }
    // A key is the field number shifted left by three, with the wire type in the low three bits: 0
    // varint, 1 fixed64, 2 length-delimited, 5 fixed32.
    Wire& key (uint64_t field, uint32_t type) { return varint ((field << 3) | type); }
    Wire& raw (const std::string& b) { bytes += b; return *this; }
    Wire& message (uint64_t field, const Wire& inner) { return key (field, 2).varint (inner.bytes.size()).raw (inner.bytes); }
    Wire& text (uint64_t field, const std::string& s) { return key (field, 2).varint (s.size()).raw (s); }
    Wire& number (uint64_t field, uint64_t v) { return key (field, 0).varint (v); }
    // Copies the float's four bytes as they lie in memory, after a key with wire type 5.
    Wire& fixed32 (uint64_t field, float f)
    {
        key (field, 5);
        char b[4];
        std::memcpy (b, &f, 4);
        return raw (std::string (b, 4));
    }
};

// A NodeProto whose fields 1 to 4 hold one input, one output named after the node, the node name
// and the op type.
Wire node (const std::string& op, const std::string& name = "/n/X")
{
    return Wire().text (1, "in").text (2, name + "_out").text (3, name).text (4, op);
}

/** A ModelProto holding one graph. */
Wire model (const Wire& graph)
{
    // ir_version 8 in field 1, and the graph in field 7.
    return Wire().number (1, 8).message (7, graph);
}

bool read (const Wire& w, OnnxGraph& graph)
{
    // The string's bytes are passed in place as a pointer and length.
    return readModelProto (reinterpret_cast<const uint8_t*> (w.bytes.data()), w.bytes.size(), graph);
}

bool read (const Wire& w)
{
    OnnxGraph graph;
    return read (w, graph);
}

// Joins the in-memory bytes of the floats, for use as a tensor's raw_data.
std::string floatBytes (std::initializer_list<float> values)
{
    std::string b;
    for (float v : values)
    {
        char c[4];
        std::memcpy (c, &v, 4);
        b.append (c, 4);
    }
    return b;
}
} // namespace

TEST (WireFormat, DecodesTheFieldsTheReaderUses)
{
    // The first key is written by hand as field 1 with wire type 2, so dims arrive packed. Field 2
    // set to 1 marks float data, field 8 is the name and field 9 is the raw bytes.
    const auto tensor = Wire().varint ((1 << 3) | 2).varint (2).varint (3).varint (4)   // packed dims {3, 4}
                            .number (2, 1).text (8, "w").text (9, floatBytes ({ 1.5f, -2.0f }));
    // Data type 7 with 17 raw bytes: two whole 8-byte integers, 5 and -2, plus one stray byte that
    // the reader must leave out.
    const auto int64Tensor = Wire().number (1, 2).number (2, 7).text (8, "i")
                                 .text (9, std::string ("\x05\0\0\0\0\0\0\0\xfe\xff\xff\xff\xff\xff\xff\xff\x01", 17));
    // Unpacked fixed32 values in field 4, each with its own key; a tensor of the same name in the
    // second graph field later replaces this one.
    const auto floats = Wire().number (1, 2).fixed32 (4, 0.25f).fixed32 (4, 0.5f).text (8, "f");
    // A Constant node whose value attribute carries a tensor in field 5; that tensor must show up
    // as an initializer named after the node's output.
    const auto constant = Wire().text (2, "c_out").text (3, "/c/Constant").text (4, "Constant")
                              .message (5, Wire().text (1, "value").message (5, Wire().number (1, 1).fixed32 (4, 7.0f)));
    // In each AttributeProto, field 3 holds an int and field 8 a list, sent unpacked for
    // kernel_shape and packed for strides; the second group entry must win.
    const auto attributes = node ("Conv", "/conv1/Conv")
                                .message (5, Wire().text (1, "group").number (3, 3))
                                .message (5, Wire().text (1, "group").number (3, 5))        // replaces
                                .message (5, Wire().text (1, "kernel_shape").number (8, 3).number (8, 9))
                                .message (5, Wire().text (1, "strides").key (8, 2).varint (2).varint (2).varint (1));
    // Three dimensions: the value 1, a symbolic one in field 2 that must read as -1, and the value
    // 7.
    const auto shape = Wire().message (1, Wire().number (1, 1)).message (1, Wire().text (2, "open")).message (1, Wire().number (1, 7));
    // A ValueInfoProto: the name, then a type whose tensor type carries element type 1 and the
    // shape.
    const auto input = Wire().text (1, "C1_k").message (2, Wire().message (1, Wire().number (1, 1).message (2, shape)));

    // Graph field 1 holds nodes, 5 initializers and 11 inputs.
    const auto graph = Wire().message (1, attributes).message (1, constant).message (5, tensor).message (5, int64Tensor)
                           .message (5, floats).message (11, input);
    // A second graph field adds to the same graph, and a later tensor replaces one of its name.
    const auto more = Wire().message (1, node ("Tanh")).message (5, Wire().text (8, "f").fixed32 (4, 9.0f));

    OnnxGraph g;
    ASSERT_TRUE (read (model (graph).message (7, more), g));

    // Two nodes come from the first graph field and the Tanh comes from the second.
    ASSERT_EQ (g.nodes.size(), 3u);
    const auto& conv = g.nodes[0];
    EXPECT_EQ (conv.opType, "Conv");
    EXPECT_EQ (conv.name, "/conv1/Conv");
    EXPECT_EQ (conv.inputs, std::vector<std::string> { "in" });
    EXPECT_EQ (conv.outputs, std::vector<std::string> { "/conv1/Conv_out" });
    EXPECT_EQ (conv.intAttributes.at ("group"), 5);
    EXPECT_EQ (conv.intListAttributes.at ("kernel_shape"), (std::vector<int64_t> { 3, 9 }));
    EXPECT_EQ (conv.intListAttributes.at ("strides"), (std::vector<int64_t> { 2, 1 }));
    EXPECT_EQ (g.nodes[1].opType, "Constant");
    EXPECT_EQ (g.nodes[2].opType, "Tanh");

    EXPECT_EQ (g.initializers.at ("w").dims, (std::vector<int64_t> { 3, 4 }));
    EXPECT_EQ (g.initializers.at ("w").values, (std::vector<float> { 1.5f, -2.0f }));
    // Complete 8-byte integers only; -2 keeps its sign.
    EXPECT_EQ (g.initializers.at ("i").values, (std::vector<float> { 5.0f, -2.0f }));
    EXPECT_EQ (g.initializers.at ("f").values, (std::vector<float> { 9.0f }));
    EXPECT_EQ (g.initializers.at ("c_out").values, (std::vector<float> { 7.0f }));

    ASSERT_EQ (g.inputs.size(), 1u);
    EXPECT_EQ (g.inputs[0].name, "C1_k");
    EXPECT_EQ (g.inputs[0].dims, (std::vector<int64_t> { 1, -1, 7 }));
}

TEST (WireFormat, MalformedBytesFailTheWholeDecode)
{
    // The valid graph that the malformed cases are built from or add bytes to.
    const auto good = Wire().message (1, node ("Tanh"));
    ASSERT_TRUE (read (model (good)));

    struct Case
    {
        const char* what;
        Wire bytes;
    };
    std::vector<Case> cases {
        { "empty", Wire() },
        { "graph without a node", model (Wire().message (11, Wire().text (1, "x"))) },
    };
    // Wire types 3 and 4 are the old group markers, and 6 and 7 are undefined; each must be
    // refused both at the top level and inside a node.
    for (uint32_t type : { 3u, 4u, 6u, 7u })
    {
        cases.push_back ({ "wire type at the top", Wire().key (20, type).raw (std::string (8, '\0')).message (7, good) });
        cases.push_back ({ "wire type inside a node", model (Wire().message (1, node ("Tanh").key (20, type))) });
    }
    cases.push_back ({ "field number 0", model (good).key (0, 0).varint (1) });
    cases.push_back ({ "field number 0 inside a tensor", model (Wire (good).message (5, Wire().key (0, 2).varint (0))) });
    // Field 3 of ModelProto is not kept, so these bytes are only skipped, yet a bad skip must
    // still fail the read.
    cases.push_back ({ "varint running past the message", model (good).key (3, 0).raw ("\x80\x80") });
    cases.push_back ({ "varint running past a nested message", model (Wire().message (1, node ("Tanh").key (9, 0).raw ("\xff"))) });
    // A varint has at most ten bytes, so an eleventh byte fails the read.
    cases.push_back ({ "eleven-byte varint", model (good).key (3, 0).raw (std::string (10, '\x80') + '\x01') });
    // The tenth byte can carry only bit 63, so the value 2 there would need a 65th bit.
    cases.push_back ({ "tenth varint byte 2", model (good).key (3, 0).raw (std::string (9, '\x80') + '\x02') });
    cases.push_back ({ "length past the end", model (good).key (3, 2).varint (100).raw ("abc") });
    // A length close to the maximum of size_t must not wrap the end check and pass.
    cases.push_back ({ "length of 2^64 - 1", model (good).key (3, 2).varint (~uint64_t (0)).raw ("abc") });
    cases.push_back ({ "fixed64 past the end", model (good).key (3, 1).raw ("1234567") });
    cases.push_back ({ "fixed32 past the end", model (good).key (3, 5).raw ("123") });
    cases.push_back ({ "packed dims ending inside a varint",
                       model (Wire (good).message (5, Wire().text (8, "t").key (1, 2).varint (2).raw ("\x01\x80"))) });
    cases.push_back ({ "packed ints ending inside a varint",
                       model (Wire().message (1, node ("Conv").message (5, Wire().text (1, "strides").key (8, 2).varint (1).raw ("\x80"))) ) });
    cases.push_back ({ "packed floats ending inside a value",
                       model (Wire (good).message (5, Wire().text (8, "t").key (4, 2).varint (6).raw ("123456"))) });
    // The outer field 7 claims three bytes, while the node inside it claims ten.
    cases.push_back ({ "node longer than its graph", Wire().key (7, 2).varint (3).raw (Wire().key (1, 2).varint (10).raw ("x").bytes) });

    for (const auto& c : cases)
        EXPECT_FALSE (read (c.bytes)) << c.what;

    // The most a varint may be: ten bytes with bit 63 in the tenth, as a skipped field.
    EXPECT_TRUE (read (model (good).key (3, 0).raw (std::string (9, '\xff') + '\x01')));
}

TEST (WireFormat, KnownFieldsOfAnotherWireTypeAreSkippedByTheirOwnType)
{
    // op_type as a varint, dims as fixed32, a tensor name as fixed64, a node as a varint:
    // each is skipped by its actual type.
    const auto tensor = Wire().key (1, 5).raw ("abcd").key (8, 1).raw ("12345678").text (8, "t").fixed32 (4, 1.0f);
    // op_type in field 4 sent as a varint, and a graph-level field 1 (node) sent as a varint;
    // neither may be read as its usual type.
    const auto graph = Wire().message (1, node ("Tanh").number (4, 7)).number (1, 3).message (5, tensor);

    OnnxGraph g;
    ASSERT_TRUE (read (model (graph), g));
    ASSERT_EQ (g.nodes.size(), 1u);
    EXPECT_EQ (g.nodes[0].opType, "Tanh");
    // The fixed32 bytes under tensor field 1 must not be taken as dims.
    EXPECT_TRUE (g.initializers.at ("t").dims.empty());
    EXPECT_EQ (g.initializers.at ("t").values, (std::vector<float> { 1.0f }));
}
