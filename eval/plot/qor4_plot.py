"""Draws qor4_eval's pictures as SVG with matplotlib.

    qor4_plot.py det OUT.svg DET.tsv LABEL [DET.tsv LABEL ...]
    qor4_plot.py hist OUT.svg HIST.tsv

det: FNMR against FMR on normal-deviate axes, one curve per DET file (qor4_eval report --det).
hist: the mated and non-mated score distributions of a histogram file, each as the fraction of
its own comparisons per bin.

Exit 0 when OUT.svg was written; otherwise one line on standard error and exit 1 (bad usage),
2 (an input that cannot be read or used, an output that cannot be written) or 3 (matplotlib is
missing). The same input gives the same bytes. Labels and other text from the files are drawn
as they stand: mathtext is off for them, and nothing of them is run.
"""

import math
import os
import sys
import tempfile

DET_HEADER = "threshold\tfalse_matches\tnon_mated\tfalse_non_matches\tmated"
HIST_HEADER = "bin_low\tbin_high\tmated\tnon_mated"
USAGE = "usage: qor4_plot.py det OUT.svg DET.tsv LABEL [DET.tsv LABEL ...] | hist OUT.svg HIST.tsv"

# Rates labelled on both DET axes.
DET_TICKS = (1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 0.1, 0.2, 0.5)
# A point is kept once it lies this fraction of the axis' span away from the last kept point:
# at most a few thousand points, none of the dropped ones visibly off the drawn line.
DECIMATE_FRACTION = 1.0 / 1500.0


class InputError(Exception):
    """An input that cannot be read or used; the message names it."""


# The normal deviate of a probability (Wichura's algorithm AS 241, relative error about 1e-16),
# over a numpy array of values strictly between 0 and 1.
_AS241_CENTRAL = (
    (3.387132872796366608, 133.14166789178437745, 1971.5909503065514427, 13731.693765509461125,
     45921.953931549871457, 67265.770927008700853, 33430.575583588128105, 2509.0809287301226727),
    (1.0, 42.313330701600911252, 687.1870074920579083, 5394.1960214247511077,
     21213.794301586595867, 39307.89580009271061, 28729.085735721942674, 5226.495278852545925))
_AS241_NEAR = (
    (1.42343711074968357734, 4.6303378461565452959, 5.7694972214606914055, 3.64784832476320460504,
     1.27045825245236838258, 0.24178072517745061177, 0.0227238449892691845833,
     7.7454501427834140764e-4),
    (1.0, 2.05319162663775882187, 1.6763848301838038494, 0.68976733498510000455,
     0.14810397642748007459, 0.0151986665636164571966, 5.475938084995344946e-4,
     1.05075007164441684324e-9))
_AS241_FAR = (
    (6.6579046435011037772, 5.4637849111641143699, 1.7848265399172913358, 0.29656057182850489123,
     0.026532189526576123093, 0.0012426609473880784386, 2.71155556874348757815e-5,
     2.01033439929228813265e-7),
    (1.0, 0.59983220655588793769, 0.13692988092273580531, 0.0148753612908506148525,
     7.868691311456132591e-4, 1.8463183175100546818e-5, 1.4215117583164458887e-7,
     2.04426310338993978564e-15))


def _rational(coefficients, r):
    import numpy as np
    numerator, denominator = coefficients
    top = np.zeros_like(r)
    bottom = np.zeros_like(r)
    for a in reversed(numerator):
        top = top * r + a
    for b in reversed(denominator):
        bottom = bottom * r + b
    return top / bottom


def probit(p):
    import numpy as np
    p = np.asarray(p, dtype=np.float64)
    q = p - 0.5
    result = np.empty_like(p)
    central = np.abs(q) <= 0.425
    r = 0.180625 - q[central] * q[central]
    result[central] = q[central] * _rational(_AS241_CENTRAL, r)
    tail = ~central
    r = np.sqrt(-np.log(np.minimum(p[tail], 1.0 - p[tail])))
    near = r <= 5.0
    value = np.where(near, _rational(_AS241_NEAR, r - 1.6), _rational(_AS241_FAR, r - 5.0))
    result[tail] = np.where(q[tail] < 0.0, -value, value)
    return result


def _read_table(path, header, columns):
    """The rows of a TSV with the given first line, as lists of text fields."""
    try:
        with open(path, "r", encoding="utf-8", newline="") as stream:
            text = stream.read()
    except (OSError, UnicodeDecodeError) as error:
        raise InputError(f"cannot read {path}: {getattr(error, 'strerror', None) or error}")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if not lines or lines[0] != header:
        raise InputError(f"{path}:1: the first line is not the header \"{header}\"".replace("\t", "\\t"))
    fields = "\t".join(lines[1:]).split("\t") if len(lines) > 1 else []
    if len(fields) != columns * (len(lines) - 1):
        for number, line in enumerate(lines[1:], start=2):
            if line.count("\t") != columns - 1:
                raise InputError(f"{path}:{number}: not {columns} fields separated by TAB")
    return fields


