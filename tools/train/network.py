"""The effect network and its hypernetwork in PyTorch, computing exactly what the generated
ONNX models compute (tools/modelgen), for training on whole signals at once.

Shape (the one the generator writes for the shipped models): J = 4, factors 4, 4, 4, 4
(block multiple 256), output layer OC present, no separable slots. Kernel sizes per slot
(KERNELS): 33 on C5 and OC, which run once per 256 samples, so that the network remembers
about 17 k samples (the release of a musical compressor), 3 on all other slots. C1, U2 and
UC2 have no activation, all other slots tanh on half their channels and SiLU on the rest.

The audio path is fixed: C1's channel 0 copies the input, the last attention gate (att2)
multiplies it by sigmoid(psi), UC2 copies that channel and the head picks it. The output is
therefore input x sigmoid(psi), psi computed by the rest of the network from the signal's
recent past; training fits 20 log10 sigmoid(psi) to the reference compressor's gain in dB.
The last gate's psi sees the decoder; its path from C1 (the input samples, per sample) starts
at zero and is trained only when asked (gate_sees_input), as the drum-rich fine-tunes do.

Hypernetwork: each layer tensor is phi(mode, reduction) @ coefficients, with the features
phi = [1, m, r, m r, tanh(hidden_w @ [m, r] + hidden_b)] (4 + HIDDEN values).
"""

import math

import torch
import torch.nn.functional as F

SLOTS = ["C1", "C2", "C3", "C4", "C5", "OC", "U5", "UC5", "U4", "UC4", "U3", "UC3", "U2", "UC2"]
J = 4
DOWN = [4, 4, 4, 4]
FACTORS = DOWN + DOWN[::-1]          # f0..f7: the decoder mirrors the encoder
KERNELS = [3, 3, 3, 3, 33, 33, 3, 3, 3, 3, 3, 3, 3, 3]   # per slot, in SLOTS order
HIDDEN = 4
FEATURES = 4 + HIDDEN
BLOCK = DOWN[0] * DOWN[1] * DOWN[2] * DOWN[3]

# the step in samples of each slot's frames: encoder 1, 4, 16, 64, 256; OC 256; decoder back up
SLOT_STEPS = [1, 4, 16, 64, 256, 256, 64, 64, 16, 16, 4, 4, 1, 1]


def memory_samples():
    """How many past samples the gain of a sample depends on at most: every slot on the path to
    the last gate adds its kernel's extent (UC2 comes after the gate), and a 256-sample frame
    reaches back to the start of its block."""
    return sum((k - 1) * step for k, step in zip(KERNELS[:13], SLOT_STEPS[:13])) + BLOCK - 1


# samples before the ones asked for that the decoder runs on, so that its kernels see their real
# inputs (its slots' extent: 2 x 64 + 2 x 64 + 2 x 16 x 2 + 2 x 4 x 2 + 2 = 338, in whole blocks)
DECODER_MARGIN = 2 * BLOCK

TANH, SPLIT, NONE = 0, 1, 2
ACTIVATIONS = [NONE] + [SPLIT] * 11 + [NONE, NONE]

# input and output channels per slot in multiples of J (0: the audio channel)
_CHANNELS = [(0, 1), (1, 2), (2, 4), (4, 8), (8, 16), (1, 1), (16, 8), (16, 8), (8, 4), (8, 4),
             (4, 2), (4, 2), (2, 1), (2, 1)]
IN_CHANNELS = [1 if i == 0 else i * J for i, _ in _CHANNELS]
OUT_CHANNELS = [o * J for _, o in _CHANNELS]

