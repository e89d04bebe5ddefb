"""What the tests of the gesture_htk module share: the suite's programs (their
paths come from CMake in the environment), recordings made up for a test,
and training sets that gestkit build makes of them."""

import json
import os
import pathlib
import random
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
SAMPLES = SOURCE_DIR / "examples" / "recordings"
FRAME_PERIOD = 333667  # framekeep's sampPeriod: one frame of 29.97 a second


def program(name):
    """The path of one of the suite's programs, from the environment variable
    CMake sets; the test is skipped where it is not set."""
    path = os.environ.get(name)
    if not path:
        pytest.skip(f"{name} is not set: run the tests with ctest")
    return path


def run(args, cwd=None, stdin=None, check=True):
    """Runs a program and returns its completed process, output as text."""
    done = subprocess.run(args, cwd=cwd, input=stdin, capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError(f"{args} exited {done.returncode}: {done.stderr}{done.stdout}")
    return done


def show_json(path):
    """What gestkit show --json prints for a file, as read by json."""
    return json.loads(run([program("GESTKIT"), "show", "--json", str(path)]).stdout)


def write_recording(folder, gesture, name, rows, seed):
    """Writes a recording as gestconv reads it: GESTURE/NAME, 18 integers a
    row, and GESTURE/time_NAME, the duration in units of 100 ns (one frame
    period a row). Each gesture has its own levels per part of the
    recording, so HMMs can tell the gestures apart."""
    rng = random.Random(seed)
    level = sum(map(ord, gesture)) % 7
    lines = []
    for r in range(rows):
        part = 3 * r // rows
        lines.append(" ".join(str(20 * level + 15 * part * (k % 3) + rng.randint(-4, 4))
                              for k in range(18)))
    gesture_dir = folder / gesture
    gesture_dir.mkdir(parents=True, exist_ok=True)
    (gesture_dir / name).write_text("\n".join(lines) + "\n")
    (gesture_dir / f"time_{name}").write_text(f"{rows * FRAME_PERIOD}\n")


def make_recordings(folder, gestures, per_gesture, rows=(30, 60), seed=1):
    """A recordings tree of per_gesture examples of each gesture, NAMEnn,
    of a random number of rows in the range rows."""
    rng = random.Random(seed)
    for g in gestures:
        for i in range(per_gesture):
            write_recording(folder, g, f"{g}{i:02d}", rng.randint(*rows), rng.random())
    return folder


def gestkit_build(recordings, out):
    """Runs gestkit build of recordings into out and returns out."""
    run([program("GESTKIT"), "build", "--quiet", str(recordings), str(out)])
    return out


@pytest.fixture(scope="session")
def sample_set(tmp_path_factory):
    """The set gestkit build makes of the sample recordings: read only."""
    return gestkit_build(SAMPLES, tmp_path_factory.mktemp("samples") / "set")


@pytest.fixture(scope="session")
def made_set(tmp_path_factory):
    """A set of three gestures of eight examples each, made by gestkit
    build from recordings made up here: read only."""
    top = tmp_path_factory.mktemp("made")
    recordings = make_recordings(top / "recordings", ["circle", "swipe", "tap"], 8)
    return gestkit_build(recordings, top / "set")
