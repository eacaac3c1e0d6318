#!/bin/sh
# Times qvswrap converting a 1 GiB WAV file (a copy from an offset) and a
# 1 GiB EDF file (its data records interleaved into frames) against cp of
# the same file, cp with sync, and qvswrap reading it as raw data, warm
# cache, in pairs of rounds; and the peak memory of each conversion.
#
#   bench/formats.sh [scratch-folder] [pairs of rounds]
#
# The scratch folder (default: a new one under ${TMPDIR:-/tmp}) needs about
# 5 GiB free. Builds build/release/qvswrap first if it is missing. Needs
# /usr/bin/time and python3.
set -eu
cd "$(dirname "$0")/.."
scratch_files="raw rec.wav rec.edf" needed_gib=5
. bench/setup.sh
echo "making a 1 GiB WAV and a 1 GiB EDF file in $work ..."
# 8 channels at 48 kHz; 19 signals of 256 samples in records of 1 s, as an
# EEG holds them. Random samples: the conversion does not look at them.
python3 - "$work" <<'PY'
import os, struct, sys
work = sys.argv[1]
total = 1 << 30
def fill(f, n):
    chunk = os.urandom(1 << 24)
    while n > 0:
        f.write(chunk[:min(n, len(chunk))]); n -= len(chunk)
channels, rate = 8, 48000
data = total - 44
data -= data % (2 * channels)
with open(os.path.join(work, "rec.wav"), "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + data) + b"WAVE")
    f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * 2 * channels,
                                  2 * channels, 16))
    f.write(b"data" + struct.pack("<I", data))
    fill(f, data)
signals, samples = 19, 256
record = 2 * signals * samples
records = (total - 256 * (signals + 1)) // record
def field(text, width): return text.ljust(width)[:width].encode()
with open(os.path.join(work, "rec.edf"), "wb") as f:
    head = field("0", 8) + field("X", 80) + field("Startdate 01-MAY-2026 X", 80)
    head += field("01.05.26", 8) + field("10.00.00", 8) + field(str(256 * (signals + 1)), 8)
    head += field("", 44) + field(str(records), 8) + field("1", 8) + field(str(signals), 4)
    for width, value in [(16, "EEG"), (80, ""), (8, "uV"), (8, "-3276.8"), (8, "3276.7"),
                         (8, "-32768"), (8, "32767"), (80, ""), (8, str(samples)), (32, "")]:
        head += b"".join(field(value if width != 16 else "EEG %d" % s, width)
                         for s in range(signals))
    f.write(head)
    fill(f, records * record)
PY

# Beside cp, two fairer measures: cp then sync of the new file and its
# folder (qvswrap flushes its output to the disk before it takes its name,
# which cp does not), and qvswrap reading the same bytes as headerless raw
# data (the copy the formats' own cost is over).
q="'$qvswrap'"
for kind in ${QVSWRAP_BENCH_FORMATS:-wav edf}; do
    input="$work/rec.$kind"
    cp "$input" "$work/raw"
    compare "$kind, 1 GiB" "$q '$input' '$work/out'" "cp '$input' '$work/out'" cp
    compare "$kind, 1 GiB" "$q '$input' '$work/out'" \
        "cp '$input' '$work/out' && sync '$work/out' '$work'" cp+sync
    compare "$kind, 1 GiB" "$q '$input' '$work/out'" \
        "$q '$input' '$work/out' --layout=raw 8 48000 s" raw
    echo "peak memory, $kind: $(peak_kib "$q '$input' '$work/out'") KiB"
done
