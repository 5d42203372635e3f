// Device memory as the shaders see it: every tensor, weight set and state buffer is reached
// through a 64-bit buffer device address; there are no descriptor sets.
#extension GL_EXT_buffer_reference : require

layout (buffer_reference, std430, buffer_reference_align = 4) buffer Floats
{
    float v[];
};

// The per-pass pointer table: per stream of the pass its state-in slot, then per stream its
// weight set, then per stream its state-out slot.
layout (buffer_reference, std430, buffer_reference_align = 8) buffer Pointers
{
    Floats p[];
};
