// The push block of the layer pipelines (tiled and depthwise convolution, split reduction,
// state capture and store) and how a layer reads its input.
#include "buffers.glsl"
#include "activation.glsl"

layout (push_constant, std430) uniform LayerBlock
{
    Floats srcA;
    Floats srcB;
    Floats upWeights;   // learned up-sampling weights of whichever source uses mode 2
    Pointers table;     // state-in, weights, state-out per stream
    Floats split;       // split partial sums, or the gathered next state
    Floats dst;
    int aChannels;
    int aFrames;
    int aStride;
    int bChannels;
    int bFrames;
    int bStride;
    int packed;         // bits 0-1 A mode, 2-5 A shift, 6-7 B mode, 8-11 B shift, 12-13 activation
    int inChannels;
    int outChannels;
    int kernelTaps;
    int frames;
    int stateOffset;
    int weightOffset;
    int biasOffset;
    int channelOffset;
    int chunk;
    int splits;
    int timeTiles;
    int streams;
    int reserved;
} pc;

int activationKind()
{
    return (pc.packed >> 12) & 3;
}

float weightAt (int stream, int index)
{
    return pc.table.p[pc.streams + stream].v[index];
}

// The state value of input channel c at frame tau < 0 (the last kernel - 1 frames of the
// previous block, oldest first).
float stateAt (int stream, int c, int tau)
{
    int history = pc.kernelTaps - 1;
    return pc.table.p[stream].v[pc.stateOffset + c * history + history + tau];
}

// Input channel c at frame 0 <= tau < frames: channels of A from channelOffset on, then B,
// each read at its own rate (direct, nearest or learned up-sampling).
float sourceAt (int stream, int c, int tau)
{
    int fromA = pc.aChannels - pc.channelOffset;
    if (c < fromA)
    {
        int ch = pc.channelOffset + c;
        int mode = pc.packed & 3;
        int shift = (pc.packed >> 2) & 15;
        int row = stream * pc.aStride + ch * pc.aFrames;
        if (mode == 0)
            return pc.srcA.v[row + tau];
        float x = pc.srcA.v[row + (tau >> shift)];
        if (mode == 2)
            x *= pc.upWeights.v[(ch << shift) + (tau & ((1 << shift) - 1))];
        return x;
    }
    int ch = c - fromA;
    int mode = (pc.packed >> 6) & 3;
    int shift = (pc.packed >> 8) & 15;
    int row = stream * pc.bStride + ch * pc.bFrames;
    if (mode == 0)
        return pc.srcB.v[row + tau];
    float x = pc.srcB.v[row + (tau >> shift)];
    if (mode == 2)
        x *= pc.upWeights.v[(ch << shift) + (tau & ((1 << shift) - 1))];
    return x;
}

// The resolved input: state before frame 0, zero at or beyond the layer's frames.
float inputAt (int stream, int c, int tau)
{
    if (tau < 0)
        return stateAt (stream, c, tau);
    if (tau >= pc.frames)
        return 0.0;
    return sourceAt (stream, c, tau);
}
