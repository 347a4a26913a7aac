"""The workload of the qor4_eval report benchmark, and scikit-learn's det_curve timed on it.

    eval_workload.py write LOG SCORES.npz   the log: 5,000 enrolments (1,000 subjects of 5 images),
                                           then each image against 2,000 templates (its 4 mates
                                           and 1,996 others drawn with a fixed seed): 10,005,000
                                           lines; the matching scores and labels in SCORES.npz
                                           (and each comparison's probe and template subjects)
    eval_workload.py sklearn SCORES.npz RUNS  det_curve on the scores already in memory, RUNS
                                           times; prints each time in seconds
    eval_workload.py bootstrap SCORES.npz RUNS  one subject-bootstrap replicate in numpy, RUNS
                                           times (the baseline of qor4_eval's --bootstrap): the
                                           subjects drawn, their weights on the comparisons,
                                           np.bincount with those weights over the score codes of
                                           each kind and the cumulative sums; prints each time
"""

import sys
import time

import numpy as np

SUBJECTS = 1000
PER_SUBJECT = 5
TEMPLATES_PER_PROBE = 2000


def image(i):
    return "img/s%04d/%d.tif" % (i // PER_SUBJECT, i % PER_SUBJECT)


def template(i):
    return "tpl/s%04d/%d.tpl" % (i // PER_SUBJECT, i % PER_SUBJECT)


def write(log_path, scores_path):
    rng = np.random.default_rng(20)
    images = SUBJECTS * PER_SUBJECT
    scores = np.empty(images * TEMPLATES_PER_PROBE, dtype=np.int64)
    labels = np.empty(images * TEMPLATES_PER_PROBE, dtype=np.int8)
    probe_subjects = np.empty(images * TEMPLATES_PER_PROBE, dtype=np.int32)
    template_subjects = np.empty(images * TEMPLATES_PER_PROBE, dtype=np.int32)
    at = 0
    with open(log_path, "w", encoding="ascii") as log:
        log.write("".join("%s %s OK\n" % (image(i), template(i)) for i in range(images)))
        for probe in range(images):
            subject = probe // PER_SUBJECT
            mates = [subject * PER_SUBJECT + k for k in range(PER_SUBJECT)
                     if subject * PER_SUBJECT + k != probe]
            others = rng.choice(images - PER_SUBJECT, TEMPLATES_PER_PROBE - len(mates),
                                replace=False)
            others = others + np.where(others >= subject * PER_SUBJECT, PER_SUBJECT, 0)
            chosen = np.concatenate([np.array(mates), others])
            mated = np.zeros(len(chosen), dtype=np.int8)
            mated[:len(mates)] = 1
            value = np.where(mated == 1, rng.normal(0.85, 0.05, len(chosen)),
                             rng.normal(0.55, 0.1, len(chosen)))
            millionths = np.clip(np.rint(value * 1e6), 0, 1e6).astype(np.int64)
            probe_path = image(probe)
            log.write("".join("%s %s OK %d.%06d\n" % (probe_path, template(t), m // 1000000,
                                                       m % 1000000)
                              for t, m in zip(chosen.tolist(), millionths.tolist())))
            scores[at:at + len(chosen)] = millionths
            labels[at:at + len(chosen)] = mated
            probe_subjects[at:at + len(chosen)] = subject
            template_subjects[at:at + len(chosen)] = chosen // PER_SUBJECT
            at += len(chosen)
    np.savez(scores_path, scores=scores, labels=labels, probe_subjects=probe_subjects,
             template_subjects=template_subjects)


def sklearn(scores_path, runs):
    from sklearn.metrics import det_curve
    data = np.load(scores_path)
    scores = data["scores"].astype(np.float64) / 1e6
    labels = data["labels"].astype(np.int64)
    for _ in range(runs):
        started = time.perf_counter()
        det_curve(labels, scores)
        print("%.4f" % (time.perf_counter() - started), flush=True)


def bootstrap(scores_path, runs):
    data = np.load(scores_path)
    codes, first = np.unique(data["scores"], return_inverse=True)
    mated = data["labels"] == 1
    mated_codes, non_mated_codes = first[mated], first[~mated]
    mated_subjects = data["probe_subjects"][mated]
    probes, templates = data["probe_subjects"][~mated], data["template_subjects"][~mated]
    rng = np.random.default_rng(1)
    for _ in range(runs):
        started = time.perf_counter()
        weights = np.bincount(rng.integers(0, SUBJECTS, SUBJECTS), minlength=SUBJECTS)
        mated_rows = np.bincount(mated_codes, weights=weights[mated_subjects],
                                 minlength=len(codes))
        non_mated_rows = np.bincount(non_mated_codes,
                                     weights=weights[probes] * weights[templates],
                                     minlength=len(codes))
        np.cumsum(mated_rows)
        np.cumsum(non_mated_rows)
        print("%.4f" % (time.perf_counter() - started), flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "bootstrap":
        bootstrap(sys.argv[2], int(sys.argv[3]))
    else:
        sklearn(sys.argv[2], int(sys.argv[3]))
