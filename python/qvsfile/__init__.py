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
import mmap
import os
import stat
import warnings
from typing import Optional, Sequence, Union

import numpy as np

from . import _format
from ._header import Header, read_header
from ._text import shortest_reciprocal

__all__ = ["open", "Recording", "FormatError", "CutFileWarning"]
__version__ = "1.0.0"

PathLike = Union[str, "os.PathLike[str]"]

# Frames converted at a time by physical(): small enough for the processor's
# caches, large enough that the per-chunk work does not count.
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
        or ``<i2``, read-only and read from the file only where used.
    """

    def __init__(self, path: PathLike) -> None:
        self.path = os.fspath(path)
        self._map: Optional[mmap.mmap] = None
        self._fd: Optional[int] = None
        fd = _open_regular_file(self.path)
        with os.fdopen(fd, "rb", buffering=0) as stream:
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
            length = header.data_offset + header.frames * 2 * header.channel_count
            self._map = mmap.mmap(stream.fileno(), length, access=mmap.ACCESS_READ)
            # Kept to see the file's length: a mapped page past the end of a
            # file that shrank ends the process (SIGBUS) when it is touched.
            self._fd = os.dup(stream.fileno())
        self._data_offset = header.data_offset
        self._samples = np.frombuffer(
            self._map, dtype=self._dtype, count=header.frames * header.channel_count,
            offset=header.data_offset,
        ).reshape(header.frames, header.channel_count).view(np.memmap)

    def _set_values(self, h: Header) -> None:
        channels = h.channels
        self._channel_count = h.channel_count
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
            raise ValueError(f"{self.path}: the recording is closed")
        return self._samples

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
            0-based channel indices, in the order wanted (repeats allowed).
            All channels by default.
        dtype : numpy dtype, optional
            A floating-point type for the result; float64 by default.

        Returns
        -------
        numpy.ndarray
            Shape (frames, channels).

        Raises
        ------
        IndexError
            A channel index outside 0 to channel_count - 1.
        FormatError
            The file became shorter than these frames after it was opened.
        """
        samples = self.samples
        first, last, _ = slice(start, stop).indices(self._frame_count)
        last = max(first, last)
        if last > first and self._fd is not None:
            end = self._data_offset + last * 2 * self._channel_count
            size = os.fstat(self._fd).st_size
            if size < end:
                raise FormatError(self.path, [
                    f"the file shrank to {size} bytes after it was opened; frame {last - 1} "
                    f"ends at byte {end}"])
        if channels is None:
            picked = None
            scale, offset = self._scale, self._offset
        else:
            picked = np.asarray(channels, dtype=np.intp).reshape(-1)
            bad = picked[(picked < 0) | (picked >= self._channel_count)]
            if bad.size:
                raise IndexError(f"channel {bad[0]} is not one of 0 to {self._channel_count - 1}")
            scale, offset = self._scale[picked], self._offset[picked]
        dtype = np.dtype(dtype)
        if not np.issubdtype(dtype, np.floating):
            raise TypeError(f"physical values need a floating-point dtype, not {dtype}")
        out = np.empty((last - first, len(scale)), dtype=dtype)
        step = max(1, _CHUNK_SAMPLES // max(1, len(scale)))
        work = None if dtype == np.float64 else np.empty((step, len(scale)), np.float64)
        for at in range(first, last, step):
            end = min(at + step, last)
            part = samples[at:end] if picked is None else samples[at:end][:, picked]
            target = out[at - first:end - first] if work is None else work[: end - at]
            np.multiply(part, scale, out=target)
            np.add(target, offset, out=target)
            if work is not None:
                out[at - first:end - first] = target
        return out

    def close(self) -> None:
        """Releases the memory map; arrays taken from `samples` keep it alive."""
        self._samples = None
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None
        if self._map is not None:
            try:
                self._map.close()
            except BufferError:
                pass  # arrays made from it still hold it; it closes with them
            self._map = None

    def __del__(self) -> None:
        if getattr(self, "_fd", None) is not None:
            os.close(self._fd)
            self._fd = None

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
