#!/usr/bin/python3
"""Times the qvsfile reader on a QVS file of 1 GiB of samples (warm cache).

physical() for every frame and channel against the plain numpy expression
``m * scale + offset`` on a numpy.memmap of the same data section, in pairs
of rounds (A B then B A, so that neither gains from its place); and the time
qvsfile.open() takes on that file and on a sparse one of 64 GiB.

    /usr/bin/python3 bench/qvsfile_bench.py [build-folder] [scratch-folder] [pairs]

Needs the built qvswrap (default build/release), about 1 GiB free in the
scratch folder (default: a new one under $TMPDIR or /tmp) and about 9 GiB of
memory: each side's result is 4 GiB of float64, and the numpy expression
holds a temporary of that size too.
"""

from __future__ import annotations

import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable, List

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "python"))
import qvsfile  # noqa: E402

CHANNELS = 4
RAW_BYTES = 1 << 30


def timed(action: Callable[[], object]) -> float:
    start = time.perf_counter()
    result = action()
    elapsed = time.perf_counter() - start
    del result
    return elapsed


def main(argv: List[str]) -> int:
    argv = argv + [""] * (3 - len(argv))
    build = Path(argv[0] or ROOT / "build" / "release")
    made_scratch = not argv[1]
    scratch = Path(argv[1] or tempfile.mkdtemp())
    pairs = int(argv[2] or 3)
    raw, qvs, sparse = scratch / "bench.raw", scratch / "bench.qvs", scratch / "sparse.qvs"
    try:
        rng = np.random.default_rng(1)
        with raw.open("wb") as out:
            for _ in range(RAW_BYTES >> 26):
                out.write(rng.integers(0, 1 << 16, 1 << 25, dtype=np.uint16).tobytes())
        subprocess.run([str(build / "qvswrap"), str(raw), str(qvs), str(CHANNELS), "1000", "s"],
                       check=True, stdout=subprocess.DEVNULL)
        raw.unlink()
        load = " ".join(Path("/proc/loadavg").read_text().split()[:3])
        print(f"machine: {os.cpu_count()} cores, load averages {load}")

        r = qvsfile.open(qvs)
        frames = r.frame_count
        m = np.memmap(qvs, dtype="<i2", mode="r", offset=57 + 406 * CHANNELS,
                      shape=(frames, CHANNELS))
        scale, offset = r.scale, r.offset
        assert np.array_equal(r.physical(0, 1000), m[:1000] * scale + offset)
        ours: List[float] = []
        plain: List[float] = []
        ratios: List[float] = []
        for _ in range(pairs):
            a1 = timed(r.physical)
            b1 = timed(lambda: m * scale + offset)
            b2 = timed(lambda: m * scale + offset)
            a2 = timed(r.physical)
            ours += [a1, a2]
            plain += [b1, b2]
            ratios.append((a1 + a2) / (b1 + b2))
        r.close()
        print(f"physical() of {frames} frames x {CHANNELS} channels (1 GiB): "
              f"{statistics.median(ours) * 1000:.0f} ms; m * scale + offset: "
              f"{statistics.median(plain) * 1000:.0f} ms; median ratio "
              f"{statistics.median(ratios):.3f} (pairs: "
              + " ".join(f"{x:.2f}" for x in ratios) + ")")

        # A sparse file of 64 GiB: the records of the one above with the
        # block count of its size.
        with qvs.open("rb") as source, sparse.open("wb") as target:
            header = bytearray(source.read(57 + 406 * CHANNELS))
            big_frames = (64 << 30) // (2 * CHANNELS)
            header[53:57] = (big_frames // 256).to_bytes(4, "little")
            target.write(header)
            target.truncate(len(header) + big_frames * 2 * CHANNELS)
        for name, path in (("1 GiB", qvs), ("64 GiB sparse", sparse)):
            times = []
            for _ in range(21):
                start = time.perf_counter()
                qvsfile.open(path).close()
                times.append(time.perf_counter() - start)
            print(f"qvsfile.open() on {name}: median {statistics.median(times) * 1000:.2f} ms, "
                  f"max {max(times) * 1000:.2f} ms")
        load = " ".join(Path("/proc/loadavg").read_text().split()[:3])
        print(f"load averages after: {load}")
    finally:
        for path in (raw, qvs, sparse):
            path.unlink(missing_ok=True)
        if made_scratch:
            scratch.rmdir()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
