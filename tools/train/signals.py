"""The training audio, made here from fixed seeds: drum-like bursts, tones and chords with
envelopes (steady sines among them), noise with level steps, speech from espeak-ng and tones
whose level glides, each segment at a level between -40 and 0 dBFS (peak), one in eight at
0 dBFS."""

import os
import subprocess
import tempfile
import wave

import numpy as np

KINDS = ["drums", "tones", "noise", "speech", "ramp"]   # (and "tone steps" in drum-rich sets)

TRAIN_SENTENCES = [
    "The quick brown fox jumps over the lazy dog.",
    "Please turn the volume down before the chorus starts.",
    "A compressor keeps the loud parts from jumping out of the mix.",
    "Seven silver swans swam silently southward.",
    "We recorded the vocals twice and kept the second take.",
    "Can you hear the difference when the limiter is on?",
    "Thursday morning the studio opens at half past nine.",
    "Peter picked a peck of pickled peppers.",
    "The drummer counted four and the band came in together.",
    "Every sound has an attack, a body and a tail.",
    "Guten Morgen, wie geht es dir heute?",
    "Le chat dort sur le canapé depuis midi.",
]
HELD_OUT_SENTENCES = [
    "Nobody expected the bass player to sing the last verse.",
    "Keep the meter out of the red and the mix will breathe.",
    "Die Sonne scheint hell über dem ruhigen See.",
]
VOICES = ["en", "en-us", "en-gb-x-rp", "de", "fr"]


def _read_wav(path):
    with wave.open(path, "rb") as w:
        rate = w.getframerate()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float32) / 32768.0
        if w.getnchannels() > 1:
            data = data.reshape(-1, w.getnchannels()).mean(axis=1)
    return data, rate


