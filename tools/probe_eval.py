#!/usr/bin/python3
"""Evaluates `qvsinfo --probe` on raw recordings whose layout is known.

Builds raw files of 1 to 64 channels from real recordings that Debian
packages ship or that Debian tools make (espeak-ng speech, the alsa-utils and
sound-theme-freedesktop sounds, colobot's music, the ECG that scipy ships)
and from synthetic physiological signals, in both sample formats, with and
without a partial last frame; adds white noise, constant and tiny files that
must give confidence none. Probes each file, prints one table row per file
and the hit rates, and removes each file once probed.

    tools/probe_eval.py [--probe "build/release/qvsinfo --probe --json"]
                        [--scratch DIR] [--markdown TABLE.md] [--seed N]

Needs numpy (python3-numpy); uses sox, espeak-ng and python3-scipy where
installed and says which sources it had to leave out.
"""

import argparse
import glob
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import wave

import numpy as np


# ---------------------------------------------------------------- sources

def read_wav(path):
    """The channels of a 16-bit WAV file as float arrays in -1..1."""
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            return []
        n = w.getnchannels()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(float) / 32768
    return [data[k::n] for k in range(n)]


def decoded(path, scratch):
    """Any sound file sox reads, as 16-bit WAV channels."""
    out = os.path.join(scratch, "decoded.wav")
    r = subprocess.run(["sox", path, "-b", "16", "-e", "signed-integer", out],
                       capture_output=True)
    if r.returncode != 0:
        return []
    channels = read_wav(out)
    os.unlink(out)
    return channels


def speech_sources(scratch, notes):
    """espeak-ng speaking several texts in several voices, and the alsa-utils
    test announcements."""
    found = []
    if shutil.which("espeak-ng"):
        texts = [
            "The quick brown fox jumps over the lazy dog while the recorder keeps running.",
            "Channel four carries the left ventricle lead; channel five the respiration belt.",
            "Sixteen bit samples, frame after frame, with nothing in the file to say how many.",
            "Please state your name, the date, and the sampling frequency of this session.",
        ]
        voices = ["en", "en-us", "de", "fr", "es", "en+f3", "it", "nl"]
        for i, voice in enumerate(voices):
            out = os.path.join(scratch, "speech.wav")
            text = texts[i % len(texts)] + " " + texts[(i + 1) % len(texts)]
            r = subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "-w", out, text],
                               capture_output=True)
            if r.returncode == 0:
                found += [("speech", c) for c in read_wav(out)]
                os.unlink(out)
    else:
        notes.append("espeak-ng missing: no synthetic speech")
    for path in sorted(glob.glob("/usr/share/sounds/alsa/*.wav")):
        if "Noise" in path:
            continue
        found += [("speech", c) for c in read_wav(path)]
    if not found:
        notes.append("no speech at all")
    return found


def music_sources(scratch, notes, rng):
    """colobot's music (stereo, kept as pairs) and the freedesktop sounds,
    decoded by sox; and sox's own plucked-string chords."""
    stereo, mono = [], []
    if not shutil.which("sox"):
        notes.append("sox missing: no decoded music")
        return stereo, mono
    tracks = sorted(glob.glob("/usr/share/games/colobot/music/*.ogg"))
    if not tracks:
        notes.append("colobot-common-sounds missing: no real music")
    for path in tracks[:12]:
        channels = decoded(path, scratch)
        if len(channels) == 2:
            # 20 s from the middle is plenty and keeps memory small.
            mid = len(channels[0]) // 2
            stereo.append([c[mid: mid + 20 * 44100] for c in channels])
    for path in sorted(glob.glob("/usr/share/sounds/freedesktop/stereo/*.oga")):
        mono += [("music", c) for c in decoded(path, scratch)]
    notes_list = ["C4", "E4", "G4", "A3", "D4", "F4", "B3", "C5"]
    for i in range(4):
        out = os.path.join(scratch, "pluck.wav")
        chord = [n for n in rng.choice(notes_list, 3, replace=False)]
        args = ["sox", "-n", "-r", "44100", "-b", "16", out, "synth", "6"]
        for n in chord:
            args += ["pluck", n]
        args += ["delay", "0", "0.7", "1.3", "remix", "-", "fade", "0", "6", "3", "norm", "-3"]
        if subprocess.run(args, capture_output=True).returncode == 0:
            mono += [("music", c) for c in read_wav(out)]
            os.unlink(out)
    return stereo, mono


