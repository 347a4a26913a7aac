"""The report page's DET figures hold the reported points within their axes.

    python3 page_points_check.py PATH/TO/qor4_eval

Each DET figure of the page carries data-fmr-axis="LOW HIGH" and data-fnmr-axis="LOW HIGH", the
rates at its axes' ends, with or without matplotlib. The EER and every FNMR-at-FMR point that has
a threshold (read from the report's JSON) must lie within them, a rate of 0 on the lower edge's
line; with matplotlib, the picture marks each of those points. Run on logs of the sizes people
bring: the newcomer's (30 subjects, FNMR near 0.9 at FMR 1e-2), a perfect separation, and a
large easy one.
"""

import base64
import hashlib
import html.parser
import json
import os
import random
import subprocess
import sys
import tempfile
import unittest

QOR4_EVAL = None
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_check  # noqa: E402 (the newcomer's log, shared with the browser check)
import checks_main  # noqa: E402


class Figures(html.parser.HTMLParser):
    """The attributes of every figure element and the sources of the images inside them."""

    def __init__(self):
        super().__init__()
        self.figures = []

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if tag == "figure":
            self.figures.append({"attributes": attributes, "images": []})
        elif tag == "img" and self.figures:
            self.figures[-1]["images"].append(attributes.get("src", ""))


def write_log(path, subjects, shots, mated_mean, non_mated_mean, spread, seed):
    rng = random.Random(seed)
    images = [f"faces/p{s}/{i}.tif" for s in range(subjects) for i in range(shots)]
    lines = [f"{image} tpl/{image}.tpl OK" for image in images]
    for probe in images:
        for enrolled in images:
            if probe != enrolled:
                mated = probe.split("/")[1] == enrolled.split("/")[1]
                score = rng.gauss(mated_mean if mated else non_mated_mean, spread)
                lines.append(f"{probe} tpl/{enrolled}.tpl OK {min(max(score, 0.0), 1.0):8.6f}")
    with open(path, "w", encoding="utf-8") as stream:
        stream.write("".join(line + "\n" for line in lines))


def hide_matplotlib(folder):
    shadow = os.path.join(folder, "hide", "matplotlib")
    os.makedirs(shadow, exist_ok=True)
    with open(os.path.join(shadow, "__init__.py"), "w", encoding="utf-8") as stream:
        stream.write("raise ModuleNotFoundError(\"No module named 'matplotlib'\", "
                     "name='matplotlib')\n")
    return dict(os.environ, PYTHONPATH=os.path.dirname(shadow))


