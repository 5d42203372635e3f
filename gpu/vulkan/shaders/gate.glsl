// The push block of the two attention-gate pipelines.
#include "buffers.glsl"

layout (push_constant, std430) uniform GateBlock
{
    Floats g;           // decoder tensor
    Floats x;           // skip tensor
    Floats fixedBase;   // the model's fixed tensors
    Floats dst;
    Floats partial;     // one partial sum per 8 hidden units and frame
    int channels;
    int hidden;
    int frames;
    int w1;
    int b1;
    int w2;
    int b2;
    int w3;
    int b3;
    int streams;
    int groups;         // ceil (hidden / 8)
} pc;
