"""Checks of qor4_plot.py, the script qor4_eval draws its pictures with.

    python3 plot_checks.py PATH/TO/qor4_plot.py

The numbers it draws with (normal deviates, the thinning of long curves) are checked through
its functions; what a caller sees (exit status, message, SVG bytes and text) by running it.
"""

import importlib.util
import os
import re
import statistics
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import numpy as np

SCRIPT = None
plot = None
DET_HEADER = "threshold\tfalse_matches\tnon_mated\tfalse_non_matches\tmated\n"
SVG = "{http://www.w3.org/2000/svg}"
# The axes of the curves of two_curves (300 mated, 3000 non-mated comparisons each).
AXES = ["--fmr-axis", "1e-4", "1", "--fnmr-axis", "1e-3", "1"]


def det_text(mated, non_mated):
    """A DET file of integer scores (in millionths), as qor4_eval report writes one."""
    mated = np.sort(np.asarray(mated, dtype=np.int64))
    non_mated = np.sort(np.asarray(non_mated, dtype=np.int64))
    scores = np.unique(np.concatenate([mated, non_mated]))
    false_matches = len(non_mated) - np.searchsorted(non_mated, scores, "left")
    false_non_matches = np.searchsorted(mated, scores, "left")
    rows = [DET_HEADER]
    for score, fm, fnm in zip(scores.tolist(), false_matches.tolist(), false_non_matches.tolist()):
        sign = "-" if score < 0 else ""
        rows.append(f"{sign}{abs(score) // 1000000}.{abs(score) % 1000000:06d}\t{fm}\t"
                    f"{len(non_mated)}\t{fnm}\t{len(mated)}\n")
    return "".join(rows)


def run(*arguments, env=None):
    return subprocess.run([sys.executable, SCRIPT, *arguments], capture_output=True, text=True,
                          env=env, check=False)


def svg_texts(path):
    """Every text element's characters, in document order."""
    tree = ElementTree.parse(path)
    return ["".join(element.itertext()) for element in tree.iter(SVG + "text")]


class Deviates(unittest.TestCase):
    def test_probit_matches_the_standard_librarys_inverse(self):
        normal = statistics.NormalDist()
        for p in (1e-300, 1e-20, 1e-9, 1e-6, 0.0123, 0.07, 0.3, 0.425, 0.5, 0.575, 0.9, 0.99999,
                  1 - 1e-12):
            with self.subTest(p=p):
                self.assertAlmostEqual(float(plot.probit(np.array([p]))[0]), normal.inv_cdf(p),
                                       delta=1e-9 * max(1.0, abs(normal.inv_cdf(p))))


class Axes(unittest.TestCase):
    def test_every_rate_of_the_comparisons_lies_inside_the_axis_in_order(self):
        # (LOW, HIGH, the counts of comparisons whose every rate k/n must be drawn inside)
        cases = [(1e-3, 1.0, (840, 1000, 7)), (1e-5, 1.0, (29580, 11)), (0.1, 1.0, (1, 2, 10)),
                 (1e-2, 0.5, (100,)), (1e-4, 0.93, (5000,))]
        for low, high, totals in cases:
            axis = plot.Axis(low, high)
            for n in totals:
                with self.subTest(low=low, high=high, n=n):
                    rates = np.arange(n + 1) / n
                    rates = rates[rates <= high]
                    places = axis.position(rates)
                    self.assertTrue(np.all(places > axis.lower_limit))
                    self.assertTrue(np.all(places < axis.upper_limit))
                    self.assertTrue(np.all(np.diff(places) > 0), "two rates drawn at one place")
                    self.assertEqual(places[0], axis.zero)
                    if high == 1:
                        self.assertEqual(places[-1], axis.one)
                        self.assertGreater(axis.one, axis.position([1 - 1 / n])[0])

    def test_ticks_run_from_low_to_high(self):
        # (LOW, HIGH, the first tick's label and the last one's)
        cases = [(1e-3, 1.0, "0.001", "1"), (1e-5, 1.0, "1e-5", "1"), (1e-2, 0.5, "0.01", "0.5"),
                 (1e-4, 0.93, "1e-4", "0.99"), (1e-6, 0.3, "1e-6", "0.5"), (0.1, 1.0, "0.1", "1")]
        for low, high, first, last in cases:
            with self.subTest(low=low, high=high):
                places, labels, limits = [], [], []
                plot.Axis(low, high).configure(places.extend, labels.extend,
                                               lambda *ends: limits.extend(ends))
                self.assertEqual(labels[0], "0")
                self.assertEqual((labels[1], labels[-1]), (first, last))
                self.assertTrue(np.all(np.diff(places) > 0))
                self.assertLess(limits[0], places[0])
                self.assertGreater(limits[1], places[-1])


