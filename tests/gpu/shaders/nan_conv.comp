#version 460
#extension GL_GOOGLE_include_directive : require
#include "layer.glsl"

// A broken tiled convolution for the tests: writes NaN wherever the real one writes a value.
layout (local_size_x = 256) in;

layout (constant_id = 0) const int TILE = 32;
layout (constant_id = 1) const int SHARED_FLOATS = 8192;

void main()
{
    int stream = int (gl_WorkGroupID.z);
    int split = int (gl_WorkGroupID.x) / pc.timeTiles;
    int tile = int (gl_WorkGroupID.x) - split * pc.timeTiles;
    int lane = int (gl_LocalInvocationID.x);
    int o = int (gl_WorkGroupID.y) * 32 + (lane & 31);
    if (o >= pc.outChannels)
        return;
    float nan = uintBitsToFloat (0x7FC00000u);
    for (int j = 0; j < TILE / 8; ++j)
    {
        int t = tile * TILE + (lane >> 5) + 8 * j;
        if (t >= pc.frames)
            continue;
        if (pc.splits == 1)
            pc.dst.v[(stream * pc.outChannels + o) * pc.frames + t] = nan;
        else
            pc.split.v[((split * pc.streams + stream) * pc.outChannels + o) * pc.frames + t] = nan;
    }
}
