"""qor4_eval report's DET rows and AUC against scikit-learn's det_curve and roc_auc_score.

    python3 det_against_sklearn.py PATH/TO/qor4_eval

Each case writes a result log (enrolments, then matchings whose scores are printed as the
programs print them), runs `qor4_eval report --det --json` on it and feeds det_curve the
comparisons the report counts, their scores read from the same decimal text as float64.
det_curve keeps a row only where it changes the curve; at each threshold it keeps, the report's
row must give the same rates, and the report's other rows must be those that change nothing.
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from fractions import Fraction

from sklearn.metrics import det_curve, roc_auc_score

import checks_main

QOR4_EVAL = None
DET_HEADER = "threshold\tfalse_matches\tnon_mated\tfalse_non_matches\tmated"


def score_text(micro):
    """A score of micro millionths as the log holds it: %8.6f."""
    sign = "-" if micro < 0 else ""
    return f"{sign}{abs(micro) // 1_000_000}.{abs(micro) % 1_000_000:06d}".rjust(8)


def canonical(text):
    """The threshold text the DET file prints for a score: no padding, -0.000000 is 0."""
    text = text.strip()
    return "0.000000" if text == "-0.000000" else text


class Log:
    """A result log being written, with the labels of the comparisons the report must count."""

    def __init__(self, subjects, images_per_subject):
        self.images = [f"data/s{s}/{i}.tif" for s in range(subjects) for i in range(images_per_subject)]
        self.lines = [f"{image} tpl/{image}.tpl OK" for image in self.images]
        self.matchings = []
        self.labels = []
        self.scores = []
        self.excluded = {"self_excluded": 0, "unattributed": 0, "no_score": 0}

    @staticmethod
    def subject(image):
        return image.split("/")[1]

    def match(self, probe, enrolled, micro, outcome="OK"):
        self.matchings.append(f"{probe} tpl/{enrolled}.tpl {outcome} {score_text(micro)}")
        if probe == enrolled:
            self.excluded["self_excluded"] += 1
        else:
            self.labels.append(int(self.subject(probe) == self.subject(enrolled)))
            self.scores.append(score_text(micro))

    def excluded_lines(self):
        """One line of each kind the report leaves out of the rates."""
        image = self.images[0]
        self.lines.append("data/extra.tif tpl/extra.tpl FAIL")
        self.matchings.append(f"{image} tpl/extra.tpl OK 0.700000")  # its enrolment failed
        self.matchings.append(f"nosubject.tif tpl/{image}.tpl OK 0.700000")
        self.excluded["unattributed"] += 2
        self.matchings.append(f"{self.images[-1]} tpl/{image}.tpl OK      nan")
        self.matchings.append(f"{self.images[-1]} tpl/{image}.tpl OK     -inf")
        self.excluded["no_score"] += 2

    def text(self):
        return "".join(line + "\n" for line in self.lines + self.matchings)


def random_case(rng, subjects, images, ties=False):
    log = Log(subjects, images)
    for probe in log.images:
        for enrolled in log.images:
            mated = log.subject(probe) == log.subject(enrolled)
            if probe == enrolled:
                log.match(probe, enrolled, 1_000_000)
                continue
            if not mated and rng.random() < 0.6:
                continue
            micro = int(rng.normal(780_000 if mated else 520_000, 90_000))
            if ties:
                micro = micro // 25_000 * 25_000
            log.match(probe, enrolled, micro)
    # Scores the programs give templates they did not write: negative, above 1, and FAIL's 0.
    outside = iter([-12_345_678, -1, -500_000, 1_000_001, 3_000_000, 12_345_678, 0])
    for micro in outside:
        probe, enrolled = log.images[1], log.images[int(rng.integers(2, len(log.images)))]
        log.match(probe, enrolled, micro, outcome="FAIL" if micro == 0 else "OK")
    log.excluded_lines()
    return log


def fixed_case(pairs):
    """A log of (mated, micro) comparisons between two subjects of four images."""
    log = Log(2, 4)
    mated_pairs = [(a, b) for a in log.images for b in log.images
                   if a != b and log.subject(a) == log.subject(b)]
    other_pairs = [(a, b) for a in log.images for b in log.images if log.subject(a) != log.subject(b)]
    used = {True: 0, False: 0}
    for mated, micro in pairs:
        pool = mated_pairs if mated else other_pairs
        probe, enrolled = pool[used[mated] % len(pool)]
        used[mated] += 1
        log.match(probe, enrolled, micro)
    return log


class DetAgainstScikitLearn(unittest.TestCase):
    def report(self, log):
        with tempfile.TemporaryDirectory() as folder:
            log_path = os.path.join(folder, "results.log")
            det_path = os.path.join(folder, "det.tsv")
            json_path = os.path.join(folder, "summary.json")
            with open(log_path, "w", encoding="utf-8") as stream:
                stream.write(log.text())
            result = subprocess.run([QOR4_EVAL, "report", "--det", det_path, "--json", json_path,
                                     log_path], capture_output=True, text=True, check=False)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(det_path, encoding="utf-8") as stream:
                det = stream.read()
            with open(json_path, encoding="utf-8") as stream:
                summary = json.load(stream)
        return det, summary

    def check(self, log):
        det, summary = self.report(log)
        labels = np.array(log.labels)
        self.assertEqual(summary["mated"], int(labels.sum()))
        self.assertEqual(summary["non_mated"], int(len(labels) - labels.sum()))
        for key, count in log.excluded.items():
            self.assertEqual(summary[key], count, key)

        lines = det.split("\n")
        self.assertEqual(lines[0], DET_HEADER)
        self.assertEqual(lines[-1], "")
        rows = [line.split("\t") for line in lines[1:-1]]
        self.assertTrue(all(len(row) == 5 for row in rows))
        thresholds = [row[0] for row in rows]
        counts = np.array([[int(value) for value in row[1:]] for row in rows])
        # One row per distinct score, in increasing order of value.
        self.assertEqual(sorted(set(map(canonical, log.scores)), key=float), thresholds)
        self.assertTrue(np.all(counts[:, 1] == len(labels) - labels.sum()))
        self.assertTrue(np.all(counts[:, 3] == labels.sum()))

        # The same decimals as float64: distinct texts stay distinct and keep their order.
        scores = np.array([float(text) for text in log.scores])
        row_of = {float(text): index for index, text in enumerate(thresholds)}
        fpr, fnr, sk_thresholds = det_curve(labels, scores)
        kept = [row_of[value] for value in sk_thresholds]
        self.assertEqual(kept, sorted(kept))
        fmr = counts[:, 0] / counts[:, 1]
        fnmr = counts[:, 2] / counts[:, 3]
        np.testing.assert_array_equal(fmr[kept], fpr)
        np.testing.assert_array_equal(fnmr[kept], fnr)
        # The rows det_curve drops change nothing: below its first, nothing mated is rejected;
        # above its last, no further non-mated comparison is rejected.
        first, last = kept[0], kept[-1]
        self.assertTrue(np.all(counts[:first + 1, 2] == 0))
        self.assertTrue(np.all(counts[last:, 0] == counts[last, 0]))
        # The AUC: scikit-learn's, and the exact fraction counted pair by pair, in lowest terms.
        auc = summary["auc"]
        if labels.min() == labels.max():
            self.assertIsNone(auc)
        else:
            self.assertLessEqual(abs(auc["value"] - roc_auc_score(labels, scores)), 1e-12)
            mated, non_mated = scores[labels == 1], scores[labels == 0]
            doubled = sum(int(np.sum(m > non_mated)) * 2 + int(np.sum(m == non_mated))
                          for m in mated)
            exact = Fraction(doubled, 2 * len(mated) * len(non_mated))
            self.assertEqual(auc["exact"], f"{exact.numerator}/{exact.denominator}")
        return len(rows), len(kept)

    def test_random_logs(self):
        rng = np.random.default_rng(20)
        for name, log in (("many scores", random_case(rng, 30, 6)),
                          ("ties", random_case(rng, 12, 5, ties=True)),
                          ("small", random_case(rng, 3, 3))):
            with self.subTest(case=name):
                rows, kept = self.check(log)
                self.assertGreater(rows, 2)

    def test_hand_made_logs(self):
        cases = {
            "one comparison of each kind": [(True, 800_000), (False, 300_000)],
            "all mated above all non-mated": [(True, 900_000), (True, 910_000), (True, 950_000),
                                              (False, 100_000), (False, 200_000), (False, 899_999)],
            "all mated below all non-mated": [(True, 100_000), (True, 200_000),
                                              (False, 900_000), (False, 950_000)],
            "every score tied": [(True, 500_000), (True, 500_000), (False, 500_000),
                                 (False, 500_000)],
            "scores around zero": [(True, 0), (True, 0), (False, 0),
                                                     (False, -1), (True, 1)],
            "far outside 0..1": [(True, 99_999_999), (False, -99_999_999), (True, -1_000_000),
                                 (False, 2_000_000)],
        }
        for name, pairs in cases.items():
            with self.subTest(case=name):
                self.check(fixed_case(pairs))

    def test_negative_zero_prints_as_zero(self):
        log = fixed_case([(True, 500_000), (False, 100_000)])
        log.matchings.append(f"{log.images[0]} tpl/{log.images[4]}.tpl OK -0.000000")
        log.labels.append(0)
        log.scores.append("-0.000000")
        det, _ = self.report(log)
        self.assertIn("\n0.000000\t", det)
        self.assertNotIn("-0.000000", det)
        self.check(log)


if __name__ == "__main__":
    checks_main.run_checks(sys.modules[__name__])
