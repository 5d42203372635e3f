// Activation kinds of a convolution: 0 tanh, 1 tanh on the first floor (out / 2) output
// channels and SiLU on the rest, any other value none.

// Odd Taylor coefficients of tanh near zero (-1/3, 2/15, -17/315, 62/2835, -1382/155925).
#ifndef TANH_C1
#define TANH_C1 -0.333333343
#endif
#ifndef TANH_C2
#define TANH_C2 0.13333334
#endif
#ifndef TANH_C3
#define TANH_C3 -0.0539682545
#endif
#ifndef TANH_C4
#define TANH_C4 0.0218694885
#endif
#ifndef TANH_C5
#define TANH_C5 -0.00886323551
#endif

float tanhOf (float x)
{
    float a = abs (x);
    if (a < 0.25)
    {
        float x2 = x * x;
        return x * (1.0 + x2 * (TANH_C1 + x2 * (TANH_C2 + x2 * (TANH_C3 + x2 * (TANH_C4 + x2 * TANH_C5)))));
    }
    if (a > 10.0)
        return x < 0.0 ? -1.0 : 1.0;
    float e = exp (-2.0 * a);
    float t = (1.0 - e) / (1.0 + e);
    return x < 0.0 ? -t : t;
}

float activate (int kind, int channel, int channels, float v)
{
    if (kind == 0)
        return tanhOf (v);
    if (kind == 1)
        return channel < channels / 2 ? tanhOf (v) : v / (1.0 + exp (-v));
    return v;
}
