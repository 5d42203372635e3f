"""The committed form of a trained network: one little-endian file per rate family that
tools/modelgen turns into the model pair at build time.

  "PCW1", u32 sample rate
  u32 J, u32 hidden features, u32 kernel, u32 f0..f3, u8 activation of each of the 14 slots
  f32 hidden weights [hidden, 2] and biases [hidden]
  u32 layer tensor count, then per tensor: u32 n, f16 coefficients [4 + hidden, n]
      (rows for the features 1, m, r, m r, then the hidden features)
  u32 fixed tensor count, then per tensor: u32 n, f32 values [n]
"""

import struct

import numpy as np
import torch

from network import ACTIVATIONS, DOWN, HIDDEN, J, KERNEL


def quantise(model):
    """Rounds the layer coefficients to float16, as the file stores them."""
    with torch.no_grad():
        for c in model.coefficients:
            c.copy_(c.half().float())


def read(path, model):
    """Loads a committed weight file into `model` (to start a training from it); returns the
    sample rate of the family it was written for."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"PCW1":
        raise ValueError("%s is not a weight file" % path)
    at = 8
    shape = struct.unpack_from("<III4I", data, at)
    if list(shape) != [J, HIDDEN, KERNEL] + DOWN or list(data[at + 28:at + 42]) != ACTIVATIONS:
        raise ValueError("%s holds another shape of network" % path)
    at += 42

    def floats(count, kind="<f4"):
        nonlocal at
        size = np.dtype(kind).itemsize * count
        values = np.frombuffer(data, dtype=kind, count=count, offset=at).astype(np.float32)
        at += size
        return torch.from_numpy(values.copy())

    def count():
        nonlocal at
        value = struct.unpack_from("<I", data, at)[0]
        at += 4
        return value

    with torch.no_grad():
        model.hidden_w.copy_(floats(2 * HIDDEN).view(HIDDEN, 2))
        model.hidden_b.copy_(floats(HIDDEN))
        if count() != len(model.coefficients):
            raise ValueError("%s has another number of layer tensors" % path)
        for c in model.coefficients:
            n = count()
            c.copy_(floats(c.shape[0] * n, "<f2").view(c.shape[0], n))
        if count() != len(model.fixed):
            raise ValueError("%s has another number of fixed tensors" % path)
        for t in model.fixed:
            n = count()
            t.copy_(floats(n).view(t.shape))
    return struct.unpack_from("<I", data, 4)[0]


def write(path, model, rate):
    with open(path, "wb") as f:
        f.write(b"PCW1")
        f.write(struct.pack("<I", rate))
        f.write(struct.pack("<III", J, HIDDEN, KERNEL))
        f.write(struct.pack("<4I", *DOWN))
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