class Decimation(unittest.TestCase):
    @staticmethod
    def farthest_dropped(x, y, kept):
        """The largest distance of a point from the polyline through the kept points."""
        worst = 0.0
        for start, end in zip(kept[:-1], kept[1:]):
            if end - start < 2:
                continue
            px, py = x[start + 1:end], y[start + 1:end]
            ax, ay, bx, by = x[start], y[start], x[end], y[end]
            dx, dy = bx - ax, by - ay
            t = np.clip(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0)
            worst = max(worst, float(np.max(np.hypot(px - ax - t * dx, py - ay - t * dy))))
        return worst

    def test_a_million_points_become_a_few_thousand_on_the_same_line(self):
        rng = np.random.default_rng(20)
        curves = {
            # A smooth curve with a million points.
            "smooth": (np.linspace(3.0, -5.0, 1_000_000), np.linspace(-5.0, 3.0, 1_000_000) ** 3 / 9),
            # Steps: long flat runs and sudden jumps, as counts of few comparisons give.
            "steps": (-np.cumsum(rng.integers(0, 2, 1_000_000) * rng.exponential(1e-5, 1_000_000)),
                      np.cumsum(rng.random(1_000_000) < 1e-4) * 0.01),
        }
        for name, (x, y) in curves.items():
            with self.subTest(curve=name):
                step = 0.01
                kept = plot.decimate(x, y, step)
                self.assertEqual(kept[0], 0)
                self.assertEqual(kept[-1], len(x) - 1)
                self.assertTrue(np.all(np.diff(kept) > 0))
                self.assertLess(len(kept), 5000)
                self.assertLessEqual(self.farthest_dropped(x, y, kept), step * np.sqrt(2) + 1e-12)

    def test_short_curves_are_kept_whole(self):
        for count in (0, 1, 2):
            with self.subTest(points=count):
                x = np.arange(count, dtype=float)[::-1]
                self.assertEqual(plot.decimate(x, -x, 0.5).tolist(), list(range(count)))


