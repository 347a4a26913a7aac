"""qor4_eval's JSON read back by Python's json module, whatever bytes the names hold.

    python3 json_checks.py PATH/TO/qor4_eval

A name that is not UTF-8 is written to the JSON with each invalid sequence as U+FFFD, cut as
Python's errors="replace" cuts them (and nlohmann-json's error_handler_t::replace), so the JSON
parses and each name reads back as bytes.decode("utf-8", "replace") gives it. The text and TSV
outputs keep the name's bytes (control bytes escaped in the text).
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

import checks_main

QOR4_EVAL = None

# Names of logs: valid UTF-8, lone and misplaced continuation bytes, sequences cut short (in the
# middle and at the end), overlong forms, surrogates, code points past U+10FFFF, bytes that never
# start a sequence, and control bytes with a quote and a backslash.
NAMES = [
    "plain.log".encode(),
    "caf\u00e9 \u6f22 \U0001f600.log".encode(),
    b"lone \x80 \xbf.log",
    b"cut \xe2\x82 short.log",
    b"cut at the end \xf0\x9f\x98",
    b"cut twice \xe2\xf0\x9f.log",
    b"overlong \xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf.log",
    b"surrogate \xed\xa0\x80 \xed\xbf\xbf.log",
    b"past the last \xf4\x90\x80\x80 \xf5\x80 \xff.log",
    b"latin-1 \xe9t\xe9.log",
    b"control \x01\x1f\x7f \" \\ .log",
]


def run(arguments, cwd):
    return subprocess.run([QOR4_EVAL] + arguments, cwd=cwd, capture_output=True, check=False)


class JsonOfHostileNames(unittest.TestCase):
    def test_every_name_reads_back_as_python_decodes_it(self):
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "logs"))
            logs = [os.path.join(b"logs", name) for name in NAMES]
            for i, log in enumerate(logs):
                with open(os.path.join(os.fsencode(folder), log), "wb") as out:
                    out.write(b"a/%d t/a%d OK\n" % (i, i))
            with open(os.path.join(folder, "last.log"), "wb") as out:
                out.write(b"a/1 t/a0 OK 0.500000\nb/1 t/a0 OK 0.100000\n")
            logs.append(b"last.log")
            result = run(["report", "--json", "report.json", "--det", "det.tsv"]
                         + [os.fsdecode(log) for log in logs], folder)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(folder, "report.json"), "rb") as document:
                raw = document.read()
            raw.decode("utf-8")  # strict: raises on any invalid byte
            report = json.loads(raw)
            self.assertEqual(report["logs"], [log.decode("utf-8", "replace") for log in logs])
            self.assertEqual(report["mated"], 1)
            self.assertEqual(report["non_mated"], 1)
            # The summary keeps a name's bytes but for its control bytes, escaped.
            self.assertIn(b"logs/latin-1 \xe9t\xe9.log, logs/control \\x01\\x1f\\x7f \" \\\\ .log",
                          result.stdout)

    def test_a_manifest_keeps_the_bytes_of_its_paths(self):
        with tempfile.TemporaryDirectory() as folder:
            base = os.fsencode(folder)
            subject = os.path.join(base, b"images", b"s\xe9")
            os.makedirs(subject)
            for name in (b"1\xff.tif", b"2\xe2\x82.tif"):
                with open(os.path.join(subject, name), "wb"):
                    pass
            result = run(["plan", "--images", "images", "--templates", "tpl", "--config", "c",
                          "--log", "l"], folder)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn(b"enroll\timages/s\xe9/1\xff.tif\ttpl/s\xe9/1\xff.tif.tpl\tc\tl\n",
                          result.stdout)
            self.assertIn(b"match\timages/s\xe9/2\xe2\x82.tif\ttpl/s\xe9/1\xff.tif.tpl\tc\tl\n",
                          result.stdout)


if __name__ == "__main__":
    checks_main.run_checks(sys.modules[__name__])
