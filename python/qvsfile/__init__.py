"""Read QVS files of 16-bit multichannel samples as numpy arrays.

A QVS file holds header records (channel count, sample interval, creation
time, sample format, and each channel's scale and offset) and then the
samples, frame after frame; docs/qvs-format.md of the qvswrap sources gives
every field. ``qvsfile.open(path)`` checks the records as ``qvsinfo`` does and
maps the samples into memory without reading them.

Examples
--------
>>> import qvsfile
>>> with qvsfile.open("recording.qvs") as r:
...     volts = r.physical(0, 1000, channels=[0, 2])
"""

from __future__ import annotations

import datetime
import errno
import io
import mmap
import os
import stat
import threading
import warnings
from collections.abc import Sequence as SequenceType
from typing import Optional, Sequence, Tuple, Union

import numpy as np

from . import _format
from ._header import Header, read_header
from ._text import shortest_reciprocal

__all__ = ["open", "Recording", "FormatError", "CutFileWarning"]
__version__ = "1.0.0"

PathLike = Union[str, "os.PathLike[str]"]

# Samples read and converted at a time by physical(): small enough for the
# processor's caches, large enough that the per-block work does not count.
_CHUNK_SAMPLES = 1 << 16


class FormatError(ValueError):
    """The file is not a QVS file that can be read.

    Attributes
    ----------
    problems : list of str
        One line per failed check, in qvsinfo's words.
    """

    def __init__(self, path: str, problems: Sequence[str]) -> None:
        self.path = path
        self.problems = list(problems)
        super().__init__(f"{path}: " + "; ".join(self.problems))


class CutFileWarning(UserWarning):
    """The data section ends early; its whole frames are read."""


def _open_regular_file(path: str) -> int:
    """A descriptor of `path` for reading, refusing what is not a regular file.

    The descriptor is opened without waiting, so that a FIFO is refused
    rather than waited on.
    """
    flags = os.O_RDONLY | getattr(os, "O_BINARY", 0) | getattr(os, "O_NONBLOCK", 0)
    fd = os.open(path, flags)
    try:
        mode = os.fstat(fd).st_mode
        if stat.S_ISDIR(mode):
            raise FormatError(path, ["cannot open the file: " + os.strerror(errno.EISDIR)])
        if not stat.S_ISREG(mode):
            raise FormatError(path, ["cannot read the file: it is not a regular file"])
    except BaseException:
        os.close(fd)
        raise
    return fd


def _is_index(value: object) -> bool:
    """Whether `value` is an integer: a Python or numpy one, but not a bool."""
    return isinstance(value, (int, np.integer)) and not isinstance(value, bool)


def _frame_range(start: object, stop: object, frame_count: int) -> Tuple[int, int]:
    """The frames `start:stop` takes of `frame_count`, as first and end."""
    for name, value in (("start", start), ("stop", stop)):
        if isinstance(value, (bool, np.bool_)):
            raise TypeError(f"{name} must be an integer frame index, not the bool {value}")
    first, last, _ = slice(start, stop).indices(frame_count)
    return first, max(first, last)


def _channel_indices(channels: object, channel_count: int) -> np.ndarray:
    """The 0-based channel indices `channels` names, checked, as an intp array.

    Taken: an integer, a sequence of integers (a list, tuple or range) or a
    one-dimensional integer array. Refused: floats, bools, text, slices,
    boolean masks and nested sequences, rather than guessed at.
    """
    if isinstance(channels, (str, bytes, bytearray)):
        raise TypeError(f"channels must be integer indices, not the text {channels!r}")
    if isinstance(channels, (bool, np.bool_)):
        raise TypeError(f"channels must be integer indices, not the bool {channels}")
    if isinstance(channels, slice):
        raise TypeError("channels must be integer indices, not a slice; "
                        "range(start, stop) names the same channels")
    if _is_index(channels):
        channels = [channels]
    if isinstance(channels, np.ndarray) or (
            hasattr(channels, "__array__") and not isinstance(channels, SequenceType)):
        return _array_indices(np.asarray(channels), channel_count)
    if not isinstance(channels, SequenceType):
        raise TypeError(f"channels must be a sequence of integer indices, not "
                        f"{type(channels).__name__}")
    for value in channels:
        if not _is_index(value):
            raise TypeError(f"channel index {value!r} is not an integer "
                            f"({type(value).__name__})")
        if not 0 <= value < channel_count:
            raise IndexError(f"channel {value} is not one of 0 to {channel_count - 1}")
    return np.array(channels, dtype=np.intp).reshape(-1)


