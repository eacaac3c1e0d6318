"""Numbers as text, in the forms qvsinfo prints, so that summaries match."""

import datetime
import math


def shortest_text(value: float) -> str:
    """Shortest text that reads back as exactly `value`.

    Of the fixed and the scientific form of the shortest digits, the shorter
    one, fixed on a tie ("0.001", "1e-05", "1e+07", "-0"); "inf", "-inf" and
    "nan" for the rest.
    """
    if math.isnan(value):
        return "nan"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    sign = "-" if math.copysign(1.0, value) < 0 else ""
    # repr() gives the shortest digits that read back; split them from the
    # decimal exponent of the first one.
    text = repr(abs(value))
    if "e" in text:
        digits_text, exponent_text = text.split("e")
        exponent = int(exponent_text)
    else:
        digits_text, exponent = text, None
    if "." in digits_text:
        whole, fraction = digits_text.split(".")
    else:
        whole, fraction = digits_text, ""
    if exponent is None:
        if whole.strip("0"):
            exponent = len(whole.lstrip("0")) - 1
        else:
            exponent = -(len(fraction) - len(fraction.lstrip("0"))) - 1
    digits = (whole + fraction).lstrip("0").rstrip("0") or "0"
    if digits == "0":
        return sign + "0"
    scientific = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    scientific += "e" + ("-" if exponent < 0 else "+") + f"{abs(exponent):02d}"
    if exponent >= len(digits) - 1:
        fixed = digits + "0" * (exponent - len(digits) + 1)
    elif exponent >= 0:
        fixed = digits[: exponent + 1] + "." + digits[exponent + 1 :]
    else:
        fixed = "0." + "0" * (-exponent - 1) + digits
    return sign + (fixed if len(fixed) <= len(scientific) else scientific)


def significant_17_text(value: float) -> str:
    """`value` with 17 significant digits, as C's "%.17g" writes it."""
    if math.isnan(value):
        return "nan"
    return format(value, ".17g")


def shortest_reciprocal(interval: float) -> float:
    """The frequency a sample interval stands for.

    Of the decimals whose reciprocal is exactly `interval`, the one with the
    fewest significant digits (25000.0 for 1/25000, where 1 / interval is
    24999.999999999996); 1 / interval where there is none.
    """
    try:
        reciprocal = 1.0 / interval
    except ZeroDivisionError:
        return math.copysign(math.inf, interval)
    if not math.isfinite(reciprocal):
        return reciprocal
    for digits in range(1, 18):
        candidate = float(format(reciprocal, f".{digits}g"))
        if candidate != 0 and 1.0 / candidate == interval:
            return candidate
    return reciprocal


def iso8601_utc(seconds: int) -> str:
    """Seconds since 1970-01-01 00:00:00 UTC as "YYYY-MM-DDTHH:MM:SSZ"."""
    moment = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds)
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")
