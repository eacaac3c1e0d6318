#!/bin/sh
# Times qvswrap converting 1 GiB of samples described by a BrainVision
# sidecar against cp of the data file, warm cache, in pairs of rounds:
# MULTIPLEXED (copied as raw data is) and VECTORIZED (one channel after
# another, interleaved into frames); and the peak memory of each.
#
#   bench/sidecars.sh [scratch-folder] [pairs of rounds]
#
# The scratch folder (default: a new one under ${TMPDIR:-/tmp}) needs about
# 3 GiB free. Builds build/release/qvswrap first if it is missing. Needs
# /usr/bin/time and python3.
set -eu
cd "$(dirname "$0")/.."
scratch_files="raw rec.vhdr vec.vhdr" default_pairs=3 needed_gib=3
. bench/setup.sh
echo "making 1 GiB of 32 channels at 500 Hz in $work ..."
# Random samples: the conversion does not look at them. Both headers name
# the same data file, "raw", the one cp copies.
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
channels = 32
total = (1 << 30) - (1 << 30) % (2 * channels)
with open(os.path.join(work, "raw"), "wb") as f:
    chunk = os.urandom(1 << 24)
    n = total
    while n > 0:
        f.write(chunk[:min(n, len(chunk))]); n -= len(chunk)
def header(orientation):
    lines = ["Brain Vision Data Exchange Header File Version 1.0", "[Common Infos]",
             "DataFile=raw", "DataFormat=BINARY", "DataOrientation=" + orientation,
             "NumberOfChannels=%d" % channels, "SamplingInterval=2000",
             "[Binary Infos]", "BinaryFormat=INT_16", "[Channel Infos]"]
    lines += ["Ch%d=E%d,,0.1,uV" % (c + 1, c + 1) for c in range(channels)]
    return "\n".join(lines) + "\n"
open(os.path.join(work, "rec.vhdr"), "w").write(header("MULTIPLEXED"))
open(os.path.join(work, "vec.vhdr"), "w").write(header("VECTORIZED"))
PY

q="'$qvswrap'"
for kind in rec vec; do
    vhdr="$work/$kind.vhdr"
    compare "$kind.vhdr, 1 GiB" "$q '$vhdr' '$work/out'" "cp '$work/raw' '$work/out'" cp
    echo "peak memory, $kind: $(peak_kib "$q '$vhdr' '$work/out'") KiB"
done
echo "machine after: a fixed loop $(loop_ms) ms"
