"""The Python reader against qvswrap's files, qvsinfo's report and the raw data.

Run by CTest with QVSWRAP and QVSINFO naming the built tools and the package
folder on PYTHONPATH.
"""

from __future__ import annotations

import concurrent.futures
import contextlib
import datetime
import io
import json
import os
import re
import subprocess
import sys
import threading
from pathlib import Path
from typing import Dict, List, NamedTuple, Tuple

import numpy as np
import pytest

import qvsfile
from qvsfile import __main__ as qvsfile_main

HERE = Path(__file__).resolve().parent
QVSWRAP = os.environ.get("QVSWRAP", "qvswrap")
QVSINFO = os.environ.get("QVSINFO", "qvsinfo")


def wrap(tmp: Path, name: str, raw: bytes, channels: int, frequency: str, fmt: str) -> Path:
    """The QVS file qvswrap makes of `raw`."""
    raw_path, qvs_path = tmp / f"{name}.raw", tmp / f"{name}.qvs"
    raw_path.write_bytes(raw)
    subprocess.run([QVSWRAP, str(raw_path), str(qvs_path), str(channels), frequency, fmt],
                   check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return qvs_path


def qvsinfo_json(path: Path) -> dict:
    run = subprocess.run([QVSINFO, "--json", str(path)], capture_output=True, text=True)
    return json.loads(run.stdout)


def qvsinfo_text(path: Path) -> str:
    """qvsinfo's summary without the layout note, which qvsfile leaves out."""
    run = subprocess.run([QVSINFO, str(path)], capture_output=True, text=True)
    return "".join(line for line in run.stdout.splitlines(keepends=True)
                   if not line.startswith("  layout note:"))


def module_summary(path: Path) -> Tuple[str, int]:
    """What `python3 -m qvsfile PATH` prints, and its exit status (in this process)."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        status = qvsfile_main.main([str(path)])
    return out.getvalue(), status


def random_bytes(count: int, seed: int) -> bytes:
    return np.random.default_rng(seed).integers(0, 256, count, dtype=np.uint8).tobytes()


class Case(NamedTuple):
    name: str
    channels: int
    fmt: str
    frequency: str
    raw_bytes: int


ROUND_TRIPS = [
    Case("one_channel_odd_last_byte", 1, "u", "1000", 2 * 700 + 1),
    Case("three_channels_partial_last_frame", 3, "s", "25000", 14),
    Case("three_channels_unsigned", 3, "u", "44100", 6 * 777 + 4),
    Case("sixty_four_channels_signed", 64, "s", "1e7", 128 * 300 + 100),
    Case("no_whole_frame", 2, "s", "1000", 3),
]


@pytest.mark.parametrize("case", ROUND_TRIPS, ids=[c.name for c in ROUND_TRIPS])
def test_values_equal_qvsinfo_and_samples_equal_the_raw_file(tmp_path: Path, case: Case) -> None:
    raw = random_bytes(case.raw_bytes, seed=case.channels)
    path = wrap(tmp_path, case.name, raw, case.channels, case.frequency, case.fmt)
    info = qvsinfo_json(path)
    frame_bytes = 2 * case.channels
    with qvsfile.open(path) as r:
        assert r.channel_count == info["channels"] == case.channels
        assert r.frequency == info["sampling_frequency"]
        assert r.sample_interval == info["sample_interval"]
        assert r.creation_time == datetime.datetime.fromtimestamp(
            info["creation_time_seconds"], datetime.timezone.utc)
        assert r.creation_time.isoformat().replace("+00:00", "Z") == info["creation_time"]
        assert r.sample_format == info["sample_format"] == case.fmt
        assert r.frame_count == info["frames"] == case.raw_bytes // frame_bytes
        assert r.block_count == info["block_count"]
        assert r.scale.tolist() == [c["scale"] for c in info["calibration"]]
        assert r.offset.tolist() == [c["offset"] for c in info["calibration"]]

        stored = np.frombuffer(raw[: r.frame_count * frame_bytes],
                               "<i2" if case.fmt == "s" else "<u2")
        stored = stored.reshape(-1, case.channels)
        assert isinstance(r.samples, np.memmap) and not r.samples.flags.writeable
        assert r.samples.dtype == stored.dtype
        np.testing.assert_array_equal(r.samples, stored)

        expected = stored.astype(np.float64) * r.scale + r.offset
        physical = r.physical()
        assert physical.dtype == np.float64 and physical.shape == stored.shape
        assert np.array_equal(physical, expected)
        pick = [case.channels - 1, 0, case.channels - 1]
        assert np.array_equal(r.physical(1, -1, channels=pick), expected[1:-1][:, pick])
        assert np.array_equal(r.physical(r.frame_count - 1), expected[-1:])
        assert np.array_equal(r.physical(dtype=np.float32), expected.astype(np.float32))

    assert module_summary(path) == (qvsinfo_text(path), 0)


def test_module_run_prints_qvsinfos_summary_of_each_file(tmp_path: Path) -> None:
    good = wrap(tmp_path, "good", random_bytes(6 * 300, 3), 3, "1000", "s")
    bad = tmp_path / "bad.qvs"
    bad.write_bytes(good.read_bytes()[:-1])
    run = subprocess.run([sys.executable, "-m", "qvsfile", str(good), str(bad)],
                         capture_output=True, text=True)
    assert (run.stdout, run.returncode) == (qvsinfo_text(good) + "\n" + qvsinfo_text(bad), 1)
    usage = subprocess.run([sys.executable, "-m", "qvsfile"], capture_output=True, text=True)
    assert (usage.stdout, usage.returncode) == ("", 2) and "usage" in usage.stderr
    assert module_summary(Path("--")) == ("", 2)  # `--` alone leaves no file
    assert qvsfile_main.main(["--", str(good)]) == 0


class Channels(NamedTuple):
    name: str
    channels: object
    expected: object  # the columns picked, or the exception raised
    message: str = ""


# For a file of four channels.
CHANNELS = [
    Channels("list_with_repeats", [3, 0, 3], [3, 0, 3]),
    Channels("tuple", (1, 2), [1, 2]),
    Channels("range", range(1, 4), [1, 2, 3]),
    Channels("numpy_integers", [np.int64(1), np.uint8(2)], [1, 2]),
    Channels("int16_array", np.array([2, 1], np.int16), [2, 1]),
    Channels("uint64_array", np.array([3], np.uint64), [3]),
    Channels("one_int", 2, [2]),
    Channels("one_numpy_int", np.int32(2), [2]),
    Channels("none", [], []),
    Channels("float", [1.5], TypeError, "1.5 is not an integer"),
    Channels("whole_float", [1.0], TypeError, "1.0 is not an integer"),
    Channels("numpy_float", [np.float64(1)], TypeError, "is not an integer"),
    Channels("float_array", np.array([0.0, 1.0]), TypeError, "not an array of float64"),
    Channels("text", "0", TypeError, "not the text '0'"),
    Channels("bytes", b"\x01", TypeError, "not the text"),
    Channels("text_in_a_list", ["0"], TypeError, "'0' is not an integer"),
    Channels("bool", True, TypeError, "not the bool True"),
    Channels("bool_in_a_list", [0, True], TypeError, "True is not an integer"),
    Channels("boolean_mask", np.array([True, False, True, False]), TypeError, "flatnonzero"),
    Channels("nested_list", [[0, 1]], TypeError, "[0, 1] is not an integer"),
    Channels("two_dimensional_array", np.array([[0, 1]]), TypeError, "shape (1, 2)"),
    Channels("slice", slice(0, 2), TypeError, "range(start, stop)"),
    Channels("set", {0, 1}, TypeError, "not set"),
    Channels("past_the_last", [4], IndexError, "channel 4 is not one of 0 to 3"),
    Channels("negative", [-1], IndexError, "channel -1 is not one of 0 to 3"),
    Channels("second_past_the_last", [0, 7], IndexError, "channel 7 "),
    Channels("huge_int", 2**70, IndexError, f"channel {2**70} "),
    Channels("huge_uint64", np.array([2**63], np.uint64), IndexError, f"channel {2**63} "),
]


@pytest.fixture(scope="module")
def four_channels(tmp_path_factory: pytest.TempPathFactory) -> Path:
    return wrap(tmp_path_factory.mktemp("four"), "four", random_bytes(8 * 10, 4), 4, "1000", "u")


@pytest.mark.parametrize("case", CHANNELS, ids=[c.name for c in CHANNELS])
def test_physical_takes_integer_channel_indices_only(four_channels: Path, case: Channels) -> None:
    with qvsfile.open(four_channels) as r:
        if isinstance(case.expected, list):
            every = r.physical()
            assert np.array_equal(r.physical(channels=case.channels), every[:, case.expected])
        else:
            with pytest.raises(case.expected, match=re.escape(case.message)):
                r.physical(channels=case.channels)


def test_physical_refuses_bool_frames_a_wrong_dtype_and_a_closed_recording(
        four_channels: Path) -> None:
    with qvsfile.open(four_channels) as r:
        with pytest.raises(TypeError, match="start must be an integer frame index"):
            r.physical(True)
        with pytest.raises(TypeError, match="stop must be an integer frame index"):
            r.physical(0, np.bool_(True))
        with pytest.raises(TypeError):
            r.physical(dtype=np.int32)
        held = r.samples[:2]  # a view keeps the map alive past close()
    with pytest.raises(ValueError, match="closed"):
        r.physical()
    assert held.shape == (2, 4)


def test_physical_of_frames_a_shrunk_file_lost_is_refused(tmp_path: Path) -> None:
    path = wrap(tmp_path, "shrinks", random_bytes(8 * 5000, 5), 4, "1000", "s")
    with qvsfile.open(path) as r:
        os.truncate(path, 57 + 4 * 406 + 8 * 1000)
        assert r.physical(0, 1000).shape == (1000, 4)
        with pytest.raises(qvsfile.FormatError, match="shrank to 9681 bytes after it was "
                                                      "opened; frame 4000 ends at byte 33689"):
            r.physical(4000, 4002)
        with pytest.raises(qvsfile.FormatError, match="shrank to 9681 bytes .* frame 1000 "):
            r.physical(999, 1001)


# Opens the file, says so, then reads it for a while; exits 0 if a read
# was refused, 3 if none was.
SHRINKING_READER = """
import sys, time
import qvsfile
with qvsfile.open(sys.argv[1]) as r:
    print("open", flush=True)
    refused, start = 0, time.monotonic()
    while time.monotonic() - start < 0.3:
        try:
            r.physical(channels=[1])
        except qvsfile.FormatError as e:
            assert "shrank" in str(e), e
            refused += 1
sys.exit(0 if refused else 3)
"""


def test_physical_refuses_a_file_that_shrinks_while_it_reads(tmp_path: Path) -> None:
    # Read through a memory map, the lost part ends the reader with SIGBUS.
    # The file is cut and lengthened back from this process, so that the
    # reader cannot stop it, and a size check before reading cannot see it.
    frames = 1 << 18
    path = wrap(tmp_path, "shrinking", random_bytes(8 * frames, 6), 4, "1000", "s")
    whole = path.stat().st_size
    reader = subprocess.Popen([sys.executable, "-c", SHRINKING_READER, str(path)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    done = threading.Event()

    def cut_and_restore() -> None:
        while not done.is_set():
            os.truncate(path, whole - 8 * frames // 2)
            os.truncate(path, whole)

    cutter = threading.Thread(target=cut_and_restore)
    try:
        assert reader.stdout.readline() == "open\n"
        cutter.start()
        _, errors = reader.communicate(timeout=60)
    finally:
        done.set()
        if cutter.is_alive():
            cutter.join()
        reader.kill()
        reader.wait()
    assert reader.returncode == 0, (reader.returncode, errors)


def test_threads_reading_one_recording_each_get_their_frames(tmp_path: Path) -> None:
    frames = 1 << 19  # a few blocks for each thread
    path = wrap(tmp_path, "shared", random_bytes(8 * frames, 7), 4, "1000", "s")
    with qvsfile.open(path) as r:
        every = r.physical()
        parts = [(k * frames // 8, (k + 1) * frames // 8) for k in range(8)]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            got = list(pool.map(lambda part: r.physical(*part), parts * 4))
    for (first, last), values in zip(parts * 4, got):
        assert np.array_equal(values, every[first:last])


class Broken(NamedTuple):
    name: str
    base: str
    outcome: str
    changes: str


def broken_cases() -> List[Broken]:
    cases = []
    for line in (HERE / "broken_files.txt").read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            cases.append(Broken(*(cell.strip() for cell in line.split("|"))))
    return cases


def apply_changes(data: bytearray, changes: str, channels: int) -> bytearray:
    for change in changes.split(";"):
        verb, *args = change.split()
        if verb == "size":
            size = int(args[0])
            del data[size if size < 0 or size > 0 else 0:]
        else:
            at = int(args[0])
            values = bytes.fromhex("".join(args[1:]))
            starts = [at] if verb == "at" else [57 + 406 * k + at for k in range(channels)]
            for start in starts:
                data[start:start + len(values)] = values
    return data


@pytest.fixture(scope="module")
def bases(tmp_path_factory: pytest.TempPathFactory) -> Dict[str, Tuple[Path, bytes, int]]:
    tmp = tmp_path_factory.mktemp("bases")
    made = {}
    for name, channels, frames, fmt in (("3ch", 3, 600, "s"), ("64ch", 64, 300, "u")):
        raw = random_bytes(2 * channels * frames, seed=frames)
        made[name] = (wrap(tmp, name, raw, channels, "1000", fmt), raw, channels)
    return made


BROKEN = broken_cases()


@pytest.mark.parametrize("case", BROKEN, ids=[c.name for c in BROKEN])
def test_broken_files_give_qvsinfos_problems(tmp_path: Path, bases: dict, case: Broken) -> None:
    base, raw, channels = bases[case.base]
    path = tmp_path / f"{case.name}.qvs"
    path.write_bytes(apply_changes(bytearray(base.read_bytes()), case.changes, channels))
    info = qvsinfo_json(path)
    assert info["problems"], "the table's case must be one qvsinfo refuses"
    if case.outcome == "refused":
        with pytest.raises(qvsfile.FormatError) as refusal:
            qvsfile.open(path)
        assert refusal.value.problems == info["problems"]
        assert str(refusal.value) == f"{path}: " + "; ".join(info["problems"])
    else:
        with pytest.warns(qvsfile.CutFileWarning) as caught:
            r = qvsfile.open(path)
        assert all(p in str(caught[0].message) for p in info["problems"])
        with r:
            assert r.frame_count == info["frames"]
            stored = np.frombuffer(raw, "<i2").reshape(-1, channels)[: r.frame_count]
            np.testing.assert_array_equal(r.samples, stored)
    assert module_summary(path) == (qvsinfo_text(path), 1)


def test_what_is_not_a_regular_file_is_refused_without_waiting(tmp_path: Path) -> None:
    fifo = tmp_path / "fifo.qvs"
    os.mkfifo(fifo)
    for path, problem in ((fifo, "cannot read the file: it is not a regular file"),
                          (tmp_path, "cannot open the file: Is a directory")):
        with pytest.raises(qvsfile.FormatError) as refusal:
            qvsfile.open(path)
        assert refusal.value.problems == [problem] == qvsinfo_json(path)["problems"]
        assert module_summary(path) == (qvsinfo_text(path), 1)
    with pytest.raises(FileNotFoundError):
        qvsfile.open(tmp_path / "missing.qvs")


def resident_bytes() -> int:
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS line")


def test_sparse_file_past_four_gibibytes_is_mapped_not_read(tmp_path: Path) -> None:
    # qvswrap's records for two unsigned channels, with the block count of a
    # data section of 2^30 + 1000 frames, the frames themselves a hole but
    # for markers at the 4 GiB boundary and in the last frame.
    channels, frames = 2, 2**30 + 1000
    small = wrap(tmp_path, "small", random_bytes(4 * 256, 1), channels, "1000", "u")
    data_offset = 57 + 406 * channels
    path = tmp_path / "sparse.qvs"
    with small.open("rb") as source, path.open("wb") as target:
        header = bytearray(source.read(data_offset))
        header[53:57] = (frames // 256).to_bytes(4, "little")
        target.write(header)
        boundary_frame = (2**32 - data_offset) // 4 + 1  # the first frame past 4 GiB
        target.seek(data_offset + 4 * boundary_frame)
        target.write(np.array([0x1234, 0xFFFF], "<u2").tobytes())
        target.seek(data_offset + 4 * (frames - 1))
        target.write(np.array([7, 0x8000], "<u2").tobytes())
    info = qvsinfo_json(path)
    assert info["valid"] and info["frames"] == frames

    before = resident_bytes() if Path("/proc/self/status").exists() else None
    with qvsfile.open(path) as r:
        assert (r.frame_count, r.block_count) == (frames, info["block_count"])
        assert r.samples[boundary_frame].tolist() == [0x1234, 0xFFFF]
        assert r.samples[-1].tolist() == [7, 0x8000]
        tail = r.physical(-1000)
        assert np.array_equal(tail[-1], np.array([7, 0x8000]) * r.scale + r.offset)
        if before is not None:
            assert resident_bytes() - before < 64 << 20
    path.unlink()
