/*
 * Decodes ONNX ModelProto bytes in protocol-buffer wire format into an OnnxGraph holding nodes,
 * graph inputs with their shapes, and float tensors keyed by name. readModelProto enters the graph
 * field, readGraph dispatches to node, initializer and input readers, and these descend into
 * attributes, tensors and shape dimensions. Each nested reader is handed its own WireReader
 * limited to the message's payload, so it cannot read past the end of its parent message. Fields
 * not recognised are skipped by wire type. Any malformed key, varint or length makes the whole
 * read return false. A Constant node's tensor attribute is also filed as an initializer under the
 * node's first output.
 */
#include "gpu/model/OnnxGraph.h"

#include "gpu/ModelFormat.h"

#include <cstring>
#include <utility>

namespace Pellucida::gpu
{
namespace
{
// The low three bits of every key; readKey rejects the group types 3 and 4 along with 6 and 7.
enum WireType : uint32_t
{
    wireVarint = 0,
    wireFixed64 = 1,
    wireLength = 2,
    wireFixed32 = 5
};

/** Element types of TensorProto that the reader turns into floats. */
constexpr uint64_t floatElements = 1;
// INT64 data is converted to float value by value, so integers beyond 2^24 lose precision.
constexpr uint64_t int64Elements = 7;

/** Largest field number protocol buffers allow. */
constexpr uint64_t maxFieldNumber = (uint64_t (1) << 29) - 1;

/** Reads one message: a window of bytes that nothing reads past. */
class WireReader
{
public:
    // Readers are passed and copied by value, so advancing a sub-reader never moves its parent.
    WireReader (const uint8_t* data, std::size_t size) : position (data), remaining (size) {}

    bool atEnd() const noexcept { return remaining == 0; }

    // Base-128 little-endian: 7 payload bits per byte, and a set top bit means more follow. The
    // bytes 0x96 0x01 give 0x16 | 1 << 7 = 150; at most ten bytes cover 64 bits.
    bool readVarint (uint64_t& value) noexcept
    {
        value = 0;
        for (int i = 0; i < 10; ++i)
        {
            if (remaining == 0)
                return false;
            const uint8_t byte = *position++;
            --remaining;

            // The tenth byte holds bit 63 alone: anything above 1 would not fit.
            if (i == 9 && byte > 1)
                return false;

            value |= uint64_t (byte & 0x7f) << (7 * i);
            if ((byte & 0x80) == 0)
                return true;
        }
        // Ten bytes that all carry the continuation bit are malformed.
        return false;
    }

    bool readKey (uint64_t& field, uint32_t& wireType) noexcept
    {
        uint64_t key = 0;
        if (! readVarint (key))
            return false;
        // The key is field << 3 | wire type: 0x3A = 58 gives field 7, type 2, the graph field of a
        // ModelProto.
        field = key >> 3;
        wireType = uint32_t (key & 7);
        if (field == 0 || field > maxFieldNumber)
            return false;
        return wireType == wireVarint || wireType == wireFixed64 || wireType == wireLength || wireType == wireFixed32;
    }

    /** A length-delimited payload; its length is checked against the bytes left first. */
    bool readLength (WireReader& payload) noexcept
    {
        uint64_t length = 0;
        if (! readVarint (length) || length > remaining)
            return false;
        // The payload points into the same buffer, so nothing is copied; the parent jumps past it
        // afterwards.
        payload = WireReader (position, (std::size_t) length);
        position += length;
        remaining -= (std::size_t) length;
        return true;
    }

    bool readString (std::string& text)
    {
        WireReader payload (nullptr, 0);
        if (! readLength (payload))
            return false;
        // The bytes are copied as they stand, with no UTF-8 check.
        text.assign (reinterpret_cast<const char*> (payload.position), payload.remaining);
        return true;
    }

    bool readFixed32 (uint32_t& value) noexcept
    {
        if (remaining < 4)
            return false;
        // Assembled byte by byte, so the result is little-endian whatever the host's byte order.
        value = uint32_t (position[0]) | uint32_t (position[1]) << 8 | uint32_t (position[2]) << 16 | uint32_t (position[3]) << 24;
        position += 4;
        remaining -= 4;
        return true;
    }

