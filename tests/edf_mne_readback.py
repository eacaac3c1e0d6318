"""What MNE, a reader this project did not write, makes of an EDF file.

usage: edf_mne_readback.py FILE.edf

Prints one line each: "channels N", "sfreq F", "times N", "start T" (seconds
since 1970, or None), "samples_per_record N N ...", then one line per
channel, "physical V V ...", in the unit of the file's header (MNE's own
scaling of uV and mV to volts undone). Floats are written with repr(), so
they read back exactly.
"""
import sys
import warnings

import mne


def main(path):
    mne.set_log_level("ERROR")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        raw = mne.io.read_raw_edf(path, preload=True, infer_types=False, verbose="ERROR")
    extras = raw._raw_extras[0]
    data = raw.get_data() / extras["units"][:, None]
    print("channels", len(raw.ch_names))
    print("sfreq", repr(float(raw.info["sfreq"])))
    print("times", raw.n_times)
    start = raw.info["meas_date"]
    print("start", None if start is None else int(start.timestamp()))
    print("samples_per_record", " ".join(str(int(n)) for n in extras["n_samps"]))
    for row in data:
        print("physical", " ".join(repr(float(v)) for v in row))


if __name__ == "__main__":
    main(sys.argv[1])
