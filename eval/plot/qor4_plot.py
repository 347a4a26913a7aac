"""Draws qor4_eval's pictures as SVG with matplotlib.

    qor4_plot.py det OUT.svg --fmr-axis LOW HIGH --fnmr-axis LOW HIGH [--mark FMR FNMR TEXT]...
                 [--band FMR LOW HIGH]... [--line FMR TEXT]... [--] DET.tsv LABEL [DET.tsv LABEL ...]
    qor4_plot.py hist OUT.svg [--threshold SCORE TEXT]... [--] HIST.tsv

det: FNMR against FMR on normal-deviate axes, one curve per DET file (qor4_eval report --det).
The axes run from LOW (rounded down to a power of ten) to HIGH, as the caller chose them; 0 is
drawn on a line at the lower end and 1 (HIGH 1) on a line at the upper end. --mark draws a
numbered point with TEXT in the legend, --band an interval of FNMR at an FMR as a bar, --line a
vertical line at an FMR with TEXT in the legend.
hist: the mated and non-mated score distributions of a histogram file, each as the fraction of
its own comparisons per bin, and below the same counts on a logarithmic axis; --threshold draws
a vertical line at a score on both, TEXT in the legend.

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
USAGE = ("usage: qor4_plot.py det OUT.svg --fmr-axis LOW HIGH --fnmr-axis LOW HIGH [--mark FMR FNMR TEXT]"
         " [--band FMR LOW HIGH] [--line FMR TEXT] [--] DET.tsv LABEL [DET.tsv LABEL ...]"
         " | hist OUT.svg [--threshold SCORE TEXT] [--] HIST.tsv")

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
    if rate >= 0.9:
        digits = max(1, round(-math.log10(1.0 - rate)))
        return f"{rate:.{digits}f}"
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


class Axis:
    """One DET axis from LOW (a power of ten) to HIGH, in normal deviates.

    0 is drawn on a line just inside the lower end and 1, when HIGH is 1, on a line just inside
    the upper end, where the rate 1 - LOW would lie, so that a curve running along either stays
    visible. Ticks: the decades from LOW to 0.1, then 0.2, 0.5, 0.8, 0.9, 0.99 ... up to HIGH.
    Every rate that a DET row of n comparisons can have, with LOW <= 1/n, lies between the two
    lines.
    """

    def __init__(self, low, high):
        import numpy as np
        exponent = round(math.log10(low))
        ticks = [10.0 ** e for e in range(exponent, 0)] + [0.2, 0.5, 0.8, 0.9]
        ticks += [1.0 - 10.0 ** e for e in range(-2, exponent - 1, -1)]
        # With HIGH 1 the ticks stop a decade short of 1 - LOW, leaving room for the line of 1.
        reach = max(1.0 - 10.0 * low, 0.9) if high >= 1 else high
        shown = [t for t in ticks if t <= reach * (1 + 1e-12)]
        following = [t for t in ticks if t > reach * (1 + 1e-12)]
        # The upper end is the first tick at or above HIGH, so that the end is labelled.
        if high < 1 and following and shown[-1] < high:
            shown.append(following[0])
        self.ticks = shown
        self.tick_deviates = probit(np.array(shown))
        span = self.tick_deviates[-1] - self.tick_deviates[0]
        self.zero = self.tick_deviates[0] - 0.04 * span
        self.one = (-probit(np.array([low]))[0] + 0.04 * span) if high >= 1 else None
        self.lower_limit = self.zero - 0.01 * span
        top = self.one if self.one is not None else self.tick_deviates[-1]
        self.upper_limit = top + 0.01 * span

    def position(self, rates):
        """Where rates are drawn: 0 and 1 on their lines, the rest at their normal deviates."""
        import numpy as np
        rates = np.asarray(rates, dtype=np.float64)
        result = np.full(rates.shape, self.zero)
        inside = (rates > 0) & (rates < 1)
        result[inside] = probit(rates[inside])
        result[rates >= 1] = self.one if self.one is not None else self.upper_limit
        return np.clip(result, self.lower_limit, self.upper_limit)

    def configure(self, set_ticks, set_labels, set_limits):
        places = [self.zero] + list(self.tick_deviates)
        labels = ["0"] + [_tick_label(t) for t in self.ticks]
        if self.one is not None:
            places.append(self.one)
            labels.append("1")
        set_ticks(places)
        set_labels(labels)
        set_limits(self.lower_limit, self.upper_limit)


def _plain(text):
    text.set_parse_math(False)
    return text


def plot_det(pairs, options):
    import numpy as np
    from matplotlib.figure import Figure
    curves = [(Det(path), label) for path, label in pairs]
    fmr_axis = Axis(*options.fmr_axis)
    fnmr_axis = Axis(*options.fnmr_axis)

    figure = Figure(figsize=(6.4, 6.4), dpi=100)
    axes = figure.add_subplot()
    corner = min(fmr_axis.lower_limit, fnmr_axis.lower_limit)
    far = max(fmr_axis.upper_limit, fnmr_axis.upper_limit)
    axes.plot([corner, far], [corner, far], color="0.75", linewidth=0.8, linestyle="--",
              label="FMR = FNMR")
    for number, (det, label) in enumerate(curves, start=1):
        if det.fmr is None or det.fnmr is None:
            missing = "non-mated" if det.fmr is None else "mated"
            axes.plot([], [], label=f"{label} (no {missing} comparisons)")
            continue
        x = fmr_axis.position(det.fmr)
        y = fnmr_axis.position(det.fnmr)
        step = DECIMATE_FRACTION * min(fmr_axis.upper_limit - fmr_axis.lower_limit,
                                       fnmr_axis.upper_limit - fnmr_axis.lower_limit)
        kept = decimate(x, y, step)
        axes.plot(x[kept], y[kept], linewidth=1.4, marker="o" if len(kept) < 3 else None,
                  markersize=3, label=label, gid=f"det-curve-{number}", zorder=3)
    for fmr, text in options.lines:
        axes.axvline(fmr_axis.position([fmr])[0], color="tab:purple", linewidth=0.9,
                     linestyle=":", label=text, gid="det-line", zorder=2)
    for fmr, low, high in options.bands:
        x = fmr_axis.position([fmr])[0]
        y = fnmr_axis.position([low, high])
        axes.plot([x, x], y, color="tab:orange", linewidth=2.4, alpha=0.6,
                  solid_capstyle="butt", gid="det-band", zorder=4)
    for number, (fmr, fnmr, text) in enumerate(options.marks, start=1):
        x = fmr_axis.position([fmr])[0]
        y = fnmr_axis.position([fnmr])[0]
        axes.plot([x], [y], linestyle="none", marker="o", markersize=6, markerfacecolor="white",
                  markeredgecolor="black", markeredgewidth=1.2, zorder=5, gid=f"det-mark-{number}",
                  label=f"{number}: {text}")
        _plain(axes.annotate(str(number), (x, y), xytext=(5, -11), textcoords="offset points",
                             fontsize=8, fontweight="bold", zorder=6))
    fmr_axis.configure(axes.set_xticks, axes.set_xticklabels, axes.set_xlim)
    fnmr_axis.configure(axes.set_yticks, axes.set_yticklabels, axes.set_ylim)
    axes.tick_params(axis="x", labelrotation=45)
    axes.grid(True, color="0.9", linewidth=0.6)
    axes.set_xlabel("False match rate (FMR)")
    axes.set_ylabel("False non-match rate (FNMR)")
    axes.set_title("DET curve (normal-deviate axes; 0 and 1 on the edge lines)")
    legend = axes.legend(loc="upper center", bbox_to_anchor=(0.5, -0.2), fontsize=8,
                         frameon=False)
    for text in legend.get_texts():
        _plain(text)
    figure.tight_layout()
    return figure


def plot_hist(path, options):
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
    figure = Figure(figsize=(6.4, 7.2), dpi=100)
    fractions, logarithmic = figure.subplots(2, 1)
    colours = ("tab:green", "tab:red")
    for (kind, count), colour in zip(counts.items(), colours):
        total = int(count.sum())
        fraction = count / total if total else count.astype(float)
        fractions.bar(low, fraction, width=high - low, align="edge", alpha=0.5, color=colour,
                      linewidth=0, label=f"{kind} ({total} comparison{'' if total == 1 else 's'})")
        # Bins of no comparison are not drawn on the logarithmic axis.
        present = count > 0
        logarithmic.bar(low[present], count[present], width=(high - low)[present], align="edge",
                        alpha=0.5, color=colour, linewidth=0, label=kind)
    for number, (score, text) in enumerate(options.thresholds):
        style = {"color": "0.2", "linewidth": 0.9, "linestyle": ("--", ":", "-.")[number % 3]}
        fractions.axvline(score, **style)
        logarithmic.axvline(score, label=text, gid="hist-threshold", **style)
    fractions.set_ylabel("fraction of comparisons")
    fractions.set_title("Score distributions (each kind's fraction per bin)")
    logarithmic.set_yscale("log")
    if not any(int(count.sum()) for count in counts.values()):
        logarithmic.set_ylim(0.5, 10)
    logarithmic.set_xlabel("score")
    logarithmic.set_ylabel("comparisons per bin (logarithmic)")
    logarithmic.set_title("The same counts on a logarithmic axis: the tails")
    for axes in (fractions, logarithmic):
        axes.set_xlim(float(low.min()) if low.size else 0.0, float(high.max()) if high.size else 1.0)
        legend = axes.legend(fontsize=8)
        for text in legend.get_texts():
            _plain(text)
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


class Options:
    """What the caller asks to be drawn besides the files."""

    def __init__(self):
        self.fmr_axis = None
        self.fnmr_axis = None
        self.marks = []       # (fmr, fnmr, text)
        self.bands = []       # (fmr, fnmr low, fnmr high)
        self.lines = []       # (fmr, text)
        self.thresholds = []  # (score, text)


class UsageError(Exception):
    """Arguments that do not make a drawing; the message says which."""


# Each option: its numbers, then whether a text follows them, per kind of picture.
_OPTIONS = {
    "det": {"--fmr-axis": (2, False), "--fnmr-axis": (2, False), "--mark": (2, True),
            "--band": (3, False), "--line": (1, True)},
    "hist": {"--threshold": (1, True)},
}


def _number(option, text):
    try:
        value = float(text)
    except ValueError:
        raise UsageError(f"{option}: not a number: {text!r}") from None
    if not math.isfinite(value):
        raise UsageError(f"{option}: not a finite number: {text!r}")
    return value


def _axis(option, low, high):
    if not (0 < low <= 0.1 and low < high <= 1):
        raise UsageError(f"{option} {low:g} {high:g}: not 0 < LOW <= 0.1 and LOW < HIGH <= 1")
    return (10.0 ** math.floor(math.log10(low) + 1e-9), high)


def parse_arguments(kind, words):
    """The options and the operands (files, and for det their labels) after OUT.svg."""
    options = Options()
    known = _OPTIONS[kind]
    index = 0
    while index < len(words) and words[index].startswith("--"):
        option = words[index]
        index += 1
        if option == "--":
            break
        if option not in known:
            raise UsageError(f"unknown option {option}")
        numbers, texted = known[option]
        needed = numbers + (1 if texted else 0)
        if index + needed > len(words):
            raise UsageError(f"{option} needs {needed} value{'s' if needed > 1 else ''}")
        values = [_number(option, text) for text in words[index:index + numbers]]
        text = words[index + numbers] if texted else None
        index += needed
        if option in ("--fmr-axis", "--fnmr-axis"):
            setattr(options, option[2:].replace("-", "_"), _axis(option, *values))
        elif option == "--mark":
            options.marks.append((*values, text))
        elif option == "--band":
            options.bands.append(tuple(values))
        elif option == "--line":
            options.lines.append((values[0], text))
        else:
            options.thresholds.append((values[0], text))
    operands = words[index:]
    if kind == "det":
        if options.fmr_axis is None or options.fnmr_axis is None:
            raise UsageError("det needs --fmr-axis and --fnmr-axis")
        if not operands or len(operands) % 2:
            raise UsageError("det needs DET files, each followed by its label")
    elif len(operands) != 1:
        raise UsageError("hist needs one histogram file")
    return options, operands


def main(argv):
    kind = argv[1] if len(argv) > 1 else None
    if kind not in _OPTIONS or len(argv) < 3:
        print(USAGE, file=sys.stderr)
        return 1
    try:
        options, operands = parse_arguments(kind, argv[3:])
    except UsageError as error:
        print(f"qor4_plot: {error}; {USAGE}", file=sys.stderr)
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
            figure = plot_det(list(zip(operands[0::2], operands[1::2])), options)
        else:
            figure = plot_hist(operands[0], options)
        write_svg(figure, out)
    except InputError as error:
        print(f"qor4_plot: {error}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
