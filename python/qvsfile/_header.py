"""Reads and checks the header records of a QVS file as qvsinfo does.

Every failed check gives one problem line in qvsinfo's words: the field, its
file offset, what was found and what was expected.
"""

from __future__ import annotations

import math
import sys
from dataclasses import dataclass, field
from typing import BinaryIO, List, Optional

import numpy as np

from . import _format as f
from ._text import shortest_text

# A file broken everywhere (thousands of channel records) would otherwise
# bury the first problems under the rest.
PROBLEMS_KEPT = 64


@dataclass
class Header:
    """What the records of a QVS file say, and every check that failed."""

    file_size: int = 0
    has_file_header: bool = False
    has_layout_record: bool = False
    has_channel_records: bool = False
    channel_count: int = 0
    sample_interval: float = 0.0
    creation_time: int = 0
    block_count: int = 0
    channels: Optional[np.ndarray] = None  # the channel records read
    data_offset: int = 0
    frames: int = 0
    problems: List[str] = field(default_factory=list)
    # Whether a problem other than a cut data section was found: a partial
    # last frame, or fewer whole blocks than block_count says.
    refused: bool = False
    dropped: int = 0

    def add(self, line: str, refuse: bool = True) -> None:
        if len(self.problems) < PROBLEMS_KEPT:
            self.problems.append(line)
        else:
            self.dropped += 1
        self.refused = self.refused or refuse

    def mismatch(self, name: str, offset: int, found: str, expected: str, note: str = "") -> None:
        line = f"{name} at byte {offset}: found {found}, expected {expected}"
        self.add(line + (f": {note}" if note else ""))

    def finish(self) -> None:
        if self.dropped:
            noun = "more problem" if self.dropped == 1 else "more problems"
            self.problems.append(f"and {self.dropped} {noun} not shown")
            self.dropped = 0


def _count(n: int, noun: str) -> str:
    """A count with its noun, which takes an s for every count but 1."""
    return f"{n} {noun}" + ("" if n == 1 else "s")


def _hex(data: bytes) -> str:
    return " ".join(f"{b:02X}" for b in data)


def _read_full(stream: BinaryIO, size: int) -> bytes:
    parts = []
    while size > 0:
        part = stream.read(size)
        if not part:
            break
        parts.append(part)
        size -= len(part)
    return b"".join(parts)


def _read_record(stream: BinaryIO, size: int, name: str, offset: int, h: Header) -> Optional[bytes]:
    data = _read_full(stream, size)
    if len(data) == size:
        return data
    note = "the file is empty" if offset == 0 and not data else "the file ends inside this record"
    h.mismatch(name, offset, _count(len(data), "byte"), _count(size, "byte"), note)
    return None


def _fixed(h: Header, name: str, record_at: int, record: np.void, dtype: np.dtype,
           field_name: str, expected: int) -> None:
    found = int(record[field_name])
    if found != expected:
        h.mismatch(name, record_at + f.field_offset(dtype, field_name), str(found), str(expected))


def _check_file_header(r: np.void, h: Header) -> None:
    d = f.FILE_HEADER
    _fixed(h, "file_header.header_size", 0, r, d, "header_size", f.FILE_HEADER_SIZE)
    _fixed(h, "file_header.reserved", 0, r, d, "reserved_a", 0)
    _fixed(h, "file_header.version", 0, r, d, "version", f.FILE_HEADER_VERSION)
    _fixed(h, "file_header.layout_record_size", 0, r, d, "layout_record_size", f.LAYOUT_RECORD_SIZE)
    _fixed(h, "file_header.channel_record_size", 0, r, d, "channel_record_size",
           f.CHANNEL_RECORD_SIZE)
    _fixed(h, "file_header.reserved", 0, r, d, "reserved_b", 0)
    _fixed(h, "file_header.reserved", 0, r, d, "reserved_c", 0)
    h.channel_count = int(r["channel_count"])
    if h.channel_count == 0:
        h.mismatch("file_header.channel_count", f.field_offset(d, "channel_count"), "0",
                   "1 to 65535")
    h.sample_interval = float(r["sample_interval"])
    # A subnormal interval, or one whose frequency is subnormal, is no time
    # step a reader can use.
    smallest = sys.float_info.min
    at = f.field_offset(d, "sample_interval")
    if not (math.isfinite(h.sample_interval) and h.sample_interval >= smallest):
        h.mismatch("file_header.sample_interval", at, shortest_text(h.sample_interval),
                   "a finite normal number of seconds above 0")
    elif 1.0 / h.sample_interval < smallest:
        # The longest interval with a normal frequency: 2^1022 s.
        h.mismatch("file_header.sample_interval", at, shortest_text(h.sample_interval),
                   f"a number of seconds up to {shortest_text(1.0 / smallest)}",
                   f"its frequency, {shortest_text(1.0 / h.sample_interval)} Hz, is subnormal")
    h.creation_time = int(r["creation_time"])


def _check_layout_record(r: np.void, h: Header) -> None:
    d = f.LAYOUT_RECORD
    at = f.FILE_HEADER_SIZE
    _fixed(h, "layout_record.record_size", at, r, d, "record_size", f.LAYOUT_RECORD_SIZE)
    count = int(r["channel_count"])
    if count != h.channel_count:
        h.mismatch("layout_record.channel_count", at + f.field_offset(d, "channel_count"),
                   str(count), f"{h.channel_count} (file_header.channel_count)")
    _fixed(h, "layout_record.reserved", at, r, d, "reserved_a", 0)
    _fixed(h, "layout_record.reserved", at, r, d, "reserved_b", 0)
    _fixed(h, "layout_record.sample_bits", at, r, d, "sample_bits", f.SAMPLE_BITS)
    _fixed(h, "layout_record.block_length", at, r, d, "block_length", f.BLOCK_LENGTH)
    _fixed(h, "layout_record.reserved", at, r, d, "reserved_c", 0)
    h.block_count = int(r["block_count"])


