#version 460
#extension GL_GOOGLE_include_directive : require
#include "layer.glsl"

// Dense causal convolution of one time tile for 32 output channels, optionally over one split
// of the input channels. Workgroup x = split x timeTiles + tile, y = block of 32 output
// channels, z = stream. Invocation i computes output channel 32 y + (i mod 32) at the frames
// tile x TILE + (i div 32) + 8 j.
layout (local_size_x = 256) in;

layout (constant_id = 0) const int TILE = 32;
// Floats of shared memory the device grants a workgroup.
layout (constant_id = 1) const int SHARED_FLOATS = 8192;

const int WEIGHT_ROW = 65;
const int WEIGHT_FLOATS = 32 * WEIGHT_ROW;

shared float inputTile[SHARED_FLOATS - WEIGHT_FLOATS];
shared float weightBlock[WEIGHT_FLOATS];

void main()
{
    int stream = int (gl_WorkGroupID.z);
    int split = int (gl_WorkGroupID.x) / pc.timeTiles;
    int tile = int (gl_WorkGroupID.x) - split * pc.timeTiles;
    int taps = pc.kernelTaps;
    int window = TILE + taps - 1;
    int firstChannel = split * pc.chunk;
    int channels = min (pc.inChannels, firstChannel + pc.chunk) - firstChannel;
    int firstFrame = tile * TILE - (taps - 1);
    int lane = int (gl_LocalInvocationID.x);

    for (int i = lane; i < channels * window; i += 256)
    {
        int c = i / window;
        inputTile[i] = inputAt (stream, firstChannel + c, firstFrame + (i - c * window));
    }

    int local = lane & 31;
    int o = int (gl_WorkGroupID.y) * 32 + local;
    int row = lane >> 5;
    bool hasOutput = o < pc.outChannels;

    float acc[4] = float[4] (0.0, 0.0, 0.0, 0.0);
    if (split == 0 && hasOutput)
    {
        float bias = weightAt (stream, pc.biasOffset + o);
        for (int j = 0; j < TILE / 8; ++j)
            acc[j] = bias;
    }

    Floats weights = pc.table.p[pc.streams + stream];
    int pairs = channels * taps;
    int pairBase = pc.weightOffset + firstChannel * taps;
    int weightRow = pc.inChannels * taps;
    for (int first = 0; first < pairs; first += 64)
    {
        barrier();
        for (int i = lane; i < 32 * 64; i += 256)
        {
            int r = i >> 6;
            int p = i & 63;
            int oo = int (gl_WorkGroupID.y) * 32 + r;
            bool inside = oo < pc.outChannels && first + p < pairs;
            weightBlock[r * WEIGHT_ROW + p] = inside ? weights.v[pairBase + oo * weightRow + first + p] : 0.0;
        }
        barrier();
        int count = min (64, pairs - first);
        for (int q = 0; q < count; ++q)
        {
            int pair = first + q;
            int c = pair / taps;
            int k = pair - c * taps;
            float w = weightBlock[local * WEIGHT_ROW + q];
            int base = c * window + row + k;
            for (int j = 0; j < TILE / 8; ++j)
                acc[j] += w * inputTile[base + 8 * j];
        }
    }

    if (!hasOutput)
        return;
    for (int j = 0; j < TILE / 8; ++j)
    {
        int t = tile * TILE + row + 8 * j;
        if (t >= pc.frames)
            continue;
        if (pc.splits == 1)
            pc.dst.v[(stream * pc.outChannels + o) * pc.frames + t] = activate (activationKind(), o, pc.outChannels, acc[j]);
        else
            pc.split.v[((split * pc.streams + stream) * pc.outChannels + o) * pc.frames + t] = acc[j];
    }
}
