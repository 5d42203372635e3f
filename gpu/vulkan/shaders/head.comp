#version 460
#extension GL_GOOGLE_include_directive : require
#include "buffers.glsl"

// The output head: one-channel pointwise projection with bias, no activation. One invocation
// per output frame; workgroup y = stream.
layout (local_size_x = 128) in;

layout (push_constant, std430) uniform HeadBlock
{
    Floats src;
    Floats fixedBase;
    Floats dst;
    int channels;
    int frames;
    int weightOffset;
    int biasOffset;
} pc;

void main()
{
    int stream = int (gl_WorkGroupID.y);
    int t = int (gl_GlobalInvocationID.x);
    if (t >= pc.frames)
        return;
    float y = pc.fixedBase.v[pc.biasOffset];
    for (int c = 0; c < pc.channels; ++c)
        y += pc.fixedBase.v[pc.weightOffset + c] * pc.src.v[(stream * pc.channels + c) * pc.frames + t];
    pc.dst.v[stream * pc.frames + t] = y;
}
