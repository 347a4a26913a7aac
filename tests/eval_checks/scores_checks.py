"""report --scores read by pandas, as docs/evaluation.md shows, and the report recounted from it.

    python3 scores_checks.py PATH/TO/qor4_eval

The log holds every class of matching line (mated, non-mated, self, unattributed, no score),
names with a TAB and a backslash, and an enrolment that failed. From the TSV alone the counts of
each class, and FNMR and FMR at every FNMR-at-FMR threshold, must come out as the JSON says.
"""

import json
import os
import random
import subprocess
import sys
import tempfile
import unittest

import pandas

import checks_main

QOR4_EVAL = None


def write_log(path):
    rng = random.Random(27)
    images = [f"faces/p{s}/{i}.tif" for s in range(5) for i in range(4)]
    images.append("faces/p4/tab\there\\x.tif")
    lines = [f"{image} tpl/{image}.tpl OK" for image in images]
    lines.append("faces/p0/failed.tif tpl/faces/p0/failed.tif.tpl FAIL")
    for probe in images:
        for enrolled in images:
            mated = probe.split("/")[1] == enrolled.split("/")[1]
            score = min(max(rng.gauss(0.7 if mated else 0.5, 0.1), 0.0), 1.0)
            lines.append(f"{probe} tpl/{enrolled}.tpl OK {score:8.6f}")
        lines.append(f"{probe} tpl/never/enrolled.tpl OK 0.500000")      # unattributed
        lines.append(f"{probe} tpl/faces/p1/0.tif.tpl FAIL 0.000000")      # no score
        lines.append(f"{probe} tpl/faces/p2/0.tif.tpl OK      nan")        # no score
        lines.append(f"{probe} tpl/faces/p0/failed.tif.tpl OK 0.400000")   # unattributed
    with open(path, "w", encoding="utf-8") as stream:
        stream.write("".join(line + "\n" for line in lines))
    return len(lines) - len(images) - 1


class ScoresForPandas(unittest.TestCase):
    def test_the_report_recounted_from_the_scores(self):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "results.log")
            matching_lines = write_log(log)
            scores_file = os.path.join(folder, "scores.tsv")
            document = os.path.join(folder, "report.json")
            result = subprocess.run([QOR4_EVAL, "report", "--scores", scores_file, "--json",
                                     document, log], capture_output=True, text=True, check=False)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(document, encoding="utf-8") as stream:
                report = json.load(stream)
            scores = pandas.read_csv(scores_file, sep="\t", keep_default_na=False, dtype=str)

        self.assertEqual(list(scores.columns), ["probe", "template", "template_image",
                                                "probe_subject", "template_subject", "class",
                                                "score"])
        self.assertEqual(len(scores), matching_lines)
        classes = scores["class"].value_counts().to_dict()
        self.assertEqual(classes.get("mated", 0), report["mated"])
        self.assertEqual(classes.get("non_mated", 0), report["non_mated"])
        self.assertEqual(classes.get("self", 0), report["self_excluded"])
        self.assertEqual(classes.get("unattributed", 0), report["unattributed"])
        self.assertEqual(classes.get("no_score", 0), report["no_score"])
        self.assertEqual(set(classes), {"mated", "non_mated", "self", "unattributed", "no_score"})
        # The name with a TAB and a backslash, escaped as --explain escapes it.
        self.assertIn("faces/p4/tab\\x09here\\\\x.tif", set(scores["probe"]))
        self.assertEqual(set(scores.loc[scores["class"] == "mated", "probe_subject"]),
                         {f"p{s}" for s in range(5)})
        counted = scores[scores["class"].isin(["mated", "non_mated"])]
        value = counted["score"].astype(float)
        mated = counted["class"] == "mated"
        for point in report["fnmr_at_fmr"]:
            if point["threshold"] is None:
                continue
            with self.subTest(fmr=point["fmr"]):
                threshold = float(point["threshold"])
                self.assertEqual(int(((value < threshold) & mated).sum()),
                                 point["false_non_matches"])
                self.assertEqual(int(((value >= threshold) & ~mated).sum()),
                                 point["false_matches"])


if __name__ == "__main__":
    checks_main.run_checks(sys.modules[__name__])