def _array_indices(values: np.ndarray, channel_count: int) -> np.ndarray:
    """`_channel_indices` of a numpy array."""
    if values.ndim > 1:
        raise TypeError(f"channels must be one list of indices, not an array of "
                        f"shape {values.shape}")
    values = values.reshape(-1)
    if values.dtype.kind == "b":
        raise TypeError("channels must be integer indices, not a boolean mask; "
                        "numpy.flatnonzero(mask) gives its indices")
    if values.dtype.kind not in "iu" and values.size:
        raise TypeError(f"channels must be integer indices, not an array of {values.dtype}")
    bad = values[(values < 0) | (values >= channel_count)]
    if bad.size:
        raise IndexError(f"channel {bad[0]} is not one of 0 to {channel_count - 1}")
    return values.astype(np.intp)


class Recording:
    """A QVS file, open for reading.

    Made by :func:`open`. Every attribute is read-only.

    Attributes
    ----------
    path : str
        The file's name as given.
    channel_count : int
        Channels per frame.
    frequency : float
        Frames per second: the decimal with the fewest digits whose reciprocal
        is exactly `sample_interval` (as qvsinfo shows it).
    sample_interval : float
        Seconds between frames, as stored.
    creation_time : datetime.datetime
        When the file was made, in UTC (an aware datetime).
    sample_format : str
        ``"u"`` for unsigned samples (0 to 65535), ``"s"`` for signed ones
        (-32768 to 32767).
    scale, offset : numpy.ndarray
        Each channel's calibration, float64, one per channel: the physical
        value is ``sample * scale + offset``.
    frame_count : int
        Whole frames in the data section.
    block_count : int
        Blocks of 256 frames, as the file's `layout_record` says.
    samples : numpy.memmap
        The stored samples, shape (frame_count, channel_count), dtype ``<u2``
        or ``<i2``, read-only and read from the file only where used. It is
        a memory map: touching a part that the file lost after it was opened
        ends the process (SIGBUS). :meth:`physical` reads with file reads
        and raises :class:`FormatError` instead.
    """

    def __init__(self, path: PathLike) -> None:
        self.path = os.fspath(path)
        self._map: Optional[mmap.mmap] = None
        self._file: Optional[io.FileIO] = None
        # One position for every thread's reads: a seek and its reads go
        # together.
        self._read_lock = threading.Lock()
        stream = os.fdopen(_open_regular_file(self.path), "rb", buffering=0)
        try:
            header = read_header(stream, os.fstat(stream.fileno()).st_size)
            if header.refused:
                raise FormatError(self.path, header.problems)
            if header.problems:
                warnings.warn(
                    f"{self.path}: the data section is cut short; its {header.frames} whole "
                    + ("frame is" if header.frames == 1 else "frames are") + " read: "
                    + "; ".join(header.problems),
                    CutFileWarning, stacklevel=3)
            self._set_values(header)
            length = header.data_offset + header.frames * self._frame_bytes
            self._map = mmap.mmap(stream.fileno(), length, access=mmap.ACCESS_READ)
        except BaseException:
            stream.close()
            raise
        # Kept for physical(), which reads the file rather than the map: a
        # mapped page that the file lost ends the process when touched, while
        # a read just comes back short.
        self._file = stream
        self._data_offset = header.data_offset
        self._samples = np.frombuffer(
            self._map, dtype=self._dtype, count=header.frames * header.channel_count,
            offset=header.data_offset,
        ).reshape(header.frames, header.channel_count).view(np.memmap)

    def _set_values(self, h: Header) -> None:
        channels = h.channels
        self._channel_count = h.channel_count
        self._frame_bytes = _format.SAMPLE_BYTES * h.channel_count
        self._sample_interval = h.sample_interval
        self._frequency = shortest_reciprocal(h.sample_interval)
        self._creation_time = datetime.datetime.fromtimestamp(
            h.creation_time, tz=datetime.timezone.utc)
        self._sample_format = "s" if int(channels["format_flag"][0]) == 1 else "u"
        self._dtype = np.dtype("<i2" if self._sample_format == "s" else "<u2")
        self._scale = np.array(channels["scale"], dtype=np.float64)
        self._offset = np.array(channels["offset"], dtype=np.float64)
        self._scale.flags.writeable = False
        self._offset.flags.writeable = False
        self._frame_count = h.frames
        self._block_count = h.block_count

    channel_count = property(lambda self: self._channel_count)
    frequency = property(lambda self: self._frequency)
    sample_interval = property(lambda self: self._sample_interval)
    creation_time = property(lambda self: self._creation_time)
    sample_format = property(lambda self: self._sample_format)
    scale = property(lambda self: self._scale)
    offset = property(lambda self: self._offset)
    frame_count = property(lambda self: self._frame_count)
    block_count = property(lambda self: self._block_count)

    @property
    def samples(self) -> np.memmap:
        if self._samples is None:
            raise self._closed()
        return self._samples

    def _closed(self) -> ValueError:
        return ValueError(f"{self.path}: the recording is closed")

    def _read_frames(self, first: int, target: memoryview) -> None:
        """Fills `target` with the stored bytes of the frames from `first`."""
        at = self._data_offset + first * self._frame_bytes
        got = 0
        with self._read_lock:
            if self._file is None:
                raise self._closed()
            self._file.seek(at)
            while got < len(target):
                count = self._file.readinto(target[got:])
                if not count:
                    break
                got += count
            if got == len(target):
                return
            # The read stopped at the end of the file, which may lie before
            # where it started.
            size = min(at + got, os.fstat(self._file.fileno()).st_size)
        frame = first + got // self._frame_bytes
        raise FormatError(self.path, [
            f"the file shrank to {size} bytes after it was opened; frame {frame} "
            f"ends at byte {self._data_offset + (frame + 1) * self._frame_bytes}"])

    def physical(self, start: int = 0, stop: Optional[int] = None,
                 channels: Optional[Sequence[int]] = None,
                 dtype: "np.typing.DTypeLike" = np.float64) -> np.ndarray:
        """Calibrated values: ``sample * scale + offset`` per channel.

        Computed in float64 (the sample converted exactly, one multiplication,
        then one addition), then stored as `dtype`.

        Parameters
        ----------
        start, stop : int, optional
            The frames, as a Python slice ``start:stop`` takes them (half-open;
            negative values count from the end). All frames by default.
        channels : sequence of int, optional
            0-based channel indices, in the order wanted (repeats allowed): a
            list, tuple or range of ints, a one-dimensional integer array, or
            one int. All channels by default.
        dtype : numpy dtype, optional
            A floating-point type for the result; float64 by default.

        Returns
        -------
        numpy.ndarray
            Shape (frames, channels).

        Raises
        ------
        TypeError
            `channels` that are not integer indices (floats, bools, text, a
            slice, a boolean mask), a `start` or `stop` that is no integer,
            or a `dtype` that is not floating-point.
        IndexError
            A channel index outside 0 to channel_count - 1.
        FormatError
            The file became shorter than these frames after it was opened.
        """
        if self._file is None:
            raise self._closed()
        first, last = _frame_range(start, stop, self._frame_count)
        if channels is None:
            picked = None
            scale, offset = self._scale, self._offset
        else:
            picked = _channel_indices(channels, self._channel_count)
            scale, offset = self._scale[picked], self._offset[picked]
        dtype = np.dtype(dtype)
        if not np.issubdtype(dtype, np.floating):
            raise TypeError(f"physical values need a floating-point dtype, not {dtype}")
        out = np.empty((last - first, len(scale)), dtype=dtype)
        # Frames a block: bounded in the samples read and in the values made.
        step = max(1, _CHUNK_SAMPLES // max(self._channel_count, len(scale)))
        stored = np.empty(min(step, last - first) * self._frame_bytes, np.uint8)
        block = stored.view(self._dtype).reshape(-1, self._channel_count)
        work = None if dtype == np.float64 else np.empty((step, len(scale)), np.float64)
        for at in range(first, last, step):
            end = min(at + step, last)
            self._read_frames(at, memoryview(stored)[: (end - at) * self._frame_bytes])
            part = block[: end - at] if picked is None else block[: end - at][:, picked]
            target = out[at - first:end - first] if work is None else work[: end - at]
            np.multiply(part, scale, out=target)
            np.add(target, offset, out=target)
            if work is not None:
                out[at - first:end - first] = target
        return out

    def close(self) -> None:
        """Releases the file and the memory map; arrays taken from `samples` keep the map alive."""
        self._samples = None
        with self._read_lock:
            if self._file is not None:
                self._file.close()
                self._file = None
        if self._map is not None:
            try:
                self._map.close()
            except BufferError:
                pass  # arrays made from it still hold it; it closes with them
            self._map = None

    def __del__(self) -> None:
        if getattr(self, "_file", None) is not None:
            self._file.close()
            self._file = None

    def __enter__(self) -> "Recording":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        channels = "channel" if self._channel_count == 1 else "channels"
        frames = "frame" if self._frame_count == 1 else "frames"
        return (f"<qvsfile.Recording {self.path!r}: {self._channel_count} {channels}, "
                f"{self._frame_count} {frames} at {self._frequency:g} Hz, "
                f"format {self._sample_format!r}>")


def open(path: PathLike) -> Recording:  # noqa: A001 - the module's one entry point
    """Opens a QVS file for reading.

    Parameters
    ----------
    path : str or os.PathLike
        The file.

    Returns
    -------
    Recording
        Its values, and its samples mapped into memory.

    Raises
    ------
    FormatError
        The file is not a QVS file, or its records fail a check; the message
        and `problems` give qvsinfo's problem lines.
    OSError
        The file cannot be opened or read.

    Warns
    -----
    CutFileWarning
        The data section ends inside a frame or holds fewer blocks than the
        header says: the whole frames are read.
    """
    return Recording(path)
