#version 460
#extension GL_GOOGLE_include_directive : require
#include "layer.glsl"

// Gathers the last kernel - 1 input frames of every input channel (older state when the block
// is shorter) into the scratch: one invocation per state float; workgroup y = stream.
layout (local_size_x = 128) in;

void main()
{
    int stream = int (gl_WorkGroupID.y);
    int history = pc.kernelTaps - 1;
    int count = pc.inChannels * history;
    int i = int (gl_GlobalInvocationID.x);
    if (history <= 0 || i >= count)
        return;
    int c = i / history;
    int j = i - c * history;
    pc.split.v[stream * count + i] = inputAt (stream, c, pc.frames - history + j);
}
