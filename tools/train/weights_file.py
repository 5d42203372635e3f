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
