#version 460
#extension GL_GOOGLE_include_directive : require
#include "gate.glsl"

// Second half of the attention gate: the skip tensor times the sigmoid of the summed
// projection. One invocation per output value; workgroup y = stream.
layout (local_size_x = 128) in;

void main()
{
    int stream = int (gl_WorkGroupID.y);
    int i = int (gl_GlobalInvocationID.x);
    if (i >= pc.channels * pc.frames)
        return;
    int c = i / pc.frames;
    int t = i - c * pc.frames;
    float psi = pc.fixedBase.v[pc.b3];
    for (int group = 0; group < pc.groups; ++group)
        psi += pc.partial.v[(stream * pc.groups + group) * pc.frames + t];
    int at = (stream * pc.channels + c) * pc.frames + t;
    pc.dst.v[at] = pc.x.v[at] * (1.0 / (1.0 + exp (-psi)));
}
