"""gesture_htk.load_set against the readers a Python user writes by hand, on a
training set of 2,000 examples of 200 frames (10 gestures) that gestkit build
makes first:

  numpy      numpy.fromfile of each file's samples after its header,
             then a byte swap to float32 (astype), in a Python loop
  struct     struct.unpack of each whole file, then numpy.array
  per frame  struct.unpack of each frame as it is read, then numpy.array

Every reader runs once a round, in an order that turns each round, and each
figure is the median over the rounds; the ratios are a reader's time over
load_set's in the same run, as the machine is shared and noisy. Each reader
gives the same arrays as load_set (checked before the timing).

  load_set_bench.py GESTKIT [--rounds N] [--examples N] [--frames N]

GESTKIT is the gestkit program; gesture_htk must be importable (the
load_set_bench target of the build sets PYTHONPATH to the build's module).
"""

import argparse
import os
import pathlib
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

import gesture_htk

GESTURES = 10
FRAME_PERIOD = 333667


def make_recordings(top, examples, frames):
    """examples recordings of frames rows of 18 integers, spread over the
    gestures, as gestconv reads them."""
    rng = np.random.default_rng(1)
    for i in range(examples):
        gesture = top / f"g{i % GESTURES:02d}"
        gesture.mkdir(exist_ok=True)
        rows = rng.integers(-500, 500, size=(frames, 18))
        text = "\n".join(" ".join(map(str, row)) for row in rows.tolist()) + "\n"
        (gesture / f"e{i:05d}").write_text(text)
        (gesture / f"time_e{i:05d}").write_text(f"{frames * FRAME_PERIOD}\n")


def listed(set_dir):
    return [os.path.join(set_dir, line) for line in
            pathlib.Path(set_dir, "train.scp").read_text().split()]


def read_load_set(set_dir):
    return [e.frames for e in gesture_htk.load_set(set_dir)]


def read_numpy(set_dir):
    out = []
    for path in listed(set_dir):
        with open(path, "rb") as f:
            n, _, size, _ = struct.unpack(">iihh", f.read(12))
            values = np.fromfile(f, dtype=">f4", count=n * size // 4)
        out.append(values.astype(np.float32).reshape(n, size // 4))
    return out


def read_struct(set_dir):
    out = []
    for path in listed(set_dir):
        with open(path, "rb") as f:
            data = f.read()
        n, _, size, _ = struct.unpack(">iihh", data[:12])
        values = struct.unpack(f">{n * size // 4}f", data[12:])
        out.append(np.array(values, dtype=np.float32).reshape(n, size // 4))
    return out


def read_struct_per_frame(set_dir):
    out = []
    for path in listed(set_dir):
        with open(path, "rb") as f:
            n, _, size, _ = struct.unpack(">iihh", f.read(12))
            frame = struct.Struct(f">{size // 4}f")
            rows = [frame.unpack(f.read(size)) for _ in range(n)]
        out.append(np.array(rows, dtype=np.float32).reshape(n, size // 4))
    return out


READERS = [("load_set", read_load_set), ("numpy", read_numpy), ("struct", read_struct),
           ("per frame", read_struct_per_frame)]


def median_times(set_dir, rounds):
    times = {name: [] for name, _ in READERS}
    for r in range(rounds):
        for k in range(len(READERS)):
            name, reader = READERS[(r + k) % len(READERS)]
            start = time.perf_counter()
            reader(set_dir)
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) for name, t in times.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("gestkit")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--examples", type=int, default=2000)
    parser.add_argument("--frames", type=int, default=200)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        recordings = pathlib.Path(work, "recordings")
        recordings.mkdir()
        make_recordings(recordings, args.examples, args.frames)
        set_dir = os.path.join(work, "set")
        subprocess.run([args.gestkit, "build", "--quiet", str(recordings), set_dir],
                       check=True, stdout=subprocess.DEVNULL)
        expected = read_load_set(set_dir)
        assert len(expected) == args.examples
        for name, reader in READERS[1:]:
            got = reader(set_dir)
            assert all(np.array_equal(a, b) for a, b in zip(expected, got)), name
        medians = median_times(set_dir, args.rounds)
    print(f"{args.examples} examples of {args.frames} frames, {GESTURES} gestures, "
          f"median of {args.rounds} rounds")
    for name, _ in READERS:
        print(f"  {name:10s} {medians[name] * 1000:8.1f} ms")
    base = medians["load_set"]
    print("ratios (a reader's time over load_set's):")
    targets = {"numpy": 1, "struct": 10}
    for name, _ in READERS[1:]:
        ratio = medians[name] / base
        target = f"  (target: at least {targets[name]}x)" if name in targets else ""
        print(f"  {name:10s} {ratio:6.1f}x{target}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
