"""The qor4 module's speed, each comparison measured side by side in one run: the two sides take
turns round after round, and each side's figure is the median of its rounds.

  1. qor4.match on a measurement against an empty pybind11 call that returns a float;
  2. qor4.measure of a 640 x 640 array against qor4_measure_pixels called from C on its pixels;
  3. qor4.measure from 4 Python threads, each over its own arrays, against one thread over all
     of them: 4,096 measurements of 640 x 640 arrays a round (tens of milliseconds: waking a
     thread takes milliseconds on a loaded machine), of 64 distinct arrays (read from memory,
     whose bandwidth the threads share) and of 4 (one per thread, read from its cache);
  4. qor4.measure_many(arrays, threads=4) against threads=1, on the same two workloads;
  5. qor4.match_many of 2,000 measurements against 2,000 templates against a Python loop over
     qor4.match that fills the same two arrays (and, for scale, a loop that keeps nothing).

Run by scripts/bench-python.sh, with qor4 and the probe module (python/bench/probe.cpp) on the
path. Prints a Markdown table; --smoke runs each comparison briefly, only to show that it runs."""

import argparse
import platform
import statistics
import struct
import threading
import time
import timeit

import numpy as np
import qor4
import qor4_probe


def alternate(sides, rounds):
    """Runs each side once per round, in turn; returns each side's list of times (seconds)."""
    times = {name: [] for name in sides}
    for round_index in range(rounds):
        order = list(sides.items())
        if round_index % 2:
            order.reverse()
        for name, run in order:
            times[name].append(run())
    return times


def per_call(statement, names, calls):
    timer = timeit.Timer(statement, globals=names)
    return lambda: timer.timeit(calls) / calls


def match_overhead(rounds, calls):
    measurement = qor4.measure(np.full((640, 640), 200, dtype=np.uint8))
    template = qor4.enroll(qor4.measure(np.full((8, 8), 100, dtype=np.uint8)))[1]
    return alternate({
        "qor4.match": per_call("match(m, t)", {"match": qor4.match, "m": measurement, "t": template},
                               calls),
        "empty pybind11 call": per_call("empty()", {"empty": qor4_probe.empty_call}, calls),
    }, rounds)


def measure_against_c(rounds, calls):
    pixels = np.random.default_rng(1).integers(0, 256, size=(640, 640), dtype=np.uint8)
    return alternate({
        "qor4.measure": per_call("measure(a)", {"measure": qor4.measure, "a": pixels}, calls),
        "qor4_measure_pixels from C":
            lambda: qor4_probe.time_measure_pixels(pixels, calls),
    }, rounds)


def wall(run):
    def timed():
        start = time.perf_counter()
        run()
        return time.perf_counter() - start
    return timed


class Workers:
    """Python threads that each measure their own share of arrays when told to, and wait again."""

    def __init__(self, shares):
        self.shares = shares
        self.start = threading.Barrier(len(shares) + 1)
        self.done = threading.Barrier(len(shares) + 1)
        self.stopping = False
        self.threads = [threading.Thread(target=self._work, args=(share,), daemon=True)
                        for share in shares]
        for thread in self.threads:
            thread.start()

    def _work(self, share):
        measure = qor4.measure
        while True:
            self.start.wait()
            if self.stopping:
                return
            for array in share:
                measure(array)
            self.done.wait()

    def run(self):
        self.start.wait()
        self.done.wait()

    def stop(self):
        self.stopping = True
        self.start.wait()
        for thread in self.threads:
            thread.join()


def random_arrays(count, shape=(640, 640), seed=2):
    rng = np.random.default_rng(seed)
    return [rng.integers(0, 256, size=shape, dtype=np.uint8) for _ in range(count)]


def python_threads(rounds, arrays, passes):
    four = Workers([arrays[index::4] * passes for index in range(4)])
    one = Workers([arrays * passes])
    try:
        return alternate({"qor4.measure, 4 Python threads": wall(four.run),
                          "qor4.measure, 1 Python thread": wall(one.run)}, rounds)
    finally:
        four.stop()
        one.stop()


def measure_many_threads(rounds, arrays):
    return alternate({
        "measure_many threads=4": wall(lambda: qor4.measure_many(arrays, threads=4)),
        "measure_many threads=1": wall(lambda: qor4.measure_many(arrays, threads=1)),
    }, rounds)