def _check_channel_records(records: np.ndarray, h: Header) -> None:
    """Checks whole channel records, looking closer only at the bad ones."""
    d = f.CHANNEL_RECORD
    if len(records) == 0:
        return
    flags = records["format_flag"]
    first_flag = int(flags[0])
    reserved_bad = records["reserved"].any(axis=1)
    bad = (
        (records["record_size"] != f.CHANNEL_RECORD_SIZE)
        | (records["version"] != f.CHANNEL_RECORD_VERSION)
        | reserved_bad
        | (flags > 1)
        | ((first_flag <= 1) & (flags != first_flag))
        | ~np.isfinite(records["scale"])
        | ~np.isfinite(records["offset"])
    )
    for index in np.flatnonzero(bad):
        r = records[index]
        at = f.channel_record_offset(int(index))
        name = f"channel_record[{index}]"
        _fixed(h, name + ".record_size", at, r, d, "record_size", f.CHANNEL_RECORD_SIZE)
        _fixed(h, name + ".version", at, r, d, "version", f.CHANNEL_RECORD_VERSION)
        if reserved_bad[index]:
            first = int(np.flatnonzero(r["reserved"])[0])
            h.mismatch(name + ".reserved", at + f.field_offset(d, "reserved") + first,
                       _hex(bytes([r["reserved"][first]])), "00 (384 zero bytes)")
        for name_of_value in ("scale", "offset"):
            value = float(r[name_of_value])
            if not math.isfinite(value):
                h.mismatch(name + "." + name_of_value, at + f.field_offset(d, name_of_value),
                           shortest_text(value), "a finite number")
        flag = int(r["format_flag"])
        flag_at = at + f.field_offset(d, "format_flag")
        if flag > 1:
            h.mismatch(name + ".format_flag", flag_at, str(flag), "0 (unsigned) or 1 (signed)")
        elif index > 0 and first_flag <= 1 and flag != first_flag:
            h.mismatch(name + ".format_flag", flag_at, str(flag),
                       f"{first_flag} (as in channel_record[0])")


def _check_size(h: Header) -> None:
    frame_bytes = f.SAMPLE_BYTES * h.channel_count
    data_bytes = h.file_size - h.data_offset
    h.frames = data_bytes // frame_bytes
    partial = data_bytes % frame_bytes
    if partial:
        shorter = h.data_offset + h.frames * frame_bytes
        h.add(f"file size: found {h.file_size} bytes, expected {shorter} "
              f"({_count(h.frames, 'whole frame')} of {frame_bytes} bytes) or "
              f"{shorter + frame_bytes}: off by a partial frame of {_count(partial, 'byte')} "
              f"at byte {shorter}", refuse=False)
    blocks = h.frames // f.BLOCK_LENGTH
    if h.block_count != blocks:
        at = f.FILE_HEADER_SIZE + f.field_offset(f.LAYOUT_RECORD, "block_count")
        # More blocks than the data section holds: the file was cut short,
        # and its whole frames are still good.
        h.add(f"layout_record.block_count at byte {at}: found {h.block_count}, expected "
              f"{blocks} ({_count(h.frames, 'frame')} / 256)", refuse=h.block_count < blocks)


def read_header(stream: BinaryIO, file_size: int) -> Header:
    """Reads and checks the records of a QVS file of `file_size` bytes.

    Parameters
    ----------
    stream : BinaryIO
        The file, standing at its start.
    file_size : int
        Its size in bytes.

    Returns
    -------
    Header
        The values read and every problem found; fields of records that could
        not be read keep their defaults.
    """
    h = Header(file_size=file_size)
    try:
        _read_records(stream, h)
    finally:
        h.finish()
    return h


def _read_records(stream: BinaryIO, h: Header) -> None:
    data = _read_record(stream, f.FILE_HEADER_SIZE, "file_header", 0, h)
    if data is None:
        return
    if data[: len(f.SIGNATURE)] != f.SIGNATURE:
        # Anything else in a file that is not a QVS file would only be noise.
        h.mismatch("file_header.signature", 0, _hex(data[: len(f.SIGNATURE)]),
                   _hex(f.SIGNATURE), "this is not a QVS file")
        return
    h.has_file_header = True
    _check_file_header(np.frombuffer(data, f.FILE_HEADER)[0], h)

    data = _read_record(stream, f.LAYOUT_RECORD_SIZE, "layout_record", f.FILE_HEADER_SIZE, h)
    if data is None:
        return
    h.has_layout_record = True
    _check_layout_record(np.frombuffer(data, f.LAYOUT_RECORD)[0], h)
    if h.channel_count == 0:
        return

    wanted = h.channel_count * f.CHANNEL_RECORD_SIZE
    data = _read_full(stream, wanted)
    whole = len(data) // f.CHANNEL_RECORD_SIZE
    h.channels = np.frombuffer(data, f.CHANNEL_RECORD, count=whole)
    _check_channel_records(h.channels, h)
    if whole < h.channel_count:
        h.mismatch(f"channel_record[{whole}] of {h.channel_count}", f.channel_record_offset(whole),
                   _count(len(data) % f.CHANNEL_RECORD_SIZE, "byte"),
                   _count(f.CHANNEL_RECORD_SIZE, "byte"),
                   "the file ends inside this record")
        return
    h.has_channel_records = True
    h.data_offset = f.data_section_offset(h.channel_count)
    # A file that shrank between measuring and reading ends inside a record
    # above; one that grew is checked against the size measured.
    h.file_size = max(h.file_size, h.data_offset)
    _check_size(h)
