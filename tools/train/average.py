"""Averages the weights of several weight files of one rate family, fine-tuned from one start
with different loss weights, into one weight file. Fine-tunes from one start stay close enough
for their average to work as a model; it holds Limit's peaks more evenly across drum signals
than the fine-tunes it was made from.
    average.py --family RATE --out OUT.pcw IN.pcw IN.pcw [...]"""

import argparse
import sys

import torch

import network
import weights_file


def main():
    parser = argparse.ArgumentParser(description="Averages weight files of one rate family.")
    parser.add_argument("--family", type=int, required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("inputs", nargs="+")
    args = parser.parse_args()
    if len(args.inputs) < 2:
        parser.error("give two or more weight files")

    models = []
    for path in args.inputs:
        model = network.Network(torch.Generator().manual_seed(0), gate_sees_input=True)
        if weights_file.read(path, model) != args.family:
            parser.error("%s is not a weight file of the %d Hz family" % (path, args.family))
        models.append(model)
    average = models[0]
    with torch.no_grad():
        others = [dict(m.named_parameters()) for m in models[1:]]
        for name, parameter in average.named_parameters():
            parameter.add_(sum(o[name] for o in others)).div_(len(models))
    weights_file.quantise(average)
    weights_file.write(args.out, average, args.family)


if __name__ == "__main__":
    sys.exit(main())
