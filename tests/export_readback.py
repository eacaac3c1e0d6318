"""Reads qvsexport's WAV and CSV files with readers this project did not write.

usage: export_readback.py wav FILE.wav   -> "rate CHANNELS RATE", then the
                                            samples frame by frame, one line
       export_readback.py csv FILE.csv   -> the header line, then each cell
                                            read by float(), as the 8 bytes
                                            of the double in hex (little-endian)
"""
import struct
import sys


def dump_wav(path: str) -> None:
    # Imported here: numpy and SciPy take ten times the start of Python
    # itself, which the CSV reading does not need.
    import numpy as np
    import scipy.io.wavfile

    rate, data = scipy.io.wavfile.read(path, mmap=True)
    if data.ndim == 1:
        data = data.reshape(-1, 1)
    print(f"rate {data.shape[1]} {rate} {data.dtype}")
    np.savetxt(sys.stdout, data, fmt="%d")


def dump_csv(path: str) -> None:
    with open(path, encoding="ascii", newline="") as f:
        print(f.readline().rstrip("\n"))
        for line in f:
            cells = line.rstrip("\n").split(",")
            print(" ".join(struct.pack("<d", float(c)).hex() for c in cells))


if __name__ == "__main__":
    {"wav": dump_wav, "csv": dump_csv}[sys.argv[1]](sys.argv[2])
