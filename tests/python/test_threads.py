"""Threads reading, decoding and writing at once, each with its own result."""

import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from conftest import READABLE, picture

import pxr

THREADS = 8


def test_threads_decode_at_once():
    cases = READABLE * 3
    start = threading.Barrier(THREADS)

    def work(index):
        start.wait()
        results = []
        for case in cases[index::THREADS]:
            data = case.path.read_bytes()
            results.append((case, pxr.decode(data), pxr.read(case.path)))
        return results

    with ThreadPoolExecutor(THREADS) as pool:
        done = [r for results in pool.map(work, range(THREADS)) for r in results]
    assert len(done) == len(cases)
    for case, decoded, read in done:
        expected = case.expected()
        np.testing.assert_array_equal(decoded, expected, err_msg=case.name)
        np.testing.assert_array_equal(read, expected, err_msg=case.name)


def test_threads_write_beside_each_other_at_once(tmp_path):
    # Every thread writes to targets in the same directory, so that their
    # temporary files sit side by side.
    start = threading.Barrier(THREADS)
    rounds = 6

    def work(index):
        start.wait()
        for round in range(rounds):
            array = picture((50 + index, 40 + round, 1 + (index + round) % 4), seed=index * rounds + round)
            target = tmp_path / f"t{index}-{round % 2}.pxr"
            pxr.write(target, array)
            back = pxr.read(target)
            np.testing.assert_array_equal(back, array if array.shape[2] > 1 else array[..., 0])
        return index

    with ThreadPoolExecutor(THREADS) as pool:
        assert sorted(pool.map(work, range(THREADS))) == list(range(THREADS))
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(f"t{i}-{r}.pxr" for i in range(THREADS) for r in (0, 1))
