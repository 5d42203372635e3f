#version 460
#extension GL_GOOGLE_include_directive : require
#include "gate.glsl"

// First half of the attention gate: the projection of 8 hidden units over 32 frames per
// workgroup (x = frame block, y = block of 8 hidden units, z = stream), leaky by 0.1, weighted
// by w3 and summed over the 8 units.
layout (local_size_x = 256) in;

shared float contributions[256];

void main()
{
    int stream = int (gl_WorkGroupID.z);
    int lane = int (gl_LocalInvocationID.x);
    int t = int (gl_WorkGroupID.x) * 32 + (lane & 31);
    int h = int (gl_WorkGroupID.y) * 8 + (lane >> 5);
    float value = 0.0;
    if (t < pc.frames && h < pc.hidden)
    {
        float a = pc.fixedBase.v[pc.b1 + h] + pc.fixedBase.v[pc.b2 + h];
        int base = stream * pc.channels * pc.frames + t;
        for (int c = 0; c < pc.channels; ++c)
        {
            int at = base + c * pc.frames;
            a += pc.fixedBase.v[pc.w1 + h * pc.channels + c] * pc.g.v[at]
               + pc.fixedBase.v[pc.w2 + h * pc.channels + c] * pc.x.v[at];
        }
        float r = a > 0.0 ? a : 0.1 * a;
        value = pc.fixedBase.v[pc.w3 + h] * r;
    }
    contributions[lane] = value;
    barrier();
    if (lane < 32 && t < pc.frames)
    {
        float sum = 0.0;
        for (int m = 0; m < 8; ++m)
            sum += contributions[lane + 32 * m];
        pc.partial.v[(stream * pc.groups + int (gl_WorkGroupID.y)) * pc.frames + t] = sum;
    }
}