def ecg_source(notes):
    """The five-minute ECG (360 Hz, mV) that scipy ships."""
    path = "/usr/lib/python3/dist-packages/scipy/misc/ecg.dat"
    try:
        import scipy.misc  # noqa: F401  (only to find its folder)
        path = os.path.join(os.path.dirname(scipy.misc.__file__), "ecg.dat")
    except Exception:
        pass
    if not os.path.exists(path):
        notes.append("scipy's ecg.dat missing: no real ECG")
        return None
    with open(path, "rb") as f:
        raw = f.read()
    # Stored as a NumPy .npz archive of 11-bit samples in later versions, and
    # as a pickle before; both load with np.load.
    try:
        with np.load(path) as archive:
            ecg = archive["ecg"].astype(float)
    except Exception:
        ecg = np.frombuffer(raw, dtype=np.uint16).astype(float)
    return (ecg - 1024) / 200.0  # millivolts


def pink(n, rng, alpha=1.0):
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.arange(len(spectrum))
    f[0] = 1
    x = np.fft.irfft(spectrum / f ** (alpha / 2), n)
    return x / (np.std(x) + 1e-12)


def physiological(kind, n, rng):
    """Synthetic signals in their units: EEG (µV at 256 Hz), respiration,
    EMG (µV at 1 kHz), temperature, accelerometer."""
    t = np.arange(n)
    if kind == "eeg":
        alpha = np.sin(2 * np.pi * rng.uniform(8, 12) / 256 * t + rng.uniform(0, 6))
        return 30 * pink(n, rng) + 15 * alpha * (1 + 0.5 * pink(n, rng, 2))
    if kind == "respiration":
        phase = np.cumsum(2 * np.pi * rng.uniform(0.2, 0.35) / 100 * (1 + 0.1 * pink(n, rng, 2)))
        return 400 * np.sin(phase) + 10 * rng.standard_normal(n)
    if kind == "emg":
        envelope = np.clip(np.sin(2 * np.pi * 0.5 / 1000 * t + rng.uniform(0, 6)), 0, None) + 0.05
        noise = np.convolve(rng.standard_normal(n), np.ones(4) / 4, mode="same")
        return 300 * envelope * noise
    if kind == "temperature":
        return 3000 + 50 * np.cumsum(rng.standard_normal(n)) / np.sqrt(n) + rng.integers(-1, 2, n)
    if kind == "accelerometer":
        return 800 * pink(n, rng, 2.0) + 4 * rng.standard_normal(n)
    raise ValueError(kind)


# ---------------------------------------------------------------- files