GATE_CHANNELS = [8 * J, 4 * J, 2 * J, J]  # att5, att4, att3, att2
# fixed tensors in the generator's order: down1, down2, up4, up2, the six tensors of each
# gate level, head weight, head bias
FIXED_SHAPES = [(J, 1, FACTORS[0]), (4 * J, 1, FACTORS[2]), (8 * J, 1, FACTORS[5]), (2 * J, 1, FACTORS[7])]
for _c in GATE_CHANNELS:
    FIXED_SHAPES += [(_c // 2, _c, 1), (_c // 2,), (_c // 2, _c, 1), (_c // 2,), (1, _c // 2, 1), (1,)]
FIXED_SHAPES += [(1, J, 1), (1,)]
GATE_BASE = 4
W1, B1, W2, B2, W3, B3 = range(6)


def layer_shapes(kernels=None):
    """(name, shape) of every layer tensor, in the hypernetwork's output order."""
    kernels = kernels or KERNELS
    shapes = []
    for s, name in enumerate(SLOTS):
        shapes.append((name + "_k", (OUT_CHANNELS[s], IN_CHANNELS[s], kernels[s])))
        shapes.append((name + "_b", (OUT_CHANNELS[s],)))
    return shapes


def _activation(y, kind):
    if kind == TANH:
        return torch.tanh(y)
    if kind == SPLIT:
        half = y.shape[1] // 2
        return torch.cat([torch.tanh(y[:, :half]), F.silu(y[:, half:])], dim=1)
    return y


class Network(torch.nn.Module):
    def __init__(self, generator, gate_sees_input=False):
        super().__init__()
        self.kernels = list(KERNELS)
        self.hidden_w = torch.nn.Parameter(torch.randn(HIDDEN, 2, generator=generator) * 2.0)
        self.hidden_b = torch.nn.Parameter(torch.randn(HIDDEN, generator=generator))

        self.coefficients = torch.nn.ParameterList()
        masks, fixed = [], []
        for name, shape in layer_shapes():
            n = math.prod(shape)
            is_bias = len(shape) == 1
            fan_in = 1 if is_bias else shape[1] * shape[2]
            scale = 0.05 if is_bias else math.sqrt(3.0 / fan_in)
            c = (torch.rand(FEATURES, n, generator=generator) * 2 - 1) * scale
            c[1:] *= 0.5
            mask = torch.ones(FEATURES, n)
            value = torch.zeros(FEATURES, n)
            if name == "C1_k":
                # channel 0 copies the newest sample; channels 1..3 start as the same at
                # 1, 10 and 100 times the level, to reach the activations across 40 dB
                k = KERNELS[0]
                w = c.view(FEATURES, 4, 1, k)
                w[:, 1:] *= 0.1
                for ch, gain in enumerate([1.0, 1.0, 10.0, 100.0]):
                    w[0, ch, 0, k - 1] += gain
                m = mask.view(FEATURES, 4, 1, k)
                m[:, 0] = 0.0
                value.view(FEATURES, 4, 1, k)[0, 0, 0, k - 1] = 1.0
            if name == "C1_b":
                mask.view(FEATURES, 4)[:, 0] = 0.0
            if name in ("UC2_k", "UC2_b"):
                mask.zero_()
                if name == "UC2_k":
                    k = KERNELS[13]
                    value.view(FEATURES, J, 2 * J, k)[0, 0, 0, k - 1] = 1.0
            self.coefficients.append(torch.nn.Parameter(c))
            masks.append(mask)
            fixed.append(value)
        self.masks = masks
        self.fixed_values = fixed

        self.fixed = torch.nn.ParameterList()
        fixed_masks = []
        for index, shape in enumerate(FIXED_SHAPES):
            t = torch.zeros(shape)
            trainable = True
            if index < 2:
                t.fill_(1.0 / shape[2])
            elif index < 4:
                t.fill_(1.0)
            elif index < 28:
                level, part = divmod(index - GATE_BASE, 6)
                c = GATE_CHANNELS[level]
                if part in (W1, W2):
                    t = (torch.rand(shape, generator=generator) * 2 - 1) * math.sqrt(3.0 / c)
                elif part == W3:
                    t = (torch.rand(shape, generator=generator) * 2 - 1) * math.sqrt(3.0 / (c // 2))
                elif part == B3:
                    t.fill_(2.0 if level < 3 else 4.0)
                if level == 3 and part in (W2, B2):
                    t.zero_()      # the last gate starts looking at the decoder only
                    trainable = gate_sees_input
            else:
                trainable = False  # the head picks channel 0
                if index == 28:
                    t[0, 0, 0] = 1.0
            self.fixed.append(torch.nn.Parameter(t, requires_grad=trainable))
            fixed_masks.append(trainable)
        self.fixed_trainable = fixed_masks

    # -- hypernetwork ----------------------------------------------------------------------

    def features(self, conditioning):
        """conditioning [B, 2] {mode, reduction} -> phi [B, FEATURES]"""
        m, r = conditioning[:, :1], conditioning[:, 1:2]
        hidden = torch.tanh(conditioning @ self.hidden_w.t() + self.hidden_b)
        return torch.cat([torch.ones_like(m), m, r, m * r, hidden], dim=1)

    def effective_coefficients(self, i):
        return self.coefficients[i] * self.masks[i] + self.fixed_values[i] * (1 - self.masks[i])

    def layer_tensors(self, conditioning):
        """The hypernetwork's outputs for one conditioning [2]: one tensor per layer tensor."""
        phi = self.features(conditioning.view(1, 2))
        return [(phi @ self.effective_coefficients(i)).view(*shape)
                for i, (_, shape) in enumerate(layer_shapes(self.kernels))]

    # -- effect network --------------------------------------------------------------------

    @staticmethod
    def _conv(x, weight, bias):
        """Causal convolution: x [B, C, T], weight [O, C, K], the newest tap last. (Products per
        tap or over unfolded taps: much faster on the CPU than a library convolution for these
        few channels.)"""
        k, t = weight.shape[-1], x.shape[-1]
        padded = F.pad(x, (k - 1, 0))
        if x.shape[1] == 1:
            y = sum(weight[:, :, i].view(1, -1, 1) * padded[..., i:i + t] for i in range(k))
        elif k <= 4:
            y = sum(torch.matmul(weight[:, :, i], padded[..., i:i + t]) for i in range(k))
        else:
            y = torch.einsum("bctk,ock->bot", padded.unfold(-1, k, 1), weight)
        return y + bias.view(-1, 1)

    @staticmethod
    def _pointwise(x, weight, bias=None):
        """1 x 1 convolution: x [B, C, T], weight [O, C, 1]."""
        y = torch.matmul(weight[:, :, 0], x)
        return y if bias is None else y + bias.view(-1, 1)

    def _slot(self, s, x, tensors):
        y = self._conv(x, tensors[2 * s], tensors[2 * s + 1])
        return _activation(y, ACTIVATIONS[s])

    def _gate_psi(self, level, g, x):
        t = [self.fixed[GATE_BASE + 6 * level + p] for p in range(6)]
        a = self._pointwise(g, t[W1], t[B1]) + self._pointwise(x, t[W2], t[B2])
        return self._pointwise(F.leaky_relu(a, 0.1), t[W3], t[B3])

    def _gate(self, level, g, x):
        return x * torch.sigmoid(self._gate_psi(level, g, x))

    def _learned_down(self, index, x, factor):
        """Per channel: each group of `factor` samples weighed by the channel's taps and summed."""
        b, c, t = x.shape
        return (x.view(b, c, t // factor, factor) * self.fixed[index].view(1, c, 1, factor)).sum(-1)

    def _learned_up(self, index, x, factor):
        b, c, t = x.shape
        w = self.fixed[index].view(1, c, 1, factor)
        return (x.unsqueeze(-1) * w).reshape(b, c, t * factor)

    def psi(self, audio, conditioning, last=None):
        """audio [B, T] (T a multiple of 256), one conditioning [2] for all -> psi [B, T], or of
        the last `last` samples only (a multiple of 256): the decoder then runs on those and a
        margin of DECODER_MARGIN samples before them, which covers its kernels' extent, instead
        of on the whole signal (the encoder runs on all of it: the memory)."""
        w = self.layer_tensors(conditioning)
        f = FACTORS
        c1 = self._slot(0, audio.unsqueeze(1), w)
        c2 = self._slot(1, self._learned_down(0, c1, f[0]), w)
        c3 = self._slot(2, F.avg_pool1d(c2, f[1]), w)
        c4 = self._slot(3, self._learned_down(1, c3, f[2]), w)
        c5 = self._slot(4, F.avg_pool1d(c4, f[3]), w)
        oc = self._slot(5, c5[:, 15 * J:], w)
        bottom = torch.cat([c5[:, :15 * J], oc], dim=1)
        span = audio.shape[-1] if last is None else min(audio.shape[-1], last + DECODER_MARGIN)

        def tail(x, step):
            return x[..., x.shape[-1] - span // step:]

        c1, c2, c3, c4, bottom = tail(c1, 1), tail(c2, 4), tail(c3, 16), tail(c4, 64), tail(bottom, 256)
        u5 = self._slot(6, bottom.repeat_interleave(f[4], dim=-1), w)
        uc5 = self._slot(7, torch.cat([self._gate(0, u5, c4), u5], dim=1), w)
        u4 = self._slot(8, self._learned_up(2, uc5, f[5]), w)
        uc4 = self._slot(9, torch.cat([self._gate(1, u4, c3), u4], dim=1), w)
        u3 = self._slot(10, uc4.repeat_interleave(f[6], dim=-1), w)
        uc3 = self._slot(11, torch.cat([self._gate(2, u3, c2), u3], dim=1), w)
        u2 = self._slot(12, self._learned_up(3, uc3, f[7]), w)
        psi = self._gate_psi(3, u2, c1)[:, 0]
        return psi if last is None else psi[:, -last:]

    @staticmethod
    def gain_db_of_psi(psi):
        return -F.softplus(-psi) * (20.0 / math.log(10.0))

    def gain_db(self, audio, conditioning):
        """The gain the network applies to each sample, in dB."""
        return -F.softplus(-self.psi(audio, conditioning)) * (20.0 / math.log(10.0))
