"""qor4_eval's Clopper-Pearson intervals against scipy's beta.ppf over a grid of k and n up to 1e9.

    python3 intervals_against_scipy.py PATH/TO/interval_table

For each confidence, the helper prints low, high and the one-sided upper bound of every k/n of the
grid; scipy gives each as a quantile of the beta distribution, and each must agree within a
relative error of 1e-9. Where it does not, scipy's own quantile is the one off: Debian's scipy
computes beta.ppf in double precision and loses up to about 1e-8 when one parameter is small and
the other near 1e9. There the end is held against the exact quantile, found by bisection at 50
digits (mpmath) on the beta distribution function of integer parameters written as a binomial
sum, I_x(a, n + 1 - a) = P(Binomial(n, x) >= a): ours within 1e-10 of it and scipy not within
1e-9, so that no disagreement is let through on that account alone.
"""

import subprocess
import sys
import unittest

import mpmath
from scipy.stats import beta

TABLE = None
CONFIDENCES = ["0.95", "0.9", "0.99", "0.5", "0.999999", "0.000001"]
SIZES = [1, 2, 3, 7, 10, 29, 100, 840, 1000, 12345, 29580, 10**6, 10**7 + 3, 123456789, 10**9]
SMALL_PARAMETER = 40  # the binomial sum's terms, at most


def grid():
    pairs = set()
    for n in SIZES:
        for k in [0, 1, 2, 3, 16, n // 1000, n // 100, n // 3, n // 2, n - 2, n - 1, n]:
            if 0 <= k <= n:
                pairs.add((k, n))
    return sorted(pairs)


def quantiles(k, n, confidence):
    """(low, high, upper) with the beta parameters and probability of each end, as scipy's."""
    alpha = 1 - confidence
    return [(k, n - k + 1, alpha / 2, 0.0 if k == 0 else None),
            (k + 1, n - k, 1 - alpha / 2, 1.0 if k == n else None),
            (k + 1, n - k, confidence, 1.0 if k == n else None)]


def exact_quantile(a, b, probability, near):
    """The p-quantile of Beta(a, b), a small, by bisection around `near`, at 50 digits."""
    mpmath.mp.dps = 50
    n = a + b - 1
    p = mpmath.mpf(probability)

    def distribution(x):
        return 1 - mpmath.fsum(mpmath.binomial(n, j) * x**j * (1 - x)**(n - j) for j in range(a))

    low, high = mpmath.mpf(near) * (1 - mpmath.mpf("1e-6")), mpmath.mpf(near) * (1 + mpmath.mpf("1e-6"))
    assert distribution(low) < p < distribution(high)
    for _ in range(110):
        middle = (low + high) / 2
        if distribution(middle) < p:
            low = middle
        else:
            high = middle
    return (low + high) / 2


class IntervalsAgainstScipy(unittest.TestCase):
    def test_grid(self):
        pairs = grid()
        text = "".join(f"{k} {n}\n" for k, n in pairs)
        held_exactly = 0
        for confidence in CONFIDENCES:
            out = subprocess.run([TABLE, confidence], input=text, capture_output=True, text=True,
                                 check=True).stdout.splitlines()
            self.assertEqual(len(out), len(pairs))
            for (k, n), line in zip(pairs, out):
                got = [float(v) for v in line.split()]
                for name, g, (a, b, p, fixed) in zip(("low", "high", "upper"), got,
                                                     quantiles(k, n, float(confidence))):
                    with self.subTest(confidence=confidence, k=k, n=n, end=name):
                        if fixed is not None:
                            self.assertEqual(g, fixed)
                            continue
                        want = beta.ppf(p, a, b)
                        if abs(g - want) / want <= 1e-9:
                            continue
                        self.assertLessEqual(a, SMALL_PARAMETER, f"{g!r} != scipy {want!r}")
                        exact = exact_quantile(a, b, p, want)
                        self.assertLessEqual(float(abs(g - exact) / exact), 1e-10)
                        self.assertGreater(float(abs(want - exact) / exact), 1e-9)
                        held_exactly += 1
        print(f"{held_exactly} ends held against the exact quantile, where scipy is off",
              file=sys.stderr)


if __name__ == "__main__":
    TABLE = sys.argv.pop(1)
    unittest.main()
