"""The QVS records' layout, field by field, as docs/qvs-format.md gives it.

Offsets are within each record; every field is little-endian.
"""

import numpy as np

# file_header, 37 bytes at file offset 0.
FILE_HEADER_SIZE = 37
SIGNATURE = b"QVSH\r\x00\x1aIN"
FILE_HEADER = np.dtype(
    [
        ("signature", "V9"),  # 0
        ("header_size", "<u2"),  # 9: 37
        ("reserved_a", "<u2"),  # 11: 0
        ("version", "<u2"),  # 13: 1
        ("layout_record_size", "<u2"),  # 15: 20
        ("channel_record_size", "<u2"),  # 17: 406
        ("reserved_b", "<u2"),  # 19: 0
        ("reserved_c", "<u2"),  # 21: 0
        ("channel_count", "<u2"),  # 23
        ("sample_interval", "<f8"),  # 25: seconds
        ("creation_time", "<u4"),  # 33: seconds since 1970, UTC
    ]
)
FILE_HEADER_VERSION = 1

# layout_record, 20 bytes at file offset 37.
LAYOUT_RECORD_SIZE = 20
LAYOUT_RECORD = np.dtype(
    [
        ("record_size", "<u2"),  # 0: 20
        ("channel_count", "<u2"),  # 2
        ("reserved_a", "<u2"),  # 4: 0
        ("reserved_b", "<u2"),  # 6: 0
        ("sample_bits", "<u2"),  # 8: 16
        ("block_length", "<u2"),  # 10: 256
        ("reserved_c", "<u4"),  # 12: 0
        ("block_count", "<u4"),  # 16
    ]
)
SAMPLE_BITS = 16
BLOCK_LENGTH = 256

# channel_record, 406 bytes, one per channel from file offset 57.
CHANNEL_RECORD_SIZE = 406
RESERVED_SIZE = 384
CHANNEL_RECORD = np.dtype(
    [
        ("record_size", "<u2"),  # 0: 406
        ("version", "<u2"),  # 2: 1
        ("reserved", "u1", (RESERVED_SIZE,)),  # 4: all 0
        ("format_flag", "<u2"),  # 388: 0 unsigned, 1 signed
        ("scale", "<f8"),  # 390
        ("offset", "<f8"),  # 398
    ]
)
CHANNEL_RECORD_VERSION = 1

assert FILE_HEADER.itemsize == FILE_HEADER_SIZE
assert LAYOUT_RECORD.itemsize == LAYOUT_RECORD_SIZE
assert CHANNEL_RECORD.itemsize == CHANNEL_RECORD_SIZE

SAMPLE_BYTES = 2


def field_offset(record: np.dtype, name: str) -> int:
    """Offset of a field within its record."""
    return record.fields[name][1]


def channel_record_offset(index: int) -> int:
    """File offset of channel record `index` (from 0)."""
    return data_section_offset(index)


def data_section_offset(channel_count: int) -> int:
    """File offset of the data section of a file of `channel_count` channels."""
    return FILE_HEADER_SIZE + LAYOUT_RECORD_SIZE + CHANNEL_RECORD_SIZE * channel_count
