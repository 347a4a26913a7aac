"""measure_many on threads, and the GIL released around every call that reads pixels."""

import sys
import threading
import time

import numpy as np
import pytest

import qor4
from conftest import tiff_bytes


def random_arrays(count, seed=3):
    rng = np.random.default_rng(seed)
    return [rng.integers(0, 256, size=(int(rng.integers(1, 640)), int(rng.integers(1, 640))),
                         dtype=np.uint8) for _ in range(count)]


@pytest.mark.parametrize("threads", [1, 2, 4, 15, 64, None])
def test_measure_many_gives_measure_of_each_array_in_order(threads):
    arrays = random_arrays(40)
    arrays[7] = arrays[7].T
    arrays[9] = np.zeros((0, 3), dtype=np.uint8)
    assert qor4.measure_many(arrays, threads=threads) == [qor4.measure(a) for a in arrays]
    assert qor4.measure_many(iter(arrays[:3]), threads=threads) == [qor4.measure(a) for a in arrays[:3]]
    assert qor4.measure_many([], threads=threads) == []


def test_measure_many_names_the_first_array_that_fails():
    arrays = random_arrays(6)
    arrays[2] = arrays[4] = np.zeros((641, 640), dtype=np.uint8)
    with pytest.raises(qor4.Error, match="^array 2: ") as raised:
        qor4.measure_many(arrays, threads=3)
    assert (raised.value.status, raised.value.code) == (6, 12)
    with pytest.raises(ValueError, match="threads"):
        qor4.measure_many(arrays, threads=0)


def runs_beside(call, tries=20, calls=200):
    """In how many of `tries` runs of `calls` calls another Python thread ran. The switch interval
    is set longer than the whole test, and the counting thread gives the GIL up after each count:
    so it counts only while a call has released the GIL, and in a whole second of calls that hold
    it at most once, when the interpreter takes the GIL from a holder at the interval."""
    counter = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counter[0] += 1
            time.sleep(0)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1.0)
    counting = threading.Thread(target=count)
    counting.start()
    beside = 0
    try:
        for _ in range(tries):
            before = counter[0]
            for _ in range(calls):
                call()
            beside += counter[0] != before
    finally:
        stop.set()
        counting.join()
        sys.setswitchinterval(interval)
    return beside


PIXELS = np.random.default_rng(1).integers(0, 256, size=(640, 640), dtype=np.uint8)
TIFF = tiff_bytes(PIXELS)


@pytest.mark.parametrize("call", [
    lambda: qor4.measure(PIXELS),
    lambda: qor4.measure_many([PIXELS] * 2, threads=1),
    lambda: qor4.measure_tiff(TIFF),
    lambda: qor4.read_tiff(TIFF),
], ids=["measure", "measure_many", "measure_tiff", "read_tiff"])
def test_calls_that_read_pixels_let_other_threads_run(call):
    assert runs_beside(call) >= 3


def test_a_call_that_holds_the_gil_lets_no_thread_run():
    # The check above tells the two apart: Python code that never gives the GIL up by itself.
    assert runs_beside(lambda: sum(range(2000))) < 3
