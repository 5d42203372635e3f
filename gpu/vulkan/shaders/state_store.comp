#version 460
#extension GL_GOOGLE_include_directive : require
#include "layer.glsl"

// Copies the gathered state of a layer into the stream's state-out slot.
layout (local_size_x = 128) in;

void main()
{
    int stream = int (gl_WorkGroupID.y);
    int count = pc.inChannels * (pc.kernelTaps - 1);
    int i = int (gl_GlobalInvocationID.x);
    if (i >= count)
        return;
    pc.table.p[2 * pc.streams + stream].v[pc.stateOffset + i] = pc.split.v[stream * count + i];
}
