"""``python3 -m qvsfile FILE...``: the summary ``qvsinfo FILE...`` prints.

The same lines for each file (the name, the verdict and problems, the
header's values, the calibration table), without qvsinfo's layout note.
Exit status 0 when every file is valid, 1 when any is not or cannot be read,
2 for a command line without a file.
"""

from __future__ import annotations

import os
import sys
from typing import List, Sequence, Tuple

from . import FormatError, _open_regular_file
from ._header import Header, read_header
from ._text import iso8601_utc, shortest_reciprocal, shortest_text, significant_17_text

_LABEL_WIDTH = 21


def _fields(fields: Sequence[Tuple[str, str]]) -> str:
    """"  label:   value" lines, the values in one column."""
    return "".join(
        "  " + label + " " * (_LABEL_WIDTH - min(_LABEL_WIDTH - 1, len(label))) + value + "\n"
        for label, value in fields)


def _table(rows: Sequence[Sequence[str]]) -> str:
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    lines = []
    for row in rows:
        cells = [cell.ljust(widths[i]) if i + 1 < len(row) else cell for i, cell in enumerate(row)]
        lines.append("  " + "  ".join(cells) + "\n")
    return "".join(lines)


def _format_text(flag: int) -> str:
    if flag == 0:
        return "u (unsigned 16-bit)"
    if flag == 1:
        return "s (signed 16-bit)"
    return f"unknown (format_flag {flag})"


def summary(name: str, h: Header) -> str:
    """The lines qvsinfo prints for a file whose records read as `h`."""
    fields: List[Tuple[str, str]] = [("valid:", "no" if h.problems else "yes")]
    fields += [("problem:", problem) for problem in h.problems]
    if h.has_file_header:
        fields += [
            ("channels:", str(h.channel_count)),
            ("sampling frequency:", shortest_text(shortest_reciprocal(h.sample_interval)) + " Hz"),
            ("sample interval:", shortest_text(h.sample_interval) + " s"),
            ("creation time:", f"{iso8601_utc(h.creation_time)} ({h.creation_time})"),
        ]
    has_channels = h.channels is not None and len(h.channels) > 0
    if has_channels:
        fields.append(("sample format:", _format_text(int(h.channels["format_flag"][0]))))
    if h.has_layout_record:
        fields.append(("block count:", str(h.block_count)))
    if h.has_channel_records:
        fields.append(("frames:", str(h.frames)))
        fields.append(("duration:", shortest_text(h.frames * h.sample_interval) + " s"))
    text = name + "\n" + _fields(fields)
    if has_channels:
        rows = [["channel", "scale", "offset"]]
        rows += [[str(c + 1), significant_17_text(float(r["scale"])),
                  significant_17_text(float(r["offset"]))] for c, r in enumerate(h.channels)]
        text += _table(rows)
    return text


def _examine(name: str) -> Tuple[str, bool]:
    try:
        fd = _open_regular_file(name)
    except FormatError as e:
        h = Header(problems=e.problems)
    except OSError as e:
        h = Header(problems=[f"cannot open the file: {e.strerror}"])
    else:
        with os.fdopen(fd, "rb", buffering=0) as stream:
            h = read_header(stream, os.fstat(stream.fileno()).st_size)
    return summary(name, h), not h.problems


USAGE = "usage: python3 -m qvsfile FILE.qvs..."


def main(argv: Sequence[str]) -> int:
    """Prints the summary of each file; returns the exit status."""
    names = list(argv)
    if names[:1] == ["--"]:
        names = names[1:]
    elif names[:1] in (["-h"], ["--help"]):
        print(USAGE)
        return 0
    elif names[:1] and names[0].startswith("--"):
        print(f"qvsfile: unknown option {names[0]}\n{USAGE}", file=sys.stderr)
        return 2
    if not names:
        print(USAGE, file=sys.stderr)
        return 2
    all_valid = True
    for index, name in enumerate(names):
        text, valid = _examine(name)
        sys.stdout.write(("\n" if index else "") + text)
        all_valid = all_valid and valid
    return 0 if all_valid else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