def resample(x, source_rate, target_rate):
    """Band-limited resampling through the spectrum (fine for short clips)."""
    n = int(round(len(x) * target_rate / source_rate))
    spectrum = np.fft.rfft(x)
    keep = min(len(spectrum), n // 2 + 1)
    out = np.zeros(n // 2 + 1, dtype=np.complex128)
    out[:keep] = spectrum[:keep]
    return (np.fft.irfft(out, n) * (n / len(x))).astype(np.float32)


def speak_all(sentences, seed):
    """Each sentence spoken by espeak-ng with a voice, speed and pitch drawn from `seed`."""
    rng = np.random.default_rng(seed)
    clips = []
    with tempfile.TemporaryDirectory() as folder:
        for i, text in enumerate(sentences):
            path = os.path.join(folder, "s%d.wav" % i)
            voice = VOICES[i % len(VOICES)] if i >= 10 else VOICES[int(rng.integers(0, 3))]
            if text.startswith("Guten") or text.startswith("Die"):
                voice = "de"
            if text.startswith("Le "):
                voice = "fr"
            subprocess.run(["espeak-ng", "-v", voice, "-s", str(int(rng.integers(130, 200))),
                            "-p", str(int(rng.integers(20, 80))), "-w", path, text], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            clips.append(_read_wav(path))
    return clips


def _normalise(x, level_db):
    peak = np.max(np.abs(x))
    return x if peak <= 0 else x * (10 ** (level_db / 20) / peak)


def drums(rng, n, rate):
    out = np.zeros(n)
    t = np.arange(n) / rate
    position = int(rng.integers(0, int(0.05 * rate)))
    while position < n:
        kind = rng.integers(0, 3)
        length = n - position
        tt = t[:length]
        velocity = 10 ** (rng.uniform(-9, 0) / 20)
        if kind == 0:      # kick: falling pitch, long body
            f = 45 + 90 * np.exp(-tt / 0.03)
            hit = np.sin(2 * np.pi * np.cumsum(f) / rate) * np.exp(-tt / rng.uniform(0.06, 0.2))
        elif kind == 1:    # snare: noise and a tone
            hit = (rng.standard_normal(length) * 0.6 + np.sin(2 * np.pi * 190 * tt)) * np.exp(-tt / rng.uniform(0.03, 0.08))
        else:              # hat: bright noise, short
            noise = rng.standard_normal(length)
            hit = np.diff(noise, prepend=0.0) * np.exp(-tt / rng.uniform(0.005, 0.03))
        attack = np.minimum(1.0, tt / 0.0005)
        out[position:] += velocity * hit * attack
        position += int(rng.uniform(0.04, 0.3) * rate)
    return out


def tones(rng, n, rate):
    t = np.arange(n) / rate
    out = np.zeros(n)
    steady = rng.random() < 0.35
    notes = 1 if steady else int(rng.integers(1, 4))
    for _ in range(notes):
        start = 0 if steady else int(rng.integers(0, n // 2))
        base = np.exp(rng.uniform(np.log(50), np.log(3000)))
        partials = 1 if steady or rng.random() < 0.4 else int(rng.integers(2, 5))
        ratios = [1.0] if partials == 1 else [1.0] + list(rng.choice([1.25, 1.5, 2.0, 3.0, 1.2, 0.5], partials - 1))
        tt = t[: n - start]
        voice = sum(np.sin(2 * np.pi * base * r * tt + rng.uniform(0, 6.28)) / (k + 1) for k, r in enumerate(ratios))
        if steady:
            envelope = np.ones_like(tt)
        else:
            attack = rng.uniform(0.0005, 0.05)
            decay = rng.uniform(0.02, 0.3)
            sustain = rng.uniform(0.2, 1.0)
            release_at = rng.uniform(0.05, 0.6)
            envelope = np.minimum(tt / attack, 1.0)
            envelope *= sustain + (1 - sustain) * np.exp(-np.maximum(tt - attack, 0) / decay)
            envelope *= np.where(tt > release_at, np.exp(-(tt - release_at) / rng.uniform(0.01, 0.2)), 1.0)
        out[start:] += voice * envelope
    return out


def noise(rng, n, rate):
    x = rng.standard_normal(n)
    if rng.random() < 0.5:  # darker noise: first-order low pass through the spectrum
        frequencies = np.fft.rfftfreq(n, 1.0 / rate)
        corner = np.exp(rng.uniform(np.log(100), np.log(3000)))
        x = np.fft.irfft(np.fft.rfft(x) / (1 + 1j * frequencies / corner), n)
    x /= np.max(np.abs(x)) + 1e-9
    steps = int(rng.integers(1, 5))
    edges = np.sort(rng.integers(0, n, steps))
    gains = np.ones(n)
    for e in edges:
        gains[e:] = 10 ** (rng.uniform(-30, 0) / 20)
    return x * gains


def speech(rng, n, rate, clips):
    clip, clip_rate = clips[int(rng.integers(0, len(clips)))]
    x = resample(clip, clip_rate, rate)
    if len(x) < n:
        x = np.concatenate([x, np.zeros(n - len(x), dtype=np.float32)])
    start = int(rng.integers(0, len(x) - n + 1))
    return x[start:start + n]


def ramp(rng, n, rate):
    """A sine or a two-note chord whose level glides in dB over the segment (up to 40 dB),
    which covers the static curve at every level."""
    t = np.arange(n) / rate
    base = np.exp(rng.uniform(np.log(60), np.log(4000)))
    x = np.sin(2 * np.pi * base * t)
    if rng.random() < 0.3:
        x = x + 0.7 * np.sin(2 * np.pi * base * rng.choice([1.25, 1.5, 2.0]) * t + 1.0)
    span = rng.uniform(-40, 40)
    return x * 10 ** ((span * t / t[-1]) / 20)


def tone_steps(rng, n, rate):
    """A sine or a two-note chord whose level jumps up and down in steps of up to 30 dB."""
    t = np.arange(n) / rate
    base = np.exp(rng.uniform(np.log(60), np.log(4000)))
    x = np.sin(2 * np.pi * base * t + rng.uniform(0, 6.28))
    if rng.random() < 0.3:
        x = x + 0.7 * np.sin(2 * np.pi * base * rng.choice([1.25, 1.5, 2.0]) * t + 1.0)
    gains = np.ones(n)
    for e in np.sort(rng.integers(0, n, int(rng.integers(1, 5)))):
        gains[e:] = 10 ** (rng.uniform(-30, 0) / 20)
    return x * gains


def make_segments(count, n, rate, seed, clips, drum_rich=False, drum_rich_groups=None):
    """count segments of n samples: [count, n] float32 and the kind index of each. drum_rich
    makes the sixth and seventh of every eight segments drums too and the eighth a stepped
    tone, and every drum segment louder (peaks from -20 dBFS up), for fine-tunes on Limit's
    hold of drum peaks that keep its release. drum_rich_groups, when given, says for each group
    of eight segments whether it is drum-rich."""
    rng = np.random.default_rng(seed)
    out = np.zeros((count, n), dtype=np.float32)
    kinds = np.zeros(count, dtype=np.int64)
    for i in range(count):
        kind = i % len(KINDS)
        rich = drum_rich and (drum_rich_groups is None or drum_rich_groups[i // 8])
        if rich and i % 8 >= 5:
            kind = 0 if i % 8 < 7 else 5
        if kind == 0:
            x = drums(rng, n, rate)
        elif kind == 1:
            x = tones(rng, n, rate)
        elif kind == 2:
            x = noise(rng, n, rate)
        elif kind == 3:
            x = speech(rng, n, rate, clips)
        elif kind == 4:
            x = ramp(rng, n, rate)
        else:
            x = tone_steps(rng, n, rate)
        # about one segment in eight at full scale, where the reduction is deepest
        lowest = -20 if rich and kind == 0 else -40
        out[i] = _normalise(np.asarray(x, dtype=np.float64), min(0.0, rng.uniform(lowest, 6)))
        kinds[i] = kind
    return out, kinds
