#version 460
#extension GL_GOOGLE_include_directive : require
#include "layer.glsl"

// Causal per-channel convolution with bias and activation: one invocation per output value;
// workgroup y = stream.
layout (local_size_x = 128) in;

void main()
{
    int stream = int (gl_WorkGroupID.y);
    int i = int (gl_GlobalInvocationID.x);
    if (i >= pc.inChannels * pc.frames)
        return;
    int c = i / pc.frames;
    int t = i - c * pc.frames;
    int taps = pc.kernelTaps;
    float acc = weightAt (stream, pc.biasOffset + c);
    for (int k = 0; k < taps; ++k)
        acc += weightAt (stream, pc.weightOffset + c * taps + k) * inputAt (stream, c, t - (taps - 1) + k);
    pc.dst.v[(stream * pc.outChannels + c) * pc.frames + t] = activate (activationKind(), c, pc.outChannels, acc);
}