def _column(path, fields, index, columns, kind):
    import numpy as np
    text = fields[index::columns]
    try:
        values = np.array(text, dtype=kind)
    except (ValueError, OverflowError):
        for number, value in enumerate(text, start=2):
            try:
                kind(value)
            except (ValueError, OverflowError):
                raise InputError(f"{path}:{number}: not a number: {value!r}") from None
        raise InputError(f"{path}: a field is not a number")
    if kind is int and np.any(values < 0):
        number = int(np.argmax(values < 0)) + 2
        raise InputError(f"{path}:{number}: a negative count")
    return values


class Det:
    """One DET file: the error rates at each threshold, thresholds ascending."""

    def __init__(self, path):
        import numpy as np
        fields = _read_table(path, DET_HEADER, 5)
        thresholds = _column(path, fields, 0, 5, float)
        false_matches = _column(path, fields, 1, 5, int)
        non_mated = _column(path, fields, 2, 5, int)
        false_non_matches = _column(path, fields, 3, 5, int)
        mated = _column(path, fields, 4, 5, int)
        self.rows = len(thresholds)
        self.non_mated = int(non_mated[0]) if self.rows else 0
        self.mated = int(mated[0]) if self.rows else 0
        checks = (
            (np.isfinite(thresholds), "a threshold that is not a finite number"),
            (np.diff(thresholds) > 0, "thresholds not in increasing order"),
            (non_mated == self.non_mated, "non_mated differs from the first row's"),
            (mated == self.mated, "mated differs from the first row's"),
            (false_matches <= non_mated, "false_matches exceeds non_mated"),
            (false_non_matches <= mated, "false_non_matches exceeds mated"),
            (np.diff(false_matches) <= 0, "false_matches grows with the threshold"),
            (np.diff(false_non_matches) >= 0, "false_non_matches falls with the threshold"),
        )
        for good, what in checks:
            if not np.all(good):
                offset = 3 if len(good) < self.rows else 2
                raise InputError(f"{path}:{int(np.argmin(good)) + offset}: {what}")
        self.fmr = false_matches / self.non_mated if self.non_mated else None
        self.fnmr = false_non_matches / self.mated if self.mated else None

    def smallest_rate(self):
        """The smallest rate above 0 on either axis, or None."""
        import numpy as np
        rates = [r[r > 0] for r in (self.fmr, self.fnmr) if r is not None]
        rates = [r.min() for r in rates if r.size]
        return float(np.min(rates)) if rates else None


# Where a rate of 1 is drawn: far past the axis' end (the deviate of 1 - 1e-17), so that the
# line towards it leaves the plot at the right slope instead of running along the edge.
DEVIATE_OF_ONE = 8.5


def deviates(rates, low):
    """Normal deviates of rates, finite: 0 at low (the zero line by the frame), 1 far past the end."""
    import numpy as np
    rates = np.asarray(rates, dtype=np.float64)
    result = np.full(rates.shape, low)
    inside = (rates > 0) & (rates < 1)
    result[inside] = probit(rates[inside])
    result[rates >= 1] = DEVIATE_OF_ONE
    return np.clip(result, low, DEVIATE_OF_ONE)


def decimate(x, y, step):
    """Indices of the points to draw of a curve with x never rising and y never falling.

    A point is kept when it lies more than step away, along either axis, from the last kept
    point; the first and last always are. Along such a curve the distance from a fixed point
    only grows, so the next point to keep is found by bisection.
    """
    import numpy as np
    count = len(x)
    if count <= 2:
        return np.arange(count)
    negated_x = -np.asarray(x)
    y = np.asarray(y)
    kept = [0]
    last = 0
    while True:
        beyond_x = int(np.searchsorted(negated_x, negated_x[last] + step, side="right"))
        beyond_y = int(np.searchsorted(y, y[last] + step, side="right"))
        following = min(beyond_x, beyond_y)
        if following >= count - 1:
            break
        kept.append(following)
        last = following
    kept.append(count - 1)
    return np.array(kept)


def _tick_label(rate):
    return f"{rate:g}" if rate >= 1e-3 else f"1e-{round(-math.log10(rate))}"


def _configure(matplotlib):
    matplotlib.use("Agg")
    matplotlib.rcParams.update({
        "svg.hashsalt": "qor4",
        "svg.fonttype": "none",
        "font.family": "sans-serif",
        "font.size": 10,
        "axes.unicode_minus": False,
    })


