"""Threads reading, decoding and writing at once, each with its own result;
pxr.read_many; the GIL let go inside the plug-in."""

import os
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from conftest import MALFORMED, READABLE, picture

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


def test_read_many_reads_in_order_with_errors_per_file(tmp_path):
    missing = tmp_path / "missing.pxr"
    damaged = next(c for c in MALFORMED if c.name == "TruncatedPlainTile")
    paths = [c.path for c in READABLE] * 2
    for workers in (1, 3, None):
        arrays = pxr.read_many(paths, workers=workers)
        assert len(arrays) == len(paths)
        for array, path in zip(arrays, paths):
            np.testing.assert_array_equal(array, pxr.read(path))
    pairs = pxr.read_many(paths[:5], workers=2, dtype="float32", info=True)
    for (array, facts), path in zip(pairs, paths):
        np.testing.assert_array_equal(array, pxr.read(path, dtype="float32"))
        assert facts == pxr.info(path)
    # Each file's failure is its own: in its place, or raised as it is.
    mixed = [paths[0], missing, paths[1], damaged.path, paths[2]]
    got = pxr.read_many(mixed, workers=2, errors="return")
    assert isinstance(got[1], pxr.PixarFileNotFoundError) and got[1].path == str(missing)
    assert isinstance(got[3], pxr.PixarError) and (got[3].path, got[3].code) == (str(damaged.path), damaged.code)
    for index in (0, 2, 4):
        np.testing.assert_array_equal(got[index], pxr.read(mixed[index]))
    with pytest.raises(pxr.PixarFileNotFoundError) as raised:
        pxr.read_many(mixed, workers=2)
    assert raised.value.path == str(missing)
    assert pxr.read_many([]) == []
    for bad in ({"workers": 0}, {"workers": 1.5}, {"errors": "ignore"}):
        with pytest.raises(ValueError):
            pxr.read_many(paths, **bad)


# Run in a process of its own, which takes the GIL from a thread only when
# that thread lets go of it (no forced switches), so that the main thread
# runs while the other is inside pxr.read only if pxr.read released the GIL.
# Written so that a read holding the GIL never lets it finish: the parent
# gives up on it.
OVERLAP = """
import sys, threading, time
import pxr
sys.setswitchinterval(1e6)
path = sys.argv[1]
# Once first, so that no import (which lets go of the GIL) happens inside the reads below.
pxr.read(path)
entered = left = 0
stop = False
def reading():
    global entered, left
    while not stop:
        entered += 1
        pxr.read(path)
        left += 1
reader = threading.Thread(target=reading)
reader.start()
# Each look at the counts is taken with the GIL; between looks the GIL is
# offered to the reader, which takes it back at its next read.
while entered == left:
    time.sleep(0)
print("inside", entered, left)
stop = True
reader.join()
"""

# The same for writes: the thread writes into a FIFO, whose open waits for
# a reader, and the main thread must open it for reading.
FIFO = """
import os, sys, threading
import numpy, pxr
fifo = sys.argv[1]
array = numpy.full((300, 400, 3), 7, numpy.uint8)
writer = threading.Thread(target=pxr.write, args=(fifo, array))
writer.start()
with open(fifo, "rb") as f:
    data = f.read()
writer.join()
print("written", data == pxr.encode(array))
"""

# A fresh interpreter whose first reads come from threads at once, numpy
# not yet imported: it is imported, and its C interface looked up, before
# any of them makes an array.
FIRST_AT_ONCE = """
import sys, threading
import pxr
start = threading.Barrier(8)
shapes = []
def work():
    start.wait()
    shapes.append(pxr.read(sys.argv[1]).shape)
threads = [threading.Thread(target=work) for _ in range(8)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print("read", len(shapes))
"""


def test_threads_read_and_write_while_another_is_inside_the_plugin(tmp_path):
    big = tmp_path / "big.pxr"
    pxr.write(big, picture((1024, 1024, 3)))
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    environment = {k: v for k, v in os.environ.items() if k != "PXR_PLUGIN"}
    runs = ((OVERLAP, big, "inside"), (FIFO, fifo, "written True"), (FIRST_AT_ONCE, big, "read 8"))
    for script, argument, told in runs:
        # The time out only ends a run that can never finish.
        result = subprocess.run([sys.executable, "-c", script, str(argument)], capture_output=True, text=True,
                                env=environment, timeout=240)
        assert result.returncode == 0, result.stderr
        assert result.stdout.startswith(told), result.stdout
