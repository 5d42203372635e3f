"""The committed form of a trained network: one little-endian file per rate family that
tools/modelgen turns into the model pair at build time.

  "PCW2", u32 sample rate
  u32 J, u32 hidden features, u32 f0..f3
  u8 kernel size of each of the 14 slots, u8 activation of each of the 14 slots
  f32 hidden weights [hidden, 2] and biases [hidden]
  u32 layer tensor count, then per tensor: u32 n, f16 coefficients [4 + hidden, n]
      (rows for the features 1, m, r, m r, then the hidden features)
  u32 fixed tensor count, then per tensor: u32 n, f32 values [n]

The older "PCW1" files hold one u32 kernel for all slots after the hidden feature count (and
no per-slot kernels); they are still read. A slot whose file kernel is shorter than the
network's gets zero taps in front (the oldest frames), so it computes what it computed before.
Files are written as "PCW2" only.
"""

import struct

import numpy as np
import torch

from network import ACTIVATIONS, DOWN, HIDDEN, IN_CHANNELS, J, OUT_CHANNELS, SLOTS


def quantise(model):
    """Rounds the layer coefficients to float16, as the file stores them."""
    with torch.no_grad():
        for c in model.coefficients:
            c.copy_(c.half().float())


def _header(data, path, model_kernels):
    """(file kernels per slot, offset of the hidden weights) of a weight file's bytes, for a
    network with `model_kernels`."""
    magic = data[:4]
    if magic == b"PCW1":
        j, hidden, kernel = struct.unpack_from("<III", data, 8)
        factors = list(struct.unpack_from("<4I", data, 20))
        kernels = [kernel] * len(SLOTS)
        activations = list(data[36:50])
        at = 50
    elif magic == b"PCW2":
        j, hidden = struct.unpack_from("<II", data, 8)
        factors = list(struct.unpack_from("<4I", data, 16))
        kernels = list(data[32:46])
        activations = list(data[46:60])
        at = 60
    else:
        raise ValueError("%s is not a weight file" % path)
    if [j, hidden] + factors != [J, HIDDEN] + DOWN or activations != ACTIVATIONS:
        raise ValueError("%s holds another shape of network" % path)
    if any(k < 1 or k > mine for k, mine in zip(kernels, model_kernels)):
        raise ValueError("%s has kernels %s, which do not fit %s" % (path, kernels, model_kernels))
    return kernels, at


def read(path, model):
    """Loads a committed weight file into `model` (to start a training from it); returns the
    sample rate of the family it was written for."""
    with open(path, "rb") as f:
        data = f.read()
    kernels, at = _header(data, path, model.kernels)

    def floats(count, kind="<f4"):
        nonlocal at
        size = np.dtype(kind).itemsize * count
        if at + size > len(data):
            raise ValueError("%s is cut short" % path)
        values = np.frombuffer(data, dtype=kind, count=count, offset=at).astype(np.float32)
        at += size
        return torch.from_numpy(values.copy())

    def count():
        nonlocal at
        if at + 4 > len(data):
            raise ValueError("%s is cut short" % path)
        value = struct.unpack_from("<I", data, at)[0]
        at += 4
        return value

    with torch.no_grad():
        model.hidden_w.copy_(floats(2 * HIDDEN).view(HIDDEN, 2))
        model.hidden_b.copy_(floats(HIDDEN))
        if count() != len(model.coefficients):
            raise ValueError("%s has another number of layer tensors" % path)
        for i, c in enumerate(model.coefficients):
            slot, is_bias = divmod(i, 2)
            shape = (OUT_CHANNELS[slot],) if is_bias else (OUT_CHANNELS[slot], IN_CHANNELS[slot], kernels[slot])
            n = count()
            if n != int(np.prod(shape)):
                raise ValueError("%s: layer tensor %d has %d values, not %d" % (path, i, n, int(np.prod(shape))))
            values = floats(c.shape[0] * n, "<f2").view(c.shape[0], *shape)
            if not is_bias and kernels[slot] < model.kernels[slot]:
                values = torch.nn.functional.pad(values, (model.kernels[slot] - kernels[slot], 0))
            c.copy_(values.reshape(c.shape))
        if count() != len(model.fixed):
            raise ValueError("%s has another number of fixed tensors" % path)
        for t in model.fixed:
            n = count()
            if n != t.numel():
                raise ValueError("%s: a fixed tensor has %d values, not %d" % (path, n, t.numel()))
            t.copy_(floats(n).view(t.shape))
    if at != len(data):
        raise ValueError("%s has more than its tensors" % path)
    return struct.unpack_from("<I", data, 4)[0]


def write(path, model, rate):
    with open(path, "wb") as f:
        f.write(b"PCW2")
        f.write(struct.pack("<I", rate))
        f.write(struct.pack("<II", J, HIDDEN))
        f.write(struct.pack("<4I", *DOWN))
        f.write(bytes(model.kernels))
        f.write(bytes(ACTIVATIONS))
        f.write(model.hidden_w.detach().numpy().astype("<f4").tobytes())
        f.write(model.hidden_b.detach().numpy().astype("<f4").tobytes())
        f.write(struct.pack("<I", len(model.coefficients)))
        for i in range(len(model.coefficients)):
            c = model.effective_coefficients(i).detach().numpy()
            f.write(struct.pack("<I", c.shape[1]))
            f.write(c.astype("<f2").tobytes())
        f.write(struct.pack("<I", len(model.fixed)))
        for t in model.fixed:
            v = t.detach().numpy().ravel()
            f.write(struct.pack("<I", v.size))
            f.write(v.astype("<f4").tobytes())