def plot_det(pairs):
    import numpy as np
    from matplotlib.figure import Figure
    curves = [(Det(path), label) for path, label in pairs]
    smallest = min((rate for det, _ in curves if (rate := det.smallest_rate()) is not None),
                   default=DET_TICKS[0])
    lowest_tick = min(DET_TICKS[0], 10.0 ** math.floor(math.log10(smallest)))
    ticks = [10.0 ** e for e in range(round(math.log10(lowest_tick)), -6)] + list(DET_TICKS)
    tick_deviates = probit(np.array(ticks))
    span = tick_deviates[-1] - tick_deviates[0]
    # Rates of 0 are drawn on a line just inside the frame, so that a curve along it stays
    # visible (a perfect separation runs along two edges).
    low = tick_deviates[0] - 0.04 * span
    frame = low - 0.01 * span
    high = tick_deviates[-1] + 0.04 * span

    figure = Figure(figsize=(6.4, 6.0), dpi=100)
    axes = figure.add_subplot()
    axes.plot([frame, high], [frame, high], color="0.75", linewidth=0.8, linestyle="--",
              label="FMR = FNMR")
    for number, (det, label) in enumerate(curves, start=1):
        if det.fmr is None or det.fnmr is None:
            missing = "non-mated" if det.fmr is None else "mated"
            axes.plot([], [], label=f"{label} (no {missing} comparisons)")
            continue
        x = deviates(det.fmr, low)
        y = deviates(det.fnmr, low)
        kept = decimate(x, y, DECIMATE_FRACTION * (high - low))
        axes.plot(x[kept], y[kept], linewidth=1.4, marker="o" if len(kept) < 3 else None,
                  markersize=3, label=label, gid=f"det-curve-{number}", zorder=3)
    edge_labels = ["0"] + [_tick_label(t) for t in ticks]
    for set_ticks, set_labels, set_limits in (
            (axes.set_xticks, axes.set_xticklabels, axes.set_xlim),
            (axes.set_yticks, axes.set_yticklabels, axes.set_ylim)):
        set_ticks([low] + list(tick_deviates))
        set_labels(edge_labels)
        set_limits(frame, high)
    axes.tick_params(axis="x", labelrotation=45)
    axes.grid(True, color="0.9", linewidth=0.6)
    axes.set_xlabel("False match rate (FMR)")
    axes.set_ylabel("False non-match rate (FNMR)")
    axes.set_title("DET curve (normal-deviate axes; 0 drawn at the edge)")
    legend = axes.legend(loc="upper right", fontsize=8)
    for text in legend.get_texts():
        text.set_parse_math(False)
    figure.tight_layout()
    return figure


def plot_hist(path):
    import numpy as np
    from matplotlib.figure import Figure
    fields = _read_table(path, HIST_HEADER, 4)
    low = _column(path, fields, 0, 4, float)
    high = _column(path, fields, 1, 4, float)
    counts = {"mated": _column(path, fields, 2, 4, int),
              "non-mated": _column(path, fields, 3, 4, int)}
    if not np.all(np.isfinite(low) & np.isfinite(high) & (high > low)):
        number = int(np.argmin(np.isfinite(low) & np.isfinite(high) & (high > low))) + 2
        raise InputError(f"{path}:{number}: a bin whose bin_high is not above its bin_low")
    figure = Figure(figsize=(6.4, 4.0), dpi=100)
    axes = figure.add_subplot()
    for (kind, count), colour in zip(counts.items(), ("tab:green", "tab:red")):
        total = int(count.sum())
        fraction = count / total if total else count.astype(float)
        axes.bar(low, fraction, width=high - low, align="edge", alpha=0.5, color=colour,
                 linewidth=0, label=f"{kind} ({total} comparison{'' if total == 1 else 's'})")
    axes.set_xlabel("score")
    axes.set_ylabel("fraction of comparisons")
    axes.set_title("Score distributions (each kind's fraction per bin)")
    axes.legend(fontsize=8)
    figure.tight_layout()
    return figure


def write_svg(figure, out):
    """Writes the figure under a temporary name beside out, then renames it."""
    folder = os.path.dirname(os.path.abspath(out))
    try:
        descriptor, temporary = tempfile.mkstemp(prefix=".qor4_plot.", suffix=".svg", dir=folder)
    except OSError as error:
        raise InputError(f"cannot write {out}: {error.strerror}")
    try:
        with os.fdopen(descriptor, "wb") as stream:
            figure.savefig(stream, format="svg", metadata={"Date": None})
        os.chmod(temporary, 0o644)
        os.replace(temporary, out)
    except OSError as error:
        os.unlink(temporary)
        raise InputError(f"cannot write {out}: {error.strerror}")


def main(argv):
    kind = argv[1] if len(argv) > 1 else None
    if not ((kind == "det" and len(argv) >= 5 and len(argv) % 2 == 1)
            or (kind == "hist" and len(argv) == 4)):
        print(USAGE, file=sys.stderr)
        return 1
    try:
        import matplotlib
        import numpy  # noqa: F401 (matplotlib needs it too; say which is missing)
    except ImportError as error:
        missing = error.name or "matplotlib"
        needed = "" if missing.startswith("matplotlib") else " (matplotlib needs it)"
        print(f"{missing.split('.')[0]} is not installed{needed}", file=sys.stderr)
        return 3
    _configure(matplotlib)
    out = argv[2]
    try:
        if kind == "det":
            figure = plot_det(list(zip(argv[3::2], argv[4::2])))
        else:
            figure = plot_hist(argv[3])
        write_svg(figure, out)
    except InputError as error:
        print(f"qor4_plot: {error}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