def segment(signal, n, rng):
    """n samples of `signal` from a random start. A short signal is pieced
    together from stretches of random length and start, so that it never
    repeats with a fixed period (no real recording does)."""
    if len(signal) >= n:
        start = rng.integers(0, len(signal) - n + 1)
        return signal[start: start + n]
    pieces, have = [], 0
    while have < n:
        length = int(rng.integers(len(signal) // 4, len(signal) + 1))
        start = int(rng.integers(0, len(signal) - length + 1))
        pieces.append(signal[start: start + length] * rng.uniform(0.7, 1.3))
        have += length
    return np.concatenate(pieces)[:n]


class Sources:
    def __init__(self, scratch, rng):
        self.notes = []
        self.speech = speech_sources(scratch, self.notes)
        self.stereo, self.sounds = music_sources(scratch, self.notes, rng)
        self.ecg = ecg_source(self.notes)

    def has(self, kind):
        """Whether channels of `kind` can be made from what is installed."""
        if kind == "speech":
            return bool(self.speech)
        if kind == "music":
            return bool(self.stereo or self.sounds)
        if kind == "ecg":
            return self.ecg is not None
        if kind == "quiet":
            return self.has("speech") or self.has("music")
        return True  # synthetic

    def usable(self, kind):
        """The channel kinds a file of `kind` is drawn from, those missing left
        out; empty when such a file cannot be made."""
        if kind == "stereo-music":
            return ["music"] if self.stereo else []
        if kind == "eeg-montage":
            return ["eeg"]
        return [k for k in KINDS[kind] if self.has(k)]

    def channel(self, kind, n, rng):
        """One channel of `kind` as 16-bit values (float, before the format)."""
        if kind == "speech" and self.speech:
            x = segment(self.speech[rng.integers(len(self.speech))][1], n, rng)
            return x / (np.max(np.abs(x)) + 1e-9) * rng.uniform(3000, 30000)
        if kind == "music" and (self.stereo or self.sounds):
            if self.stereo and rng.random() < 0.7:
                pair = self.stereo[rng.integers(len(self.stereo))]
                x = segment(pair[rng.integers(2)], n, rng)
            else:
                x = segment(self.sounds[rng.integers(len(self.sounds))][1], n, rng)
            return x / (np.max(np.abs(x)) + 1e-9) * rng.uniform(3000, 30000)
        if kind == "ecg" and self.ecg is not None:
            # 1 µV a step, some leads with an electrode offset.
            offset = rng.choice([0, 0, rng.uniform(-3000, 3000)])
            return segment(self.ecg, n, rng) * 1000 * rng.uniform(0.5, 2) + offset
        if kind in ("eeg", "respiration", "emg", "temperature", "accelerometer"):
            return physiological(kind, n, rng)
        if kind == "quiet":
            # A quiet recording: a few hundred steps at most, and dither.
            loud = [k for k in ("speech", "music") if self.has(k)]
            x = self.channel(loud[rng.integers(len(loud))], n, rng)
            return x / (np.max(np.abs(x)) + 1e-9) * rng.uniform(50, 500) + rng.uniform(-2, 2, n)
        if kind == "idle":
            # An input with nothing connected: a little white noise.
            return rng.normal(rng.uniform(-20, 20), rng.uniform(1, 20), n)
        return physiological("eeg", n, rng)


KINDS = {
    "speech": ["speech"],
    "music": ["music"],
    "ecg": ["ecg"],
    "physio": ["ecg", "eeg", "respiration", "emg", "temperature", "accelerometer"],
    "mixed": ["speech", "music", "ecg", "eeg", "respiration", "accelerometer"],
    # Harder: quiet recordings, and some inputs left idle.
    "quiet": ["quiet"],
    "idle-inputs": ["speech", "ecg", "eeg", "idle", "idle"],
}


def build(sources, kind, channels, fmt, partial, frames, rng):
    """The bytes of one raw file and the kinds of its channels."""
    if kind == "eeg-montage":
        # One brain signal seen by every electrode, plus each electrode's own
        # activity, noise and offset: neighbouring channels are much alike.
        common = physiological("eeg", frames, rng)
        columns = [common * rng.uniform(0.6, 1.0) + 0.5 * physiological("eeg", frames, rng)
                   + rng.normal(0, 2, frames) + rng.uniform(-200, 200) for _ in range(channels)]
        names = ["eeg"]
    elif kind == "stereo-music" and sources.stereo:
        # Real stereo pairs, side by side: left and right are alike.
        columns, names = [], []
        while len(columns) < channels:
            pair = sources.stereo[rng.integers(len(sources.stereo))]
            start = rng.integers(0, len(pair[0]) - frames + 1) if len(pair[0]) > frames else 0
            gain = rng.uniform(8000, 30000) / (max(np.max(np.abs(pair[0])), np.max(np.abs(pair[1]))) + 1e-9)
            for c in pair:
                columns.append(segment(c[start:], frames, rng) * gain)
                names.append("music")
        columns, names = columns[:channels], names[:channels]
    else:
        usable = sources.usable(kind)
        names = [usable[rng.integers(len(usable))] for _ in range(channels)]
        if names[0] == "idle":
            # A recording has at least one input in use.
            names[0] = next(k for k in usable if k != "idle")
        columns = [sources.channel(k, frames, rng) for k in names]
    data = np.clip(np.round(np.stack(columns, axis=1)), -32768, 32767).astype(np.int32)
    if fmt == "u":
        data = data + 32768
    raw = (data & 0xFFFF).astype("<u2").tobytes()
    if partial:
        raw += rng.integers(0, 256, rng.integers(1, 2 * channels), dtype=np.uint8).tobytes() \
            if channels > 1 else b"\x17"
    return raw, sorted(set(names))


def shifted(signal, delay, n):
    """`n` samples of `signal` delayed by `delay` samples (fractional
    delays interpolated), from the same start."""
    t = np.arange(n) + 8 - delay
    return np.interp(t, np.arange(len(signal)), signal)


def build_hard(sources, kind, channels, fmt, partial, frames, rng):
    """The bytes of one raw file of the hard kinds: channels that carry one
    source (arrays, montages, dual mono, neural probes)."""
    if kind in ("near-copies", "line-array", "dual-mono"):
        source_kind = ["speech", "music", "ecg", "eeg"][rng.integers(4)]
        if kind == "dual-mono":
            source_kind = ["speech", "music"][rng.integers(2)]
        s = sources.channel(source_kind, frames + 16, rng)
        s = s / (np.max(np.abs(s)) + 1e-9) * rng.uniform(3000, 20000)
        if kind == "near-copies":
            # Microphones a few centimetres apart: small delays and gains.
            delays = rng.uniform(0, 3, channels) * (rng.random() < 0.7)
            gains = rng.uniform(0.5, 1.5, channels)
        elif kind == "line-array":
            # Microphones in a row, each a little later than the one before.
            step = rng.uniform(0.2, 1.5)
            delays = step * np.arange(channels)
            gains = np.linspace(1, rng.uniform(0.7, 1.0), channels)
        else:
            # One signal on both sides, identical or nearly so.
            delays = np.zeros(2)
            gains = np.array([1.0, 1.0 if rng.random() < 0.5 else rng.uniform(0.8, 1.2)])
        noise = rng.uniform(0, 8)
        columns = [g * shifted(s, d, frames) + rng.normal(0, noise, frames)
                   for g, d in zip(gains, delays)]
        names = [source_kind]
    elif kind == "eeg-reference":
        # Electrodes against one reference: the reference's activity in every
        # channel, each electrode's own activity smaller, and an offset each.
        common = physiological("eeg", frames, rng) * rng.uniform(1, 3)
        columns = [common + rng.uniform(0.1, 0.4) * physiological("eeg", frames, rng)
                   + rng.normal(0, 1, frames) + rng.uniform(-100, 100) for _ in range(channels)]
        names = ["eeg"]
    elif kind == "neural-probe":
        # Slow field potentials: waves shared by neighbouring sites, a gain
        # that drifts along the shank, small noise and an offset per site.
        waves = [800 * pink(frames, rng, 2.0) for _ in range(3)]
        depth = np.linspace(0, 1, channels)
        centres = rng.uniform(0, 1, 3)
        columns = [sum(w * np.exp(-((z - c) / 0.4) ** 2) for w, c in zip(waves, centres))
                   + rng.normal(0, rng.uniform(2, 15), frames) + rng.normal(0, 30)
                   for z in depth]
        names = ["lfp"]
    else:
        raise ValueError(kind)
    data = np.clip(np.round(np.stack(columns, axis=1)), -32768, 32767).astype(np.int32)
    if fmt == "u":
        data = data + 32768
    raw = (data & 0xFFFF).astype("<u2").tobytes()
    if partial:
        raw += rng.integers(0, 256, rng.integers(1, 2 * channels), dtype=np.uint8).tobytes()
    return raw, names


HARD_KINDS = ["near-copies", "line-array", "eeg-reference", "dual-mono", "neural-probe"]


def hard_cases(rng):
    """(name, kind, channels, format, partial, frames) of the hard kinds."""
    counts = {
        "near-copies": [2, 3, 4, 5, 6, 8, 10, 12, 16],
        "line-array": [3, 4, 6, 8, 12, 16],
        "eeg-reference": [8, 16, 19, 21, 32, 64],
        "dual-mono": [2, 2, 2, 2],
        "neural-probe": [128, 192, 256, 384, 512, 768, 1024],
    }
    out = []
    for kind, channel_counts in counts.items():
        for i, channels in enumerate(channel_counts):
            for fmt in "su":
                partial = bool(rng.integers(2))
                frames = int(rng.integers(3000, max(4000, 4_000_000 // channels)))
                suffix = f"-{i + 1}" if channel_counts.count(channels) > 1 else ""
                out.append((f"{kind}-{channels}{fmt}{suffix}", kind, channels, fmt, partial, frames))
    return out


def cases(rng, sources):
    """(name, kind, channels, format, partial, frames) of every recording the
    installed sources can make; a kind they cannot make is left out, with a
    note."""
    counts = [1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 16, 20, 24, 32, 40, 48, 64]
    kinds = ["speech", "music", "physio", "mixed", "ecg", "stereo-music", "quiet", "idle-inputs",
             "eeg-montage"]
    for kind in kinds:
        if not sources.usable(kind):
            sources.notes.append(f"no {kind} files: their sources are missing")
    kinds = [kind for kind in kinds if sources.usable(kind)]
    out = []
    for channels in counts:
        for kind in kinds:
            if kind == "stereo-music" and channels % 2:
                continue
            for fmt in "su":
                partial = bool(rng.integers(2))
                frames = int(rng.integers(3000, 4_000_000 // channels))
                out.append((f"{kind}-{channels}{fmt}", kind, channels, fmt, partial, frames))
    return out


def no_basis_files(rng):
    """Files that give no basis for a guess."""
    yield "white-noise-uniform", rng.integers(0, 65536, 500_000, dtype=np.uint16).astype("<u2").tobytes()
    yield "white-noise-gauss-s", np.clip(rng.normal(0, 3000, 400_000), -32768, 32767).astype("<i2").tobytes()
    yield "white-noise-gauss-u", (np.clip(rng.normal(0, 500, 300_000), -32768, 32767) + 32768).astype("<u2").tobytes()
    yield "white-noise-odd", rng.integers(0, 65536, 99_999, dtype=np.uint16).astype("<u2").tobytes() + b"\x01"
    yield "zeros", bytes(2_000_000)
    yield "constant-8000", np.full(100_000, 0x8000, dtype="<u2").tobytes()
    yield "constant-1234", np.full(10_000, 0x1234, dtype="<u2").tobytes()
    yield "one-byte", b"\x42"
    yield "three-samples", np.array([1, 2, 3], dtype="<i2").tobytes()
    t = np.arange(40)
    yield "few-frames-1ch", (1000 * np.sin(t / 5)).astype("<i2").tobytes()
    yield "few-frames-4ch", np.stack([(1000 * np.sin(t[:12] / (3 + k))) for k in range(4)], 1).astype("<i2").tobytes()
    yield "few-frames-16ch", np.stack([(500 * k + 100 * np.sin(t[:8] / 3)) for k in range(16)], 1).astype("<i2").tobytes()


# ---------------------------------------------------------------- probing

def probe(command, path):
    r = subprocess.run(shlex.split(command) + [path], capture_output=True, text=True)
    line = r.stdout.strip().splitlines()
    if not line:
        raise RuntimeError(f"no output from {command} {path}: {r.stderr}")
    return json.loads(line[0])


def probe_row(args, scratch, name, raw, names, channels, fmt, kind):
    """Writes one file, probes it, removes it (unless kept), and gives its
    table row."""
    path = os.path.join(args.keep_files or scratch, name + ".raw")
    if raw is not None:
        with open(path, "wb") as f:
            f.write(raw)
    else:
        with open(path, "rb") as f:
            raw = f.read()
    if args.keep_files and not args.again:
        with open(os.path.join(args.keep_files, "manifest.jsonl"), "a") as f:
            f.write(json.dumps(dict(name=name, names=names, channels=channels, fmt=fmt,
                                    kind=kind)) + "\n")
    # Where every sample is below 32768 the two readings give the same
    # numbers, and either format is right.
    samples = np.frombuffer(raw[: len(raw) // 2 * 2], dtype="<u2")
    either = bool(np.all(samples < 0x8000))
    got = probe(args.probe, path)
    right_count = got.get("channels") == channels
    right_format = either or got.get("sample_format") == fmt
    if args.keep_misses and not (right_count and right_format):
        os.makedirs(args.keep_misses, exist_ok=True)
        shutil.copy(path, args.keep_misses)
    if not args.keep_files:
        os.unlink(path)
    print(f"{name}: {got.get('channels')} {got.get('sample_format')} "
          f"{got.get('confidence')}", file=sys.stderr, flush=True)
    return dict(file=name, kind=kind, kinds="+".join(names), size=len(raw), channels=channels,
                format=fmt + ("/either" if either else ""),
                remainder=len(raw) % (2 * channels),
                guess=got.get("channels"), guess_format=got.get("sample_format"),
                confidence=got.get("confidence"), right=right_count and right_format,
                expect_none=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--probe", default="build/release/qvsinfo --probe --json")
    parser.add_argument("--scratch", default=None)
    parser.add_argument("--markdown", default=None, help="write the table here")
    parser.add_argument("--seed", type=int, default=13)
    parser.add_argument("--keep-misses", default=None, metavar="DIR",
                        help="keep the files guessed wrong here")
    parser.add_argument("--only", default=None, help="probe only files whose name has this")
    parser.add_argument("--keep-files", default=None, metavar="DIR",
                        help="keep every file made, with a list of their layouts, in DIR")
    parser.add_argument("--again", action="store_true",
                        help="probe the files kept in --keep-files DIR instead of making them")
    args = parser.parse_args()
    if args.again:
        return probe_again(args)
    if args.keep_files:
        os.makedirs(args.keep_files, exist_ok=True)
        open(os.path.join(args.keep_files, "manifest.jsonl"), "w").close()

    rng = np.random.default_rng(args.seed)
    scratch = tempfile.mkdtemp(prefix="probe_eval.", dir=args.scratch)
    try:
        sources = Sources(scratch, rng)
        recordings = cases(rng, sources)
        for note in sources.notes:
            print("note:", note, file=sys.stderr)
        rows = []
        # The hard kinds first, from a generator of their own: the draws of
        # the plain kinds below stay as they were without them.
        hard_rng = np.random.default_rng([args.seed, 19])
        for name, kind, channels, fmt, partial, frames in hard_cases(hard_rng):
            raw, names = build_hard(sources, kind, channels, fmt, partial, frames, hard_rng)
            if args.only and args.only not in name:
                continue
            rows.append(probe_row(args, scratch, name, raw, names, channels, fmt, kind))
        for name, kind, channels, fmt, partial, frames in recordings:
            raw, names = build(sources, kind, channels, fmt, partial, frames, rng)
            if args.only and args.only not in name:
                continue
            rows.append(probe_row(args, scratch, name, raw, names, channels, fmt, kind))
        for name, raw in no_basis_files(rng):
            rows.append(no_basis_row(args, scratch, name, raw))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return report(args, rows)


def no_basis_row(args, scratch, name, raw):
    """Writes one file that gives no basis, probes it, and gives its row."""
    path = os.path.join(args.keep_files or scratch, name + ".raw")
    if raw is not None:
        with open(path, "wb") as f:
            f.write(raw)
    else:
        with open(path, "rb") as f:
            raw = f.read()
    if args.keep_files and not args.again:
        with open(os.path.join(args.keep_files, "manifest.jsonl"), "a") as f:
            f.write(json.dumps(dict(name=name, kind="no-basis")) + "\n")
    got = probe(args.probe, path)
    if not args.keep_files:
        os.unlink(path)
    return dict(file=name, kind="no-basis", kinds="-", size=len(raw), channels=None, format="-",
                remainder=None, guess=got.get("channels"),
                guess_format=got.get("sample_format"),
                confidence=got.get("confidence"),
                right=got.get("confidence") == "none", expect_none=True)


def probe_again(args):
    """Probes the files that an earlier run kept, with their layouts."""
    rows = []
    with open(os.path.join(args.keep_files, "manifest.jsonl")) as f:
        entries = [json.loads(line) for line in f]
    for e in entries:
        if args.only and args.only not in e["name"]:
            continue
        if e["kind"] == "no-basis":
            rows.append(no_basis_row(args, None, e["name"], None))
        else:
            rows.append(probe_row(args, None, e["name"], None, e["names"], e["channels"],
                                  e["fmt"], e["kind"]))
    return report(args, rows)


def report(args, rows):
    """Prints the table and the figures; status 1 where `high` was wrong or a
    file without a basis got a guess."""

    header = "| file | kinds | true layout | bytes | remainder | guess | confidence | right |"
    lines = [header, "|---|---|---|---|---|---|---|---|"]
    for r in rows:
        true = "none" if r["expect_none"] else f"{r['channels']} {r['format']}"
        guess = "-" if r["guess"] is None else f"{r['guess']} {r['guess_format']}"
        remainder = "-" if r["remainder"] is None else str(r["remainder"])
        lines.append(f"| {r['file']} | {r['kinds']} | {true} | {r['size']} | {remainder} | "
                     f"{guess} | {r['confidence']} | {'yes' if r['right'] else '**no**'} |")
    recordings = [r for r in rows if not r["expect_none"]]
    hits = sum(r["right"] for r in recordings)
    high = [r for r in recordings if r["confidence"] == "high"]
    high_right = sum(r["right"] for r in high)
    medium = [r for r in recordings if r["confidence"] == "medium"]
    nones = [r for r in rows if r["expect_none"]]
    summary = [
        f"recordings: {len(recordings)}, top guess right: {hits} "
        f"({100.0 * hits / max(len(recordings), 1):.1f}%)",
        f"high confidence: {len(high)}, right: {high_right}; medium: {len(medium)}, "
        f"right: {sum(r['right'] for r in medium)}; none: "
        f"{sum(r['confidence'] == 'none' for r in recordings)}",
        f"no-basis files (noise, constants, few frames): {len(nones)}, "
        f"confidence none: {sum(r['right'] for r in nones)}",
    ]
    by_kind = ["| kind | files | top guess right | `high` (right) | `medium` (right) | `none` |",
               "|---|---|---|---|---|---|"]
    groups = [("plain (the kinds above)", [r for r in recordings if r["kind"] not in HARD_KINDS])]
    groups += [(k, [r for r in recordings if r["kind"] == k]) for k in HARD_KINDS]
    for label, group in groups:
        if not group:
            continue
        g_high = [r for r in group if r["confidence"] == "high"]
        g_medium = [r for r in group if r["confidence"] == "medium"]
        g_hits = sum(r["right"] for r in group)
        by_kind.append(f"| {label} | {len(group)} | {g_hits} ({100.0 * g_hits / len(group):.1f}%) | "
                       f"{len(g_high)} ({sum(r['right'] for r in g_high)}) | "
                       f"{len(g_medium)} ({sum(r['right'] for r in g_medium)}) | "
                       f"{sum(r['confidence'] == 'none' for r in group)} |")
    print("\n".join(lines))
    print()
    print("\n".join(by_kind))
    print()
    print("\n".join(summary))
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write("\n".join(lines) + "\n\n" + "\n".join(by_kind) + "\n\n" +
                    "\n\n".join(summary) + "\n")
    return 0 if high_right == len(high) and all(r["right"] for r in nones) else 1


if __name__ == "__main__":
    sys.exit(main())
