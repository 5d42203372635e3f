#version 460
#extension GL_GOOGLE_include_directive : require
#include "buffers.glsl"

// Proves that a dispatch runs at all: writes 1.0 to the first float of the addressed buffer.
layout (local_size_x = 1) in;

layout (push_constant, std430) uniform ProbeBlock
{
    Floats target;
} pc;

void main()
{
    pc.target.v[0] = 1.0;
}
