#version 460
#extension GL_GOOGLE_include_directive : require
#include "layer.glsl"

// Adds the partial sums of a split convolution in split order and applies the activation:
// one invocation per output value; workgroup y = stream.
layout (local_size_x = 128) in;

void main()
{
    int stream = int (gl_WorkGroupID.y);
    int i = int (gl_GlobalInvocationID.x);
    if (i >= pc.outChannels * pc.frames)
        return;
    int o = i / pc.frames;
    int t = i - o * pc.frames;
    float sum = 0.0;
    for (int s = 0; s < pc.splits; ++s)
        sum += pc.split.v[((s * pc.streams + stream) * pc.outChannels + o) * pc.frames + t];
    pc.dst.v[(stream * pc.outChannels + o) * pc.frames + t] = activate (activationKind(), o, pc.outChannels, sum);
}