    bool skip (uint32_t wireType) noexcept
    {
        switch (wireType)
        {
            case wireVarint: { uint64_t ignored; return readVarint (ignored); }
            case wireFixed64: return skipBytes (8);
            case wireFixed32: return skipBytes (4);
            // Even a skipped length-delimited field has its length checked against the bytes left.
            case wireLength: { WireReader ignored (nullptr, 0); return readLength (ignored); }
            default: return false;
        }
    }

    const uint8_t* data() const noexcept { return position; }
    std::size_t size() const noexcept { return remaining; }

private:
    bool skipBytes (std::size_t count) noexcept
    {
        if (count > remaining)
            return false;
        position += count;
        remaining -= count;
        return true;
    }

    const uint8_t* position;
    std::size_t remaining;
};

/** A repeated varint field, packed (length-delimited) or one value at a time. */
bool readVarints (WireReader& reader, uint32_t wireType, std::vector<int64_t>& values)
{
    uint64_t value = 0;
    if (wireType == wireVarint)
    {
        if (! reader.readVarint (value))
            return false;
        // Negative int64 values arrive as ten-byte varints in two's complement, so this cast turns
        // 0xFFFFFFFFFFFFFFFF back into -1.
        values.push_back ((int64_t) value);
        return true;
    }

    WireReader packed (nullptr, 0);
    if (! reader.readLength (packed))
        return false;
    while (! packed.atEnd())
    {
        // A run that ends inside a varint fails here.
        if (! packed.readVarint (value))
            return false;
        values.push_back ((int64_t) value);
    }
    return true;
}

float floatFromBits (uint32_t bits) noexcept
{
    float value;
    // Copying the bits through memcpy reinterprets them as an IEEE-754 float without breaking
    // aliasing rules.
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

bool readTensor (WireReader reader, OnnxTensor& tensor, std::string* name)
{
    // TensorProto fields: 1 dims, 2 data_type, 4 float_data, 8 name, 9 raw_data. The type defaults
    // to float when data_type is absent. Repeated dims and float_data entries append.
    uint64_t elementType = floatElements;
    while (! reader.atEnd())
    {
        uint64_t field = 0;
        uint32_t type = 0;
        if (! reader.readKey (field, type))
            return false;

        if (field == 1 && (type == wireVarint || type == wireLength))
        {
            if (! readVarints (reader, type, tensor.dims))
                return false;
        }
        else if (field == 2 && type == wireVarint)
        {
            if (! reader.readVarint (elementType))
                return false;
        }
        else if (field == 4 && type == wireFixed32)
        {
            uint32_t bits = 0;
            if (! reader.readFixed32 (bits))
                return false;
            tensor.values.push_back (floatFromBits (bits));
        }
        else if (field == 4 && type == wireLength)
        {
            WireReader packed (nullptr, 0);
            // A packed float_data run must hold whole 4-byte floats.
            if (! reader.readLength (packed) || packed.size() % 4 != 0)
                return false;
            uint32_t bits = 0;
            while (packed.readFixed32 (bits))
                tensor.values.push_back (floatFromBits (bits));
        }
        else if (field == 8 && type == wireLength)
        {
            std::string text;
            if (! reader.readString (text))
                return false;
            if (name != nullptr)
                *name = std::move (text);
        }
        else if (field == 9 && type == wireLength)
        {
            WireReader raw (nullptr, 0);
            if (! reader.readLength (raw))
                return false;
            const auto* p = raw.data();
            const auto n = raw.size();
            // raw_data is read with the data type seen so far in the message. For float data,
            // resize then overwrite leaves exactly the raw floats, and trailing bytes short of 4
            // are dropped.
            if (elementType == floatElements)
            {
                tensor.values.resize (n / 4);
                for (std::size_t i = 0; i < n / 4; ++i)
                    tensor.values[i] = floatFromBits (uint32_t (p[4 * i]) | uint32_t (p[4 * i + 1]) << 8
                                                      | uint32_t (p[4 * i + 2]) << 16 | uint32_t (p[4 * i + 3]) << 24);
            }
            else if (elementType == int64Elements)
            {
                // Each 8-byte group is built from its highest byte down, so the little-endian
                // bytes 02 00 00 00 00 00 00 00 become 2.0f. Raw data of other element types adds
                // no values.
                for (std::size_t i = 0; i + 8 <= n; i += 8)
                {
                    uint64_t bits = 0;
                    for (int b = 7; b >= 0; --b)
                        bits = (bits << 8) | p[i + (std::size_t) b];
                    tensor.values.push_back (float ((int64_t) bits));
                }
            }
        }
        else if (! reader.skip (type))
        {
            return false;
        }
    }
    return true;
}

bool readAttribute (WireReader reader, OnnxNode& node, OnnxTensor& constant)
{
    // AttributeProto fields: 1 name, 3 i, 5 t, 8 ints. Values are stored only after the whole
    // message is read, because the name may come after the value.
    std::string name;
    bool hasInt = false;
    int64_t intValue = 0;
    std::vector<int64_t> ints;

    while (! reader.atEnd())
    {
        uint64_t field = 0;
        uint32_t type = 0;
        if (! reader.readKey (field, type))
            return false;

        if (field == 1 && type == wireLength)
        {
            if (! reader.readString (name))
                return false;
        }
        else if (field == 3 && type == wireVarint)
        {
            uint64_t value = 0;
            if (! reader.readVarint (value))
                return false;
            intValue = (int64_t) value;
            hasInt = true;
        }
        else if (field == 8 && (type == wireVarint || type == wireLength))
        {
            if (! readVarints (reader, type, ints))
                return false;
        }
        else if (field == 5 && type == wireLength)
        {
            WireReader payload (nullptr, 0);
            // Reset so that a second tensor attribute does not append to the first one's dims and
            // values.
            constant = {};
            if (! reader.readLength (payload) || ! readTensor (payload, constant, nullptr))
                return false;
        }
        else if (! reader.skip (type))
        {
            return false;
        }
    }

    // A later attribute with the same name replaces an earlier one in the node's maps.
    if (hasInt)
        node.intAttributes[name] = intValue;
    if (! ints.empty())
        node.intListAttributes[name] = std::move (ints);
    return true;
}

bool readNode (WireReader reader, OnnxGraph& graph)
{
    // NodeProto fields: 1 input, 2 output, 3 name, 4 op_type, 5 attribute. `constant` collects the
    // last tensor attribute across all attributes.
    OnnxNode node;
    OnnxTensor constant;

    while (! reader.atEnd())
    {
        uint64_t field = 0;
        uint32_t type = 0;
        if (! reader.readKey (field, type))
            return false;

        if (type == wireLength && (field == 1 || field == 2 || field == 3 || field == 4))
        {
            std::string text;
            if (! reader.readString (text))
                return false;
            if (field == 1)
                node.inputs.push_back (std::move (text));
            else if (field == 2)
                node.outputs.push_back (std::move (text));
            else if (field == 3)
                node.name = std::move (text);
            else
                node.opType = std::move (text);
        }
        else if (field == 5 && type == wireLength)
        {
            WireReader payload (nullptr, 0);
            if (! reader.readLength (payload) || ! readAttribute (payload, node, constant))
                return false;
        }
        else if (! reader.skip (type))
        {
            return false;
        }
    }

    // Filing the Constant's tensor lets findInitializer treat it like a stored initializer; it
    // replaces any earlier entry of that name. The node itself is still kept.
    if (node.opType == format::constantOpType && ! node.outputs.empty()
        && (! constant.dims.empty() || ! constant.values.empty()))
        graph.initializers[node.outputs.front()] = std::move (constant);

    graph.nodes.push_back (std::move (node));
    return true;
}

bool readDimension (WireReader reader, std::vector<int64_t>& dims)
{
    // Stays -1 when the dimension has no dim_value (field 1), for example a symbolic one. One
    // entry is pushed per dim, so the rank is preserved.
    int64_t value = -1;
    while (! reader.atEnd())
    {
        uint64_t field = 0;
        uint32_t type = 0;
        if (! reader.readKey (field, type))
            return false;
        if (field == 1 && type == wireVarint)
        {
            uint64_t v = 0;
            if (! reader.readVarint (v))
                return false;
            value = (int64_t) v;
        }
        else if (! reader.skip (type))
        {
            return false;
        }
    }
    dims.push_back (value);
    return true;
}

/** Walks one level of the path ValueInfoProto.type -> TypeProto.tensor_type ->
    Tensor.shape -> TensorShapeProto.dim, calling `inner` for every occurrence of `wanted`. */
template <typename Inner>
bool readNested (WireReader reader, uint64_t wanted, Inner&& inner)
{
    // Fields other than `wanted` are skipped; a false return from `inner` aborts the whole walk.
    while (! reader.atEnd())
    {
        uint64_t field = 0;
        uint32_t type = 0;
        if (! reader.readKey (field, type))
            return false;
        if (field == wanted && type == wireLength)
        {
            WireReader payload (nullptr, 0);
            if (! reader.readLength (payload) || ! inner (payload))
                return false;
        }
        else if (! reader.skip (type))
        {
            return false;
        }
    }
    return true;
}

bool readInput (WireReader reader, OnnxGraph& graph)
{
    // ValueInfoProto fields: 1 name, 2 type. Shape dims append in order of appearance.
    OnnxInput input;
    while (! reader.atEnd())
    {
        uint64_t field = 0;
        uint32_t type = 0;
        if (! reader.readKey (field, type))
            return false;

        if (field == 1 && type == wireLength)
        {
            if (! reader.readString (input.name))
                return false;
        }
        else if (field == 2 && type == wireLength)
        {
            WireReader typeProto (nullptr, 0);
            if (! reader.readLength (typeProto))
                return false;
            auto& dims = input.dims;
            // Descends TypeProto field 1 (tensor_type), then its field 2 (shape), then each field
            // 1 (dim).
            const bool ok = readNested (typeProto, 1, [&dims] (WireReader tensorType) {
                return readNested (tensorType, 2, [&dims] (WireReader shape) {
                    return readNested (shape, 1, [&dims] (WireReader dim) { return readDimension (dim, dims); });
                });
            });
            if (! ok)
                return false;
        }
        else if (! reader.skip (type))
        {
            return false;
        }
    }
    graph.inputs.push_back (std::move (input));
    return true;
}

bool readGraph (WireReader reader, OnnxGraph& graph)
{
    while (! reader.atEnd())
    {
        uint64_t field = 0;
        uint32_t type = 0;
        if (! reader.readKey (field, type))
            return false;

        WireReader payload (nullptr, 0);
        // GraphProto fields: 1 node, 5 initializer, 11 input; every other field is skipped.
        if (type == wireLength && (field == 1 || field == 5 || field == 11))
        {
            if (! reader.readLength (payload))
                return false;
            if (field == 1 && ! readNode (payload, graph))
                return false;
            if (field == 11 && ! readInput (payload, graph))
                return false;
            if (field == 5)
            {
                OnnxTensor tensor;
                std::string name;
                if (! readTensor (payload, tensor, &name))
                    return false;
                // An initializer without a name cannot be looked up and is dropped; a repeated
                // name replaces the earlier tensor.
                if (! name.empty())
                    graph.initializers[name] = std::move (tensor);
            }
        }
        else if (! reader.skip (type))
        {
            return false;
        }
    }
    return true;
}
} // namespace

const OnnxTensor* OnnxGraph::findInitializer (const std::string& name) const
{
    const auto it = initializers.find (name);
    // Returns null when no initializer or Constant output has this name.
    return it == initializers.end() ? nullptr : &it->second;
}

const OnnxInput* OnnxGraph::findInput (const std::string& name) const
{
    // Linear search; the first input with a matching name wins.
    for (const auto& input : inputs)
        if (input.name == name)
            return &input;
    return nullptr;
}

bool readModelProto (const uint8_t* bytes, std::size_t size, OnnxGraph& graph)
{
    // Cleared first, so a repeated call never mixes two models. A failed call leaves whatever was
    // decoded before the error.
    graph = {};
    if (bytes == nullptr && size > 0)
        return false;

    WireReader reader (bytes, size);
    while (! reader.atEnd())
    {
        uint64_t field = 0;
        uint32_t type = 0;
        if (! reader.readKey (field, type))
            return false;

        if (field == 7 && type == wireLength)
        {
            WireReader payload (nullptr, 0);
            if (! reader.readLength (payload) || ! readGraph (payload, graph))
                return false;
        }
        else if (! reader.skip (type))
        {
            return false;
        }
    }
    // Bytes that decode cleanly but contain no node still fail, and so do empty bytes.
    return ! graph.nodes.empty();
}
} // namespace Pellucida::gpu