def match_many_against_loop(rounds, count):
    rng = np.random.default_rng(3)
    measurements = qor4.measure_many(
        [rng.integers(low, low + 64, size=(32, 32), dtype=np.uint8)
         for low in rng.integers(0, 192, size=count)])
    templates = [struct.pack("<f", value) for value in rng.uniform(0, 256, size=count)]

    def filling_loop():
        scores = np.empty((count, count))
        accepted = np.empty((count, count), dtype=bool)
        match = qor4.match
        for row, measurement in enumerate(measurements):
            score_row = scores[row]
            accepted_row = accepted[row]
            for column, template in enumerate(templates):
                accepted_row[column], score_row[column], _ = match(measurement, template)

    def bare_loop():
        match = qor4.match
        for measurement in measurements:
            for template in templates:
                match(measurement, template)

    sides = {"match_many (threads: one per hardware thread)":
             wall(lambda: qor4.match_many(measurements, templates)),
             "match_many threads=1": wall(lambda: qor4.match_many(measurements, templates, threads=1)),
             "Python loop over qor4.match filling the arrays": wall(filling_loop),
             "Python loop over qor4.match keeping nothing": wall(bare_loop)}
    times = alternate(sides, rounds)
    # The library's figure is checked against the loop's result once, outside the timing.
    scores, accepted = qor4.match_many(measurements[:50], templates)
    for row, measurement in enumerate(measurements[:50]):
        for column in range(0, count, 97):
            ok, score, _ = qor4.match(measurement, templates[column])
            assert (ok, score) == (accepted[row, column], scores[row, column])
    return times


def row(name, times, unit, scale):
    return f"| {name} | {statistics.median(times) * scale:.{3 if scale > 1e3 else 2}f} {unit} | {len(times)} |"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--smoke", action="store_true", help="a few rounds of small work only")
    options = parser.parse_args()
    smoke = options.smoke
    print(f"python {platform.python_version()}, numpy {np.__version__}, qor4 {qor4.__version__}, "
          f"{platform.machine()}")
    print()
    print("| comparison | median | rounds |")
    print("|---|---|---|")

    comparisons = []
    times = match_overhead(rounds=5 if smoke else 41, calls=2000 if smoke else 200_000)
    for name in times:
        print(row(name, times[name], "ns per call", 1e9))
    comparisons.append(("qor4.match / empty pybind11 call", times["qor4.match"],
                        times["empty pybind11 call"], "at most 3"))

    times = measure_against_c(rounds=5 if smoke else 41, calls=20 if smoke else 200)
    for name in times:
        print(row(name, times[name], "µs per call", 1e6))
    comparisons.append(("qor4.measure / qor4_measure_pixels from C", times["qor4.measure"],
                        times["qor4_measure_pixels from C"], "at most 1.15"))

    for distinct in (8, 4) if smoke else (64, 4):
        arrays = random_arrays(distinct)
        passes = 1 if smoke else 4096 // distinct
        work = f"ms for {distinct} arrays x {passes}"
        times = python_threads(rounds=3 if smoke else 21, arrays=arrays, passes=passes)
        for name in times:
            print(row(name, times[name], work, 1e3))
        comparisons.append((f"1 Python thread / 4 Python threads, {distinct} arrays",
                            times["qor4.measure, 1 Python thread"],
                            times["qor4.measure, 4 Python threads"], "at least 1.5"))
        times = measure_many_threads(rounds=3 if smoke else 21, arrays=arrays * passes)
        for name in times:
            print(row(name, times[name], work, 1e3))
        comparisons.append((f"measure_many threads=1 / threads=4, {distinct} arrays",
                            times["measure_many threads=1"], times["measure_many threads=4"],
                            "at least 3"))

    count = 200 if smoke else 2000
    times = match_many_against_loop(rounds=1 if smoke else 5, count=count)
    for name in times:
        print(row(name, times[name], f"ms for {count} x {count}", 1e3))
    loop = times["Python loop over qor4.match filling the arrays"]
    comparisons.append(("filling loop / match_many", loop,
                        times["match_many (threads: one per hardware thread)"], "at least 100"))
    comparisons.append(("filling loop / match_many threads=1", loop,
                        times["match_many threads=1"], "-"))
    comparisons.append(("loop keeping nothing / match_many",
                        times["Python loop over qor4.match keeping nothing"],
                        times["match_many (threads: one per hardware thread)"], "-"))

    print()
    print("| ratio of the medians | measured | target |")
    print("|---|---|---|")
    for name, numerator, denominator, target in comparisons:
        ratio = statistics.median(numerator) / statistics.median(denominator)
        print(f"| {name} | {ratio:.2f} | {target} |")


if __name__ == "__main__":
    main()
