#version 460
#extension GL_GOOGLE_include_directive : require
#include "buffers.glsl"

// Reduces every channel by the level factor over non-overlapping windows: learned weights per
// channel and phase, or the average. One invocation per output value; workgroup y = stream.
layout (local_size_x = 128) in;

layout (push_constant, std430) uniform DownBlock
{
    Floats src;
    Floats weights;
    Floats dst;
    int channels;
    int inFrames;
    int factor;
    int learned;
    int streams;
} pc;

void main()
{
    int stream = int (gl_WorkGroupID.y);
    int outFrames = pc.inFrames / pc.factor;
    int i = int (gl_GlobalInvocationID.x);
    if (i >= pc.channels * outFrames)
        return;
    int c = i / outFrames;
    int t = i - c * outFrames;
    int from = (stream * pc.channels + c) * pc.inFrames + t * pc.factor;
    float sum = 0.0;
    if (pc.learned != 0)
    {
        for (int p = 0; p < pc.factor; ++p)
            sum += pc.weights.v[c * pc.factor + p] * pc.src.v[from + p];
    }
    else
    {
        for (int p = 0; p < pc.factor; ++p)
            sum += pc.src.v[from + p];
        sum *= 1.0 / float (pc.factor);
    }
    pc.dst.v[(stream * pc.channels + c) * outFrames + t] = sum;
}