class PointsWithinTheAxes(unittest.TestCase):
    def report(self, folder, log, env=None):
        page = os.path.join(folder, "report.html")
        document = os.path.join(folder, "report.json")
        result = subprocess.run([QOR4_EVAL, "report", "--html", page, "--json", document, log],
                                capture_output=True, text=True, env=env, check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(document, encoding="utf-8") as stream:
            report = json.load(stream)
        parser = Figures()
        with open(page, encoding="utf-8") as stream:
            parser.feed(stream.read())
        det = [f for f in parser.figures if "data-fmr-axis" in f["attributes"]]
        self.assertEqual(len(det), 1, "one DET figure with its axes")
        return report, det[0]

    def reported_points(self, report):
        points = []
        if report["eer"] is not None:
            points.append(("EER", report["eer"]["value"], report["eer"]["value"]))
        for point in report["fnmr_at_fmr"]:
            if point["threshold"] is not None:
                points.append((f"FMR <= {point['fmr']}",
                               point["false_matches"] / report["non_mated"], point["fnmr"]))
        return points

    def check_within(self, report, figure):
        axes = {}
        for name in ("data-fmr-axis", "data-fnmr-axis"):
            low, high = (float(v) for v in figure["attributes"][name].split(" "))
            self.assertGreater(low, 0, name)
            self.assertLess(low, high, name)
            self.assertLessEqual(high, 1, name)
            axes[name] = (low, high)
        points = self.reported_points(report)
        self.assertGreater(len(points), 1)
        for label, fmr, fnmr in points:
            for rate, name in ((fmr, "data-fmr-axis"), (fnmr, "data-fnmr-axis")):
                low, high = axes[name]
                with self.subTest(point=label, axis=name):
                    self.assertTrue(rate == 0 or low <= rate <= high,
                                    f"{label}: {rate} outside {low}..{high}")
        return axes, points

    def test_points_lie_within_the_axes_and_are_marked(self):
        cases = {
            # name: subjects, images each, mated and non-mated means, spread
            "newcomer": (30, 6, None, None, None),
            "perfect separation": (8, 4, 0.9, 0.2, 0.02),
            "large and easy": (60, 5, 0.8, 0.3, 0.1),
        }
        for name, (subjects, shots, mated, non_mated, spread) in cases.items():
            with self.subTest(case=name), tempfile.TemporaryDirectory() as folder:
                log = os.path.join(folder, "results.log")
                if mated is None:
                    page_check.write_log(log)
                else:
                    write_log(log, subjects, shots, mated, non_mated, spread, seed=subjects)
                report, figure = self.report(folder, log)
                axes, points = self.check_within(report, figure)
                if name == "newcomer":
                    fnmr = {p["fmr"]: p["fnmr"] for p in report["fnmr_at_fmr"]}
                    self.assertGreater(fnmr[0.01], 0.8)
                    self.assertLess(axes["data-fmr-axis"][0], 1 / report["non_mated"])
                self.assertEqual(len(figure["images"]), 1, "the DET picture is drawn")
                svg = base64.b64decode(figure["images"][0].split(",", 1)[1]).decode("utf-8")
                for number in range(1, len(points) + 1):
                    self.assertIn(f'id="det-mark-{number}"', svg)

    def test_the_axes_are_written_without_matplotlib(self):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "results.log")
            page_check.write_log(log)
            with_plot, drawn = self.report(folder, log)
            without, bare = self.report(folder, log, env=hide_matplotlib(folder))
            self.assertEqual(bare["images"], [])
            self.assertEqual(bare["attributes"], drawn["attributes"])
            self.check_within(without, bare)


class RunRecord(unittest.TestCase):
    def test_the_page_and_the_json_say_what_was_evaluated(self):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "<b>&'run\".log")
            write_log(log, 4, 3, 0.8, 0.4, 0.1, seed=4)
            page = os.path.join(folder, "report.html")
            document = os.path.join(folder, "report.json")
            command = [QOR4_EVAL, "report", "--subject", "^.*/(p[0-9]+)/", "--html", page,
                       "--json", document, log]
            result = subprocess.run(command, capture_output=True, text=True, check=False)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(document, encoding="utf-8") as stream:
                run = json.load(stream)["run"]
            with open(log, "rb") as stream:
                content = stream.read()
            with open(page, encoding="utf-8") as stream:
                html = stream.read()
        self.assertEqual(list(run), ["version", "command", "date", "inputs", "subject_rule"])
        self.assertRegex(run["version"], r"^[0-9]+\.[0-9]+\.[0-9]+$")
        self.assertEqual(run["command"], ["qor4_eval"] + command[1:])
        self.assertRegex(run["date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(run["inputs"], [{"path": log, "size": len(content),
                                          "sha256": hashlib.sha256(content).hexdigest()}])
        self.assertEqual(run["subject_rule"], "--subject ^.*/(p[0-9]+)/")
        self.assertIn(hashlib.sha256(content).hexdigest(), html)
        self.assertIn("&lt;b&gt;&amp;&#39;run&quot;.log", html)
        self.assertNotIn("<b>&'run", html)
        self.assertIn("@media print", html)
        self.assertNotRegex(html, r"(src|href)=\"(?!data:)")  # one file: nothing beside it


if __name__ == "__main__":
    checks_main.run_checks(sys.modules[__name__])
