"""Trains the shipped models: for each rate family, the hypernetwork and effect network learn
the reference compressor/limiter (tools/reference) on audio made by signals.py, and the
result is written to tools/train/weights/<rate>.pcw. Run through tools/train/retrain."""

import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import torch

import network
import signals
import weights_file

FAMILIES = [44100, 48000, 88200, 96000]
SEGMENT = 49152            # samples per segment made (a multiple of 256)
GROUP = 8                  # segments that share one conditioning; one group is one batch
TRAIN_GROUPS = 160
HELD_OUT_GROUPS = 16
# crops from inside a segment: the network's memory is refilled first (whole blocks)
WARM_UP = -(-network.memory_samples() // network.BLOCK) * network.BLOCK
CROP = WARM_UP + 8192      # samples of a segment per training step (a multiple of 256)
PSI_OPEN = 6.0             # gate value counted as "no reduction" (-0.02 dB)
LOGIT_WEIGHT = 10.0
DEPTH_WEIGHT = 1.0 / 6.0   # extra weight per dB of the reference's reduction (the loud end)
OVER_WEIGHT = 3.0          # Limit: weight of samples the network lets through above the reference
TRANSPARENT_WEIGHT = 4.0   # weight of every sample at Reduction 0
# (both can be set per run: the later fine-tunes lower the first and raise the second)
PEAK_WEIGHT = 1.0          # Limit: squared dB above the ceiling, averaged over the loud samples
WORST_PEAK_WEIGHT = 0.0    # Limit: squared dB above the ceiling of the worst WORST_PEAKS samples
WORST_PEAKS = 16           # of each segment, outside the first millisecond of a hit
WORST_PEAK_SKIP_MS = 1.0   # "the first millisecond", counted from the fall of the reference's gain
RELEASE_WEIGHT = 1.0       # gains below the reference's while the reference releases
WORST_TRANSPARENT_WEIGHT = 0.0  # Reduction 0: squared dB of the deepest WORST_PEAKS reductions
RIPPLE_WEIGHT = 0.0        # squared gain error less its mean over RIPPLE_MS (a gain that follows
RIPPLE_MS = 10.0           # the waveform of a low tone distorts it)
# (the last six can be set per run too)


def ceiling_db(reduction):
    """Limit's ceiling (its threshold, tools/reference/CompressorCurves.h) for Reduction 0..1."""
    return 1.0 + reduction * (-24.0 - 1.0)


class Weights:
    """The loss weights of one run."""
    def __init__(self, over=OVER_WEIGHT, transparent=TRANSPARENT_WEIGHT, peak=PEAK_WEIGHT, worst_peak=WORST_PEAK_WEIGHT,
                 release=RELEASE_WEIGHT, worst_transparent=WORST_TRANSPARENT_WEIGHT, worst_peak_skip_ms=WORST_PEAK_SKIP_MS,
                 ripple=RIPPLE_WEIGHT):
        self.over, self.transparent, self.peak, self.worst_peak = over, transparent, peak, worst_peak
        self.release, self.worst_transparent = release, worst_transparent
        self.worst_peak_skip_ms = worst_peak_skip_ms
        self.ripple = ripple


def earlier(target_db, rate, ms=1.0):
    """The reference's gain ms milliseconds earlier (the first value before the start)."""
    d = max(1, int(rate * ms / 1000))
    return torch.cat([target_db[:, :1].expand(-1, d), target_db[:, :-d]], dim=1)


def loss_of(psi, target_db, conditioning, audio, rate, weights=Weights()):
    """Weighted mean squared gain error in dB, plus the squared error of the gate value against
    the gain's logit, which keeps a gradient where the gate is wide open (its sigmoid flat) but
    should close. The weights lean on deep reductions (the static curve's loud end), in Limit on
    samples that pass above the ceiling, and on Reduction 0 (which must stay transparent). In
    Limit, output samples above the ceiling are also penalised directly, averaged over the
    input samples above it, so a few drum peaks weigh as much as a long tone; the worst of them
    can be weighed once more on their own, leaving out the first millisecond (or
    worst_peak_skip_ms) after the reference's gain fell (a hit's onset, which the network cannot
    catch at once; the reference's gain falls during a hit's rise, so a millisecond from that
    fall reaches past the hit's first millisecond, and a shorter window weighs those peaks too).
    Gains that stay below the reference's while it releases can weigh more (a held reduction
    catches drum tails but slows the release), and so can the deepest reductions at Reduction 0.
    The error's fast part (the error less its mean over the last RIPPLE_MS) can weigh on its own:
    the reference's gain is smooth on a steady tone, and a gain that ripples with the waveform
    of a low tone distorts it. Returns the loss and the mean |gain error| in dB."""
    gain_db = network.Network.gain_db_of_psi(psi)
    error = gain_db - target_db
    peak = torch.zeros(())
    if float(conditioning[0]) >= 0.5:
        level_db = 20.0 * torch.log10(audio.abs() + 1e-6)
        ceiling = ceiling_db(float(conditioning[1]))
        loud = (level_db > ceiling).sum().clamp(min=1)
        over = torch.relu(level_db + gain_db - ceiling)
        peak = weights.peak * (over ** 2).sum() / loud
        if weights.worst_peak > 0:
            settled = (earlier(target_db, rate, weights.worst_peak_skip_ms) - target_db) < 3.0
            worst = torch.topk(over * settled, WORST_PEAKS, dim=-1).values
            peak = peak + weights.worst_peak * (worst ** 2).mean()
    weight = 1.0 + DEPTH_WEIGHT * (-target_db).clamp(min=0.0)
    if float(conditioning[0]) >= 0.5:
        weight = torch.where(error > 0, weights.over * weight, weight)
    if weights.release != 1.0:
        releasing = (target_db - earlier(target_db, rate)) > 0.5
        weight = torch.where(releasing & (error < 0), weights.release * weight, weight)
    target = 10.0 ** (target_db / 20.0)
    logit = torch.log(target / (1.0 - target).clamp(min=1e-6)).clamp(max=PSI_OPEN)
    open_gate = logit >= PSI_OPEN
    psi_error = torch.where(open_gate, torch.relu(PSI_OPEN - psi), psi - logit)
    loss = (weight * error ** 2).mean() / weight.mean() + LOGIT_WEIGHT * (psi_error ** 2).mean() + peak
    if weights.ripple > 0:
        window = max(1, int(rate * RIPPLE_MS / 1000))
        padded = torch.nn.functional.pad(error.unsqueeze(1), (window - 1, 0), mode="replicate")
        mean = torch.nn.functional.avg_pool1d(padded, window, stride=1).squeeze(1)
        loss = loss + weights.ripple * ((error - mean) ** 2).mean()
    # A batch shares one conditioning, so Reduction 0 weighs its whole loss (a weight on its
    # samples alone would cancel in the normalisation above).
    if float(conditioning[1]) == 0.0:
        if weights.worst_transparent > 0:
            worst = torch.topk(torch.relu(-gain_db), WORST_PEAKS, dim=-1).values
            loss = loss + weights.worst_transparent * (worst ** 2).mean()
        loss = weights.transparent * loss
    return loss, error.abs().mean()


def conditionings(count, rng):
    """Comp and Limit in turn; Reduction uniform, with the ends drawn more often."""
    mode = (np.arange(count) % 2).astype(np.float32)
    reduction = rng.uniform(0, 1, count).astype(np.float32)
    ends = rng.random(count)
    reduction[ends < 0.08] = 0.0
    reduction[ends > 0.92] = 1.0
    return np.stack([mode, reduction], axis=1)


def reference_gains(tool, rate, audio, cond):
    with tempfile.TemporaryDirectory() as folder:
        source, target = os.path.join(folder, "in.f32"), os.path.join(folder, "out.f32")
        n = audio.shape[1]
        records = np.concatenate([cond, np.full((len(audio), 1), n, np.float32), audio], axis=1)
        records.astype("<f4").tofile(source)
        subprocess.run([tool, "--rate", str(rate), source, target], check=True)
        return np.fromfile(target, dtype="<f4").reshape(audio.shape)


def dataset(tool, rate, groups, seed, clips, drum_rich=False, limit_only=False):
    """Segments [groups, GROUP, SEGMENT], conditionings [groups, 2], reference gains in dB.
    drum_rich: the drum-rich mix of signals.make_segments, in Limit's groups only if limit_only."""
    cond = conditionings(groups, np.random.default_rng(seed + 7))
    rich_groups = cond[:, 0] >= 0.5 if limit_only else None
    audio, _ = signals.make_segments(groups * GROUP, SEGMENT, rate, seed, clips, drum_rich, rich_groups)
    gains = reference_gains(tool, rate, audio, np.repeat(cond, GROUP, axis=0))
    shape = (groups, GROUP, SEGMENT)
    return torch.from_numpy(audio.reshape(shape)), torch.from_numpy(cond), torch.from_numpy(gains.reshape(shape))


def gain_errors(model, data):
    """|gain error| in dB per mode over whole segments, where the input is not zero."""
    audio, cond, gains = data
    errors = {0: [], 1: []}
    with torch.no_grad():
        for group in range(len(audio)):
            g = model.gain_db(audio[group], cond[group])
            live = audio[group].abs() > 1e-5
            errors[int(cond[group, 0])].append((g - gains[group])[live].abs().numpy())
    return {mode: np.concatenate(e) for mode, e in errors.items()}


def train(model, data, steps, lr, rate, weights, any_phase=False):
    """Fits the model to the data; the crops are drawn from a generator seeded by the rate.
    any_phase: a crop starts at any sample rather than on the network's block grid, so each
    hit in the data falls at many positions within the network's blocks."""
    audio, cond, gains = data
    generator = torch.Generator().manual_seed(rate)
    parameters = [p for p in model.parameters() if p.requires_grad]
    optimiser = torch.optim.Adam(parameters, lr=lr)
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimiser, max_lr=lr, total_steps=steps, pct_start=0.1)
    started = time.time()
    running = None
    blocks = (SEGMENT - CROP) // network.BLOCK
    for step in range(steps):
        group = int(torch.randint(0, len(audio), (1,), generator=generator))
        if any_phase:
            start = int(torch.randint(0, SEGMENT - CROP + 1, (1,), generator=generator))
        else:
            start = int(torch.randint(0, blocks + 1, (1,), generator=generator)) * network.BLOCK
        scored = 0 if start == 0 else WARM_UP
        x = audio[group, :, start:start + CROP]
        target = gains[group, :, start + scored:start + CROP]
        loss, gain_error = loss_of(model.psi(x, cond[group], CROP - scored), target, cond[group], x[:, scored:],
                                   rate, weights)
        optimiser.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(parameters, 0.5)
        optimiser.step()
        schedule.step()
        running = gain_error.item() if running is None else 0.98 * running + 0.02 * gain_error.item()
        if step % 250 == 0 or step == steps - 1:
            print("  step %5d  mean gain error %.3f dB  %.0f s" % (step, running, time.time() - started), flush=True)