class Drawing(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def write(self, name, text):
        with open(self.path(name), "w", encoding="utf-8") as stream:
            stream.write(text)
        return self.path(name)

    def two_curves(self):
        rng = np.random.default_rng(7)
        first = self.write("a.tsv", det_text(rng.normal(800000, 60000, 300).round(),
                                             rng.normal(450000, 90000, 3000).round()))
        second = self.write("b.tsv", det_text(rng.normal(700000, 90000, 300).round(),
                                              rng.normal(420000, 90000, 3000).round()))
        return first, second

    def test_curves_and_labels_are_drawn_as_given(self):
        first, second = self.two_curves()
        labels = ["run $\\alpha$ 1", "C:\\runs\\b & <c> \"d\" $$"]
        out = self.path("det.svg")
        result = run("det", out, *AXES, first, labels[0], second, labels[1])
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        texts = svg_texts(out)
        for label in labels:
            self.assertIn(label, texts)
        for tick in ("0.001", "0.01", "0.1", "0.2", "0.5", "0.9", "0.99", "1"):
            self.assertEqual(texts.count(tick), 2, tick)  # once on each axis
        self.assertEqual(texts.count("1e-4"), 1)  # the FMR axis only
        self.assertNotIn("1e-5", texts)

    def test_marks_line_and_band_are_drawn_with_their_texts(self):
        first, _ = self.two_curves()
        out = self.path("det.svg")
        result = run("det", out, *AXES, "--mark", "0.2", "0.2", "EER 0.2 $x$",
                     "--mark", "0.0095", "0.6", "FNMR 0.6 at FMR <= 1e-2 (t 0.71)",
                     "--band", "0.01", "0.5", "0.7", "--line", "0.001", "rule of three: 3/3000",
                     "--", first, "a")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        texts = svg_texts(out)
        for text in ("1: EER 0.2 $x$", "2: FNMR 0.6 at FMR <= 1e-2 (t 0.71)",
                     "rule of three: 3/3000", "1", "2"):
            self.assertIn(text, texts)
        ids = [g.get("id") for g in ElementTree.parse(out).iter(SVG + "g")]
        for drawn in ("det-mark-1", "det-mark-2", "det-line", "det-band", "det-curve-1"):
            self.assertIn(drawn, ids)

    def test_same_input_same_bytes(self):
        first, second = self.two_curves()
        outputs = []
        for name in ("one.svg", "two.svg"):
            self.assertEqual(run("det", self.path(name), *AXES, "--mark", "0.01", "0.5", "x",
                                 first, "a", second, "b").returncode, 0)
            with open(self.path(name), "rb") as stream:
                outputs.append(stream.read())
        self.assertEqual(outputs[0], outputs[1])
        self.assertNotIn(b"<dc:date>", outputs[0])

    def test_a_million_rows_are_drawn_through_a_few_thousand_points(self):
        rng = np.random.default_rng(11)
        big = self.write("big.tsv", det_text(rng.normal(900_000, 300_000, 100_000).round(),
                                             rng.normal(0, 400_000, 2_000_000).round()))
        with open(big, encoding="utf-8") as stream:
            self.assertGreater(sum(1 for _ in stream), 1_000_000)
        out = self.path("big.svg")
        self.assertEqual(run("det", out, "--fmr-axis", "1e-7", "1", "--fnmr-axis", "1e-5", "1",
                             big, "big").returncode, 0)
        tree = ElementTree.parse(out)
        curve = next(g for g in tree.iter(SVG + "g") if g.get("id") == "det-curve-1")
        vertices = len(re.findall(r"[ML]", curve.find(SVG + "path").get("d")))
        self.assertGreater(vertices, 100)
        self.assertLess(vertices, 5000)

    def test_a_curve_without_one_kind_is_named_not_drawn(self):
        only_mated = self.write("m.tsv", det_text([500000, 600000], []))
        out = self.path("det.svg")
        self.assertEqual(run("det", out, *AXES, only_mated, "lonely").returncode, 0)
        self.assertIn("lonely (no non-mated comparisons)", svg_texts(out))

    def test_histogram_names_both_kinds_thresholds_and_the_logarithmic_view(self):
        rows = ["bin_low\tbin_high\tmated\tnon_mated\n"]
        rows += [f"{i / 10:.6f}\t{(i + 1) / 10:.6f}\t{i}\t{10 - i}\n" for i in range(10)]
        out = self.path("hist.svg")
        result = run("hist", out, "--threshold", "0.71", "FMR 1e-2 (t 0.71)",
                     self.write("h.tsv", "".join(rows)))
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        texts = svg_texts(out)
        self.assertIn("FMR 1e-2 (t 0.71)", texts)
        self.assertIn("comparisons per bin (logarithmic)", texts)
        ids = [g.get("id") for g in ElementTree.parse(out).iter(SVG + "g")]
        self.assertIn("hist-threshold", ids)
        self.assertIn("mated (45 comparisons)", texts)
        self.assertIn("non-mated (55 comparisons)", texts)

    def test_refusals_say_why_and_leave_no_picture(self):
        good = det_text([700000, 800000], [100000, 750000])
        body = good.split("\n", 1)[1]
        hist_header = "bin_low\tbin_high\tmated\tnon_mated\n"
        cases = [
            # name, arguments (OUT: the picture, IN: a file holding the text, AXES: both axes), text,
            # status,
            # a part of the message
            ("no arguments", [], None, 1, "usage"),
            ("label missing", ["det", "OUT", "AXES", "IN"], good, 1, "usage"),
            ("unknown kind", ["roc", "OUT", "IN"], good, 1, "usage"),
            ("no axes", ["det", "OUT", "IN", "x"], good, 1, "needs --fmr-axis and --fnmr-axis"),
            ("an axis from 0", ["det", "OUT", "--fmr-axis", "0", "1", "--fnmr-axis", "0.01", "1",
                                "IN", "x"], good, 1, "not 0 < LOW"),
            ("an axis upside down", ["det", "OUT", "--fmr-axis", "0.01", "0.001", "--fnmr-axis",
                                     "0.01", "1", "IN", "x"], good, 1, "not 0 < LOW"),
            ("a mark without its text", ["det", "OUT", "AXES", "--mark", "0.1", "0.2"], good, 1,
             "--mark needs 3 values"),
            ("a mark off the numbers", ["det", "OUT", "AXES", "--mark", "0.1", "much", "t", "IN",
                                        "x"], good, 1, "--mark: not a number"),
            ("an option of the other kind", ["hist", "OUT", "--mark", "0.1", "0.2", "t", "IN"],
             good, 1, "unknown option --mark"),
            ("missing file", ["det", "OUT", "AXES", self.path("none.tsv"), "x"], None, 2, "none.tsv"),
            ("other header", ["det", "OUT", "AXES", "IN", "x"], "threshold\tfm\n" + body, 2,
             ":1: the first line"),
            ("short row", ["det", "OUT", "AXES", "IN", "x"], good + "0.9\t0\t2\n", 2, ":6: not 5 fields"),
            ("not a count", ["det", "OUT", "AXES", "IN", "x"], good.replace("\t2\t", "\ttwo\t", 1), 2,
             ":2: not a number"),
            ("negative count", ["det", "OUT", "AXES", "IN", "x"], DET_HEADER + "0.5\t-1\t2\t0\t2\n", 2,
             ":2: a negative count"),
            ("thresholds out of order", ["det", "OUT", "AXES", "IN", "x"],
             DET_HEADER + "0.5\t1\t2\t0\t2\n0.4\t0\t2\t1\t2\n", 2,
             ":3: thresholds not in increasing order"),
            ("a rate that grows", ["det", "OUT", "AXES", "IN", "x"],
             DET_HEADER + "0.4\t1\t2\t0\t2\n0.5\t2\t2\t1\t2\n", 2, ":3: false_matches grows"),
            ("totals differ", ["det", "OUT", "AXES", "IN", "x"],
             DET_HEADER + "0.4\t1\t2\t0\t2\n0.5\t0\t3\t1\t2\n", 2, ":3: non_mated differs"),
            ("a nan threshold", ["det", "OUT", "AXES", "IN", "x"], DET_HEADER + "nan\t1\t2\t0\t2\n", 2,
             ":2: a threshold that is not a finite number"),
            ("the second file is bad", ["det", "OUT", "AXES", self.write("good.tsv", good), "x", "IN", "y"],
             DET_HEADER + "0.5\n", 2, "in.tsv:2: not 5 fields"),
            ("empty bin", ["hist", "OUT", "IN"], hist_header + "0.5\t0.5\t1\t1\n", 2, ":2: a bin"),
            ("histogram header", ["hist", "OUT", "IN"], "low\thigh\tmated\tnon_mated\n", 2,
             "first line"),
        ]
        for name, arguments, text, status, message in cases:
            with self.subTest(case=name):
                out = self.path("out.svg")
                if text is not None:
                    self.write("in.tsv", text)
                replace = {"OUT": [out], "IN": [self.path("in.tsv")], "AXES": AXES}
                result = run(*[word for argument in arguments
                               for word in replace.get(argument, [argument])])
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertEqual([n for n in os.listdir(self.folder.name) if n.startswith(".")], [])

    def test_an_output_that_cannot_be_written(self):
        first, _ = self.two_curves()
        result = run("det", self.path("no/such/folder/det.svg"), *AXES, first, "a")
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot write", result.stderr)

    def test_without_matplotlib_it_says_so(self):
        shadow = os.path.join(self.folder.name, "shadow", "matplotlib")
        os.makedirs(shadow)
        with open(os.path.join(shadow, "__init__.py"), "w", encoding="utf-8") as stream:
            stream.write("raise ModuleNotFoundError(\"No module named 'matplotlib'\", "
                         "name='matplotlib')\n")
        first, _ = self.two_curves()
        env = dict(os.environ, PYTHONPATH=os.path.dirname(shadow))
        result = run("det", self.path("det.svg"), *AXES, first, "a", env=env)
        self.assertEqual(result.returncode, 3)
        self.assertEqual(result.stderr, "matplotlib is not installed\n")
        self.assertFalse(os.path.exists(self.path("det.svg")))


def main():
    global SCRIPT, plot
    if len(sys.argv) < 2:
        sys.exit("usage: plot_checks.py PATH/TO/qor4_plot.py [unittest arguments]")
    SCRIPT = os.path.abspath(sys.argv.pop(1))
    found = importlib.util.spec_from_file_location("qor4_plot", SCRIPT)
    plot = importlib.util.module_from_spec(found)
    found.loader.exec_module(plot)
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
