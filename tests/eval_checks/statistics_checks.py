"""qor4_eval report's intervals, subject bootstrap and per-subject table, as a user runs them.

    python3 statistics_checks.py PATH/TO/qor4_eval

The bootstrap is redone here from docs/evaluation.md alone (its generator, weights, statistics
and ranks, in Python's integers and fractions) and must give the report's exact interval ends;
the bootstrap's JSON is the same bytes at one and at several threads; the per-subject table sums to the
report's totals; the binomial intervals and the one-sided bound are where 16 false matches of
2,000 put them; bad values of the statistics' options are refused.
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest
from fractions import Fraction

import numpy as np

import checks_main

QOR4_EVAL = None
MASK = (1 << 64) - 1
TARGETS = 6


def mix64(z):
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    return z ^ (z >> 31)


class SplitMix64:
    def __init__(self, state):
        self.state = state

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        return mix64(self.state)

    def bounded(self, bound):
        product = (self.next() >> 32) * bound
        if product & 0xFFFFFFFF < bound:
            threshold = ((1 << 32) - bound) % bound
            while product & 0xFFFFFFFF < threshold:
                product = (self.next() >> 32) * bound
        return product >> 32


def score_text(micro):
    return f"{micro // 1_000_000}.{micro % 1_000_000:06d}".rjust(8)


def write_log(path, subjects, images, rng):
    """All against all over subjects s00.. with `images` each; returns the counted comparisons
    as (millionths, mated, probe subject, template subject)."""
    names = [f"s{s:02d}" for s in range(subjects)]
    paths = [(name, f"data/{name}/{i}.tif") for name in names for i in range(images)]
    comparisons = []
    with open(path, "w", encoding="ascii") as log:
        for _, image in paths:
            log.write(f"{image} tpl/{image}.tpl OK\n")
        for probe_subject, probe in paths:
            for template_subject, image in paths:
                if probe == image:
                    continue
                mated = probe_subject == template_subject
                micro = int(np.clip(rng.normal(700_000 if mated else 450_000, 120_000), 0, 999_999))
                micro = micro // 1000 * 1000  # ties
                log.write(f"{probe} tpl/{image}.tpl OK {score_text(micro)}\n")
                comparisons.append((micro, mated, probe_subject, template_subject))
    return comparisons


def rows_of(weighted):
    """The DET rows of {score: (mated, non_mated)} weights: (score, fnm, fm, M, N) at each score
    of positive weight, in increasing order."""
    m_total = sum(m for m, _ in weighted.values())
    n_total = sum(n for _, n in weighted.values())
    rows, m_below, n_below = [], 0, 0
    for score in sorted(weighted):
        m, n = weighted[score]
        if m + n > 0:
            rows.append((score, m_below, n_total - n_below))
        m_below += m
        n_below += n
    return rows, m_total, n_total


def eer_of(rows, m, n):
    t1 = [r for r in rows if Fraction(r[1], m) <= Fraction(r[2], n)]
    t2 = [r for r in rows if Fraction(r[1], m) >= Fraction(r[2], n)]
    t1 = t1[-1] if t1 else t2[0]
    t2 = t2[0] if t2 else t1
    return min(Fraction(t1[1], m) + Fraction(t1[2], n), Fraction(t2[1], m) + Fraction(t2[2], n)) / 2


def threshold_at(rows, n, exponent):
    for score, fnm, fm in rows:
        if fm * 10**exponent <= n:
            return score, fnm
    return None, None


def bootstrap(comparisons, replicates, seed, confidence_digits):
    subjects = sorted({c[2] for c in comparisons} | {c[3] for c in comparisons})
    number = {name: i for i, name in enumerate(subjects)}
    full_rows, m_full, n_full = rows_of(weigh(comparisons, number, [1] * len(subjects)))
    full_thresholds = [threshold_at(full_rows, n_full, e)[0] for e in range(1, TARGETS + 1)]
    values = {"eer": []}
    for e in range(1, TARGETS + 1):
        values[("fnmr", e)] = []
        values[("fmr_at", e)] = []
        values[("fnmr_at", e)] = []
    degenerate = 0
    for r in range(replicates):
        generator = SplitMix64(mix64(seed ^ mix64(r)))
        weights = [0] * len(subjects)
        for _ in subjects:
            weights[generator.bounded(len(subjects))] += 1
        weighted = weigh(comparisons, number, weights)
        rows, m, n = rows_of(weighted)
        if m == 0 or n == 0:
            degenerate += 1
            continue
        values["eer"].append(eer_of(rows, m, n))
        for e in range(1, TARGETS + 1):
            _, fnm = threshold_at(rows, n, e)
            values[("fnmr", e)].append(Fraction(m if fnm is None else fnm, m))
            threshold = full_thresholds[e - 1]
            if threshold is not None:
                m_below = sum(w[0] for s, w in weighted.items() if s < threshold)
                n_below = sum(w[1] for s, w in weighted.items() if s < threshold)
                values[("fmr_at", e)].append(Fraction(n - n_below, n))
                values[("fnmr_at", e)].append(Fraction(m_below, m))
    c = int(confidence_digits.ljust(6, "0"))
    intervals = {}
    for key, found in values.items():
        if not found:
            intervals[key] = None
            continue
        found.sort()
        count = len(found)
        low = max(1, -(-count * (10**6 - c) // (2 * 10**6)))
        high = max(1, -(-count * (10**6 + c) // (2 * 10**6)))
        intervals[key] = (found[low - 1], found[high - 1])
    return len(subjects), degenerate, intervals


def weigh(comparisons, number, weights):
    weighted = {}
    for micro, mated, probe, template in comparisons:
        m, n = weighted.get(micro, (0, 0))
        if mated:
            m += weights[number[probe]]
        else:
            n += weights[number[probe]] * weights[number[template]]
        weighted[micro] = (m, n)
    return weighted


def text(fraction):
    return f"{fraction.numerator}/{fraction.denominator}"


class Statistics(unittest.TestCase):
    def run_report(self, *arguments, check=True):
        result = subprocess.run([QOR4_EVAL, "report", *arguments], capture_output=True, text=True,
                                check=False)
        if check:
            self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def test_bootstrap_as_documented_and_the_same_at_every_thread_count(self):
        rng = np.random.default_rng(3)
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "results.log")
            comparisons = write_log(log, 9, 3, rng)
            outputs = []
            for threads in ("1", "5"):
                out = os.path.join(folder, f"report{threads}.json")
                self.run_report("--json", out, "--bootstrap", "150", "--seed", "18446744073709551615",
                                "--confidence", "0.9", "--threads", threads, log)
                with open(out, "rb") as stream:
                    outputs.append(stream.read())
            # The same bytes but for the run record (its command line and date): the bootstrap's
            # text itself, and the rest of the document.
            bootstrap_text = [out[out.index(b'"bootstrap"'):out.index(b"\n    ]}", out.index(b'"bootstrap"'))]
                              for out in outputs]
            self.assertEqual(bootstrap_text[0], bootstrap_text[1])
            documents = [json.loads(out) for out in outputs]
            for document in documents:
                document.pop("run", None)
            self.assertEqual(documents[0], documents[1])
        report = json.loads(outputs[0])
        ours = report["bootstrap"]
        subjects, degenerate, intervals = bootstrap(comparisons, 150, MASK, "9")
        self.assertEqual((ours["replicates"], ours["seed"], ours["subjects"], ours["degenerate"]),
                         (150, MASK, subjects, degenerate))

        def same(interval, expected):
            if expected is None:
                self.assertIsNone(interval)
                return
            self.assertEqual((interval["low_exact"], interval["high_exact"]),
                             (text(expected[0]), text(expected[1])))
            self.assertEqual((interval["low"], interval["high"]),
                             (float(expected[0]), float(expected[1])))

        same(ours["eer"], intervals["eer"])
        self.assertEqual(len(ours["fnmr_at_fmr"]), TARGETS)
        for e, target in enumerate(ours["fnmr_at_fmr"], start=1):
            with self.subTest(target=e):
                self.assertEqual(target["fmr"], float(f"1e-{e}"))
                same(target["fnmr"], intervals[("fnmr", e)])
                same(target["fmr_at_threshold"], intervals[("fmr_at", e)])
                same(target["fnmr_at_threshold"], intervals[("fnmr_at", e)])

    def test_subject_table_sums_to_the_totals_at_its_threshold(self):
        rng = np.random.default_rng(4)
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "results.log")
            comparisons = write_log(log, 12, 3, rng)
            table_path = os.path.join(folder, "subjects.tsv")
            out = os.path.join(folder, "report.json")
            self.run_report("--json", out, "--subjects", table_path, "--at-fmr", "1e-2", log)
            with open(out, encoding="utf-8") as stream:
                report = json.load(stream)
            with open(table_path, encoding="utf-8") as stream:
                lines = stream.read().split("\n")
        self.assertEqual(lines[0], "subject\tprobes\tmated\tfalse_non_matches\tnon_mated_as_probe\t"
                                   "false_matches_as_probe\tnon_mated_as_template\t"
                                   "false_matches_as_template")
        self.assertEqual(lines[-1], "")
        rows = [line.split("\t") for line in lines[1:-1]]
        self.assertEqual([row[0] for row in rows], [f"s{s:02d}" for s in range(12)])
        sums = np.array([[int(v) for v in row[1:]] for row in rows]).sum(axis=0)
        point = report["fnmr_at_fmr"][1]
        self.assertEqual(report["at_fmr"], {"fmr": 1e-2, "threshold": point["threshold"]})
        self.assertEqual(list(sums), [12 * 3, report["mated"], point["false_non_matches"],
                                      report["non_mated"], point["false_matches"],
                                      report["non_mated"], point["false_matches"]])
        threshold = int(point["threshold"].replace(".", ""))
        for s, row in enumerate(rows):
            name = f"s{s:02d}"
            as_template = [c for c in comparisons if not c[1] and c[3] == name]
            self.assertEqual(int(row[7]), sum(1 for c in as_template if c[0] >= threshold))

    def test_intervals_of_the_rates_and_the_one_sided_bound(self):
        # 2,000 non-mated comparisons of which 16 score 0.9: FMR 16/2000 at the 1e-2 target,
        # "supported" by the rule of three, but its 95 % upper bound is 0.0121.
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "results.log")
            with open(log, "w", encoding="ascii") as stream:
                stream.write("a/1.tif t/a1 OK\nb/1.tif t/b1 OK\n")
                for i in range(2000):
                    score = "0.900000" if i < 16 else "0.800000" if i < 21 else "0.100000"
                    stream.write(f"b/{i + 2}.tif t/a1 OK {score}\n")
                for i in range(50):
                    stream.write(f"a/{i + 2}.tif t/a1 OK 0.{950000 + i}\n")
            out = os.path.join(folder, "report.json")
            result = self.run_report("--json", out, log)
            with open(out, encoding="utf-8") as stream:
                report = json.load(stream)
        point = report["fnmr_at_fmr"][1]
        self.assertEqual((point["false_matches"], point["threshold"]), (16, "0.900000"))
        self.assertTrue(point["supported"])
        self.assertFalse(point["fmr_demonstrated"])
        self.assertAlmostEqual(point["fmr_upper"], 0.0121, delta=0.00005)
        low, high = point["fmr_ci"]
        self.assertLess(low, 16 / 2000)
        self.assertGreater(high, point["fmr_upper"])
        self.assertEqual(point["fnmr_ci"][0], 0)
        self.assertLess(point["fnmr_ci"][1], 0.1)
        eer = report["eer"]
        for key in ("t1_fmr_ci", "t1_fnmr_ci", "t2_fmr_ci", "t2_fnmr_ci"):
            self.assertEqual(len(eer[key]), 2, key)
            self.assertLessEqual(eer[key][0], eer[key][1], key)
        self.assertIn("FMR upper bound", result.stdout)

    def test_bad_values_are_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "results.log")
            with open(log, "w", encoding="ascii") as stream:
                stream.write("a/1 t/a1 OK\na/2 t/a1 OK 0.900000\nb/1 t/a1 OK 0.100000\n")
            for arguments in (["--confidence", "1"], ["--confidence", "0.9999999"],
                              ["--confidence", "95"], ["--bootstrap", "0"],
                              ["--bootstrap", "x"], ["--seed", "3"],
                              ["--bootstrap", "5", "--seed", "18446744073709551616"],
                              ["--subjects", os.path.join(folder, "s.tsv"), "--at-fmr", "1e-7"],
                              ["--at-fmr", "1e-2"]):
                with self.subTest(arguments=arguments):
                    result = self.run_report(*arguments, log, check=False)
                    self.assertEqual(result.returncode, 1, result.stderr)
            result = self.run_report("--subjects", log, log, check=False)
            self.assertEqual(result.returncode, 2, result.stderr)


if __name__ == "__main__":
    checks_main.run_checks(sys.modules[__name__])