def main():
    parser = argparse.ArgumentParser(description="Trains the model of one rate family.")
    parser.add_argument("--reference-tool", required=True, help="path of the built pellucida-reference")
    parser.add_argument("--family", type=int, required=True, choices=FAMILIES)
    parser.add_argument("--out", required=True, help="folder of the committed weight files")
    parser.add_argument("--work", required=True, help="folder for checkpoints and figures")
    parser.add_argument("--start-from", type=int, choices=FAMILIES, help="family whose checkpoint starts the training")
    parser.add_argument("--start-weights", help="weight file (.pcw) that starts the training")
    parser.add_argument("--steps", type=int, default=4000)
    parser.add_argument("--lr", type=float, default=1.5e-3)
    parser.add_argument("--over-weight", type=float, default=OVER_WEIGHT, help="Limit: weight of gains above the reference's")
    parser.add_argument("--transparent-weight", type=float, default=TRANSPARENT_WEIGHT, help="weight of Reduction 0")
    parser.add_argument("--peak-weight", type=float, default=PEAK_WEIGHT, help="Limit: weight of output peaks above the ceiling")
    parser.add_argument("--worst-peak-weight", type=float, default=WORST_PEAK_WEIGHT,
                        help="Limit: weight of the worst peaks above the ceiling after a hit's first millisecond")
    parser.add_argument("--worst-peak-skip-ms", type=float, default=WORST_PEAK_SKIP_MS,
                        help="Limit: the worst peaks leave out this long after the reference's gain fell by 3 dB")
    parser.add_argument("--release-weight", type=float, default=RELEASE_WEIGHT,
                        help="weight of gains below the reference's while it releases")
    parser.add_argument("--worst-transparent-weight", type=float, default=WORST_TRANSPARENT_WEIGHT,
                        help="Reduction 0: weight of the deepest reductions")
    parser.add_argument("--ripple-weight", type=float, default=RIPPLE_WEIGHT,
                        help="weight of the gain error's fast part (its ripple on low tones)")
    parser.add_argument("--gate-sees-input", action="store_true",
                        help="train the last gate's path from the input samples too")
    parser.add_argument("--drum-rich", action="store_true",
                        help="two more drum segments and a stepped tone in every eight, drums louder")
    parser.add_argument("--drum-rich-in-limit-only", action="store_true",
                        help="the drum-rich audio in Limit's batches only (Comp's keep the usual mix)")
    parser.add_argument("--any-phase", action="store_true",
                        help="crops start at any sample, not only on the network's block grid")
    args = parser.parse_args()

    # One thread: the network's tensors are small, and several families train side by side.
    torch.set_num_threads(1)
    torch.manual_seed(args.family)
    os.makedirs(args.out, exist_ok=True)
    os.makedirs(args.work, exist_ok=True)
    began = time.time()
    rate = args.family

    data = dataset(args.reference_tool, rate, TRAIN_GROUPS, 1000 + rate, signals.speak_all(signals.TRAIN_SENTENCES, 11),
                   args.drum_rich, args.drum_rich_in_limit_only)
    held_out = dataset(args.reference_tool, rate, HELD_OUT_GROUPS, 5000 + rate,
                       signals.speak_all(signals.HELD_OUT_SENTENCES, 12), args.drum_rich, args.drum_rich_in_limit_only)
    print("%d Hz: audio and reference gains made in %.0f s" % (rate, time.time() - began), flush=True)

    model = network.Network(torch.Generator().manual_seed(rate), args.gate_sees_input)
    if args.start_from:
        model.load_state_dict(torch.load(os.path.join(args.work, "%d.pt" % args.start_from)))
    if args.start_weights:
        weights_file.read(args.start_weights, model)
    errors = gain_errors(model, held_out)
    print("%d Hz: held-out gain error before: Comp median %.2f, 95th %.2f; Limit median %.2f, 95th %.2f dB" % (
        rate, np.median(errors[0]), np.percentile(errors[0], 95), np.median(errors[1]), np.percentile(errors[1], 95)), flush=True)
    weights = Weights(args.over_weight, args.transparent_weight, args.peak_weight, args.worst_peak_weight,
                      args.release_weight, args.worst_transparent_weight, args.worst_peak_skip_ms, args.ripple_weight)
    train(model, data, args.steps, args.lr, rate, weights, args.any_phase)
    weights_file.quantise(model)
    torch.save(model.state_dict(), os.path.join(args.work, "%d.pt" % rate))
    weights_file.write(os.path.join(args.out, "%d.pcw" % rate), model, rate)

    errors = gain_errors(model, held_out)
    with open(os.path.join(args.work, "%d.txt" % rate), "w") as report:
        for mode, name in ((0, "Comp"), (1, "Limit")):
            line = "%d Hz %-5s held-out gain error: median %.2f dB, 95th percentile %.2f dB" % (
                rate, name, np.median(errors[mode]), np.percentile(errors[mode], 95))
            print(line, flush=True)
            report.write(line + "\n")
    print("%d Hz: done in %.1f minutes" % (rate, (time.time() - began) / 60), flush=True)


if __name__ == "__main__":
    sys.exit(main())
