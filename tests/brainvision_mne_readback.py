"""What MNE, a reader this project did not write, makes of a BrainVision file.

usage: brainvision_mne_readback.py FILE.vhdr

Prints one line each: "channels N", "sfreq F", "times N", "start T" (seconds
since 1970, or None), "names A|B|...", "cals C C ..." (what MNE multiplies
each channel's samples by: the resolution times the factor of the unit's
prefix, as MNE reads the unit), then one line per channel, "physical V V
...", as MNE gives them. Floats are written with repr(), so they read back
exactly.
"""
import sys
import warnings

import mne


def main(path):
    mne.set_log_level("ERROR")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        raw = mne.io.read_raw_brainvision(path, preload=True, verbose="ERROR")
    print("channels", len(raw.ch_names))
    print("sfreq", repr(float(raw.info["sfreq"])))
    print("times", raw.n_times)
    start = raw.info["meas_date"]
    print("start", None if start is None else int(start.timestamp()))
    print("names", "|".join(raw.ch_names))
    print("cals", " ".join(repr(float(c)) for c in raw._cals))
    for row in raw.get_data():
        print("physical", " ".join(repr(float(v)) for v in row))


if __name__ == "__main__":
    main(sys.argv[1])
