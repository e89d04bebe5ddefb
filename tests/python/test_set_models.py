"""train, evaluate and check: the module runs the code gestkit train,
evaluate and check run, so what it writes and returns is what the programs
write and print on the same set."""

import concurrent.futures
import json
import math
import shutil
import statistics
import warnings

import numpy as np
import pytest

import gesture_htk as gh
from conftest import gestkit_build, make_recordings, program, run, write_recording

Z95 = 1.959963984540054  # the two-sided 95% point of the normal distribution


def gestkit(*args, check=True):
    return run([program("GESTKIT"), *map(str, args)], check=check)


def move_recording(source, gesture_dir, name):
    """Moves the recording name (and its time file) of folder source into
    gesture_dir: a recording filed under the wrong gesture."""
    shutil.move(source / name, gesture_dir / name)
    shutil.move(source / f"time_{name}", gesture_dir / f"time_{name}")


@pytest.fixture(scope="module")
def distinct_set(tmp_path_factory):
    """Three gestures whose levels differ (a, b and c), eight examples each:
    the models tell them apart without a fault."""
    top = tmp_path_factory.mktemp("distinct")
    return gestkit_build(make_recordings(top / "recordings", ["a", "b", "c"], 8), top / "set")


@pytest.fixture(scope="module")
def misfiled_set(tmp_path_factory):
    """distinct_set's gestures with two recordings of b filed under a."""
    top = tmp_path_factory.mktemp("misfiled")
    recordings = make_recordings(top / "recordings", ["a", "b", "c"], 8)
    for i, seed in enumerate((0.25, 0.75)):
        write_recording(top / "stray", "b", f"a9{i}", 45, seed)
        move_recording(top / "stray" / "b", recordings / "a", f"a9{i}")
    return gestkit_build(recordings, top / "set")


# ---------------------------------------------------------------- train

TRAININGS = [
    # (the module's options, gestkit train's)
    ({}, []),
    ({"states": 3, "mixes": 2, "iterations": 4, "min_var": 0.05, "jobs": 2},
     ["--states", "3", "--mixes", "2", "--iterations", "4", "--min-var", "0.05"]),
    ({"states": 4, "target": "USER_D_A_Z", "delta_window": 1, "acc_window": 3},
     ["--states", "4", "--target", "USER_D_A_Z", "--delta-window", "1", "--acc-window", "3"]),
]


@pytest.mark.parametrize("options,flags", TRAININGS)
def test_train_writes_the_folder_gestkit_train_writes(made_set, tmp_path, options, flags):
    gestkit("train", "--quiet", "--jobs", "1", *flags, made_set, tmp_path / "cli")
    trained = gh.train(made_set, tmp_path / "py", **options)
    cli = sorted(p.name for p in (tmp_path / "cli").iterdir())
    assert sorted(p.name for p in (tmp_path / "py").iterdir()) == cli
    assert "hmmdefs" in cli and "train.json" in cli and "config" in cli
    for name in cli:
        assert (tmp_path / "py" / name).read_bytes() == (tmp_path / "cli" / name).read_bytes(), name
    assert trained == json.loads((tmp_path / "cli" / "train.json").read_text())
    models = gh.read_models(tmp_path / "py")
    assert models.gestures == ["circle", "swipe", "tap"]


def test_train_warns_as_gestkit_train_does(made_set, tmp_path):
    # Examples have 30 to 60 frames: 40 states leave some out.
    done = gestkit("train", "--quiet", "--states", "40", made_set, tmp_path / "cli")
    expected = [line.removeprefix("gestkit: ") for line in done.stderr.splitlines()]
    assert expected and all(": warning: " in line and "left out" in line for line in expected)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        trained = gh.train(made_set, tmp_path / "py", states=40)
    assert [str(w.message) for w in caught] == expected
    assert all(w.category is UserWarning for w in caught)
    assert all(w.filename == __file__ for w in caught)  # the caller's line
    left_out = sum(len(m["left_out"]) for m in trained["models"].values())
    assert left_out == len(expected)


def test_train_counts_the_examples_of_each_gesture(made_set, tmp_path):
    trained = gh.train(made_set, tmp_path / "models", states=2, iterations=1)
    assert {g: m["examples"] for g, m in trained["models"].items()} == {
        "circle": 8, "swipe": 8, "tap": 8}
    for m in trained["models"].values():
        # Segmental k-means, then at most one iteration.
        assert 1 <= len(m["iterations"]) <= 2 and m["splits"] == []
        assert [s["state"] for s in m["states"]] == [2, 3]


TRAIN_REFUSALS = [
    ({"states": 0}, ValueError, "train: a model needs at least 1 state"),
    ({"states": 1001}, ValueError, "train: a model takes at most 1000 states"),
    ({"states": -1}, ValueError, "states cannot be negative"),
    ({"mixes": 257}, ValueError, "train: a state takes at most 256 mixture components"),
    ({"mixes": 2, "iterations": 0}, ValueError,
     "train: more than 1 mixture component needs at least 1 iteration, to re-estimate each split"),
    ({"iterations": -1}, ValueError, "train: the number of iterations cannot be negative"),
    ({"iterations": 2**40}, ValueError, f"iterations {2**40} is out of range"),
    ({"min_var": 0.0}, ValueError, "train: the variance floor fraction must be a number above 0"),
    ({"min_var": math.nan}, ValueError,
     "train: the variance floor fraction must be a number above 0"),
    ({"jobs": 0}, ValueError, "jobs must be at least 1"),
    ({"jobs": 5000}, ValueError, "train: at most 4096 threads"),
    ({"delta_window": 0}, ValueError, "delta_window 0 is not from 1 to 100"),
    ({"target": "USER_D_A_Z", "third_window": 101}, ValueError,
     "third_window 101 is not from 1 to 100"),
    ({"states": 61}, ValueError, "/gestures: gesture circle: no example left to train on\n"),
]


@pytest.mark.parametrize("options,error,text", TRAIN_REFUSALS)
def test_train_refuses_bad_options_and_leaves_the_models(made_set, tmp_path, options, error,
                                                         text):
    earlier = tmp_path / "models"
    gh.train(made_set, earlier, states=2, iterations=1)
    before = {p.name: p.read_bytes() for p in earlier.iterdir()}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(error) as refused:
            gh.train(made_set, earlier, **options)
    assert text in str(refused.value)
    assert {p.name: p.read_bytes() for p in earlier.iterdir()} == before


def test_train_of_a_set_that_is_not_there(tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        gh.train(tmp_path / "none", tmp_path / "models")
    assert str(tmp_path / "none") in str(missing.value)
    assert not (tmp_path / "models").exists()
    with pytest.raises(ValueError, match="USER_X"):
        gh.train(tmp_path / "none", tmp_path / "models", target="USER_X")


# ------------------------------------------------------------- evaluate

EVALUATIONS = [
    # (the module's options, gestkit evaluate's)
    ({}, []),
    ({"folds": 3, "peer": False, "states": 3, "likely": 0.8, "possible": 0.1},
     ["--folds", "3", "--no-peer", "--states", "3", "--likely", "0.8", "--possible", "0.1"]),
    ({"folds": 4, "sweep": {"states": [2, 4], "mixes": [1, 2]}, "iterations": 3},
     ["--folds", "4", "--iterations", "3", "--sweep", "states=2,4", "mixes=1,2"]),
    ({"target": "USER_D", "states": 3}, ["--target", "USER_D", "--states", "3"]),
]


@pytest.mark.parametrize("options,flags", EVALUATIONS)
def test_evaluate_gives_what_gestkit_evaluate_json_prints(misfiled_set, options, flags):
    done = gestkit("evaluate", "--json", "--quiet", *flags, misfiled_set, check=False)
    assert done.returncode == 0, done.stderr
    assert gh.evaluate(misfiled_set, jobs=3, **options) == json.loads(done.stdout)


def test_evaluate_names_the_misfiled_recordings(misfiled_set):
    e = gh.evaluate(misfiled_set, peer=False)
    suspects = {s["file"]: s for s in e["suspects"]}
    for name in ("a90.ext", "a91.ext"):
        s = suspects[name]
        assert (s["gesture"], s["resembles"], s["grade"]) == ("a", "b", "likely")
        assert s["probability"] >= 0.9
    assert e["dtw"] is None and e["sweep"] is None and e["conflicts"] == []
    assert e["grades"] == {"likely": 0.9, "possible": 0.2}
    # Every suspect of the JSON is graded by its probability.
    for s in e["suspects"]:
        assert s["grade"] in ("likely", "possible", "ordinary")
        if s["grade"] == "likely":
            assert s["probability"] >= 0.9


def test_evaluate_of_a_set_told_apart_worked_by_hand(distinct_set):
    e = gh.evaluate(distinct_set, folds=4)
    # Every one of the 24 examples recognised: the Wilson interval of 24
    # of 24 is [n / (n + z^2), 1].
    assert e["accuracy"] == 1.0
    assert e["interval"] == pytest.approx([24 / (24 + Z95**2), 1.0], abs=1e-6)
    assert e["confusion"] == {g: {h: 8 if g == h else 0 for h in "abc"} for g in "abc"}
    assert e["recall"] == e["precision"] == {"a": 1.0, "b": 1.0, "c": 1.0}
    assert e["folds"] == 4 and sorted({x["fold"] for x in e["examples"]}) == [1, 2, 3, 4]
    assert [x["file"] for x in e["examples"]] == (distinct_set / "train.scp").read_text().split()
    assert e["dtw"]["accuracy"] == 1.0


EVALUATE_REFUSALS = [
    ({"folds": 1}, "evaluate: cross-validation needs at least 2 folds"),
    ({"folds": 1001}, "evaluate: cross-validation takes at most 1000 folds"),
    ({"likely": 1.5}, "evaluate: the probabilities of likely and possible suspects"),
    ({"possible": -0.1}, "evaluate: the probabilities of likely and possible suspects"),
    ({"possible": math.nan}, "evaluate: the probabilities of likely and possible suspects"),
    ({"states": 0}, "evaluate: a model needs at least 1 state"),
    ({"sweep": {"states": [2, 0]}}, "evaluate: a model needs at least 1 state"),
    ({"sweep": {"states": [2, -3]}}, "states cannot be negative"),
    ({"sweep": {"mixes": []}}, "sweep: the list of mixes is empty"),
    ({"sweep": {"topologies": [1]}}, "sweep takes \"states\" and \"mixes\", not \"topologies\""),
]


@pytest.mark.parametrize("options,text", EVALUATE_REFUSALS)
def test_evaluate_refuses_bad_options(distinct_set, options, text):
    with pytest.raises(ValueError) as refused:
        gh.evaluate(distinct_set, **options)
    assert text in str(refused.value)


def test_evaluate_of_a_fold_with_no_example_of_a_gesture(tmp_path):
    recordings = make_recordings(tmp_path / "recordings", ["a", "b"], 6)
    for name in ("b01", "b02", "b03", "b04", "b05"):
        (recordings / "b" / name).unlink()
        (recordings / "b" / f"time_{name}").unlink()
    out = gestkit_build(recordings, tmp_path / "set")
    done = gestkit("evaluate", "--quiet", out, check=False)
    assert done.returncode == 1
    with pytest.raises(ValueError) as refused:
        gh.evaluate(out)
    assert str(refused.value).splitlines() == [
        line.removeprefix("gestkit: ") for line in done.stderr.splitlines()]
    assert "gesture b" in str(refused.value)


def test_evaluate_of_a_set_that_is_not_there(tmp_path):
    with pytest.raises(FileNotFoundError):
        gh.evaluate(tmp_path / "none")
    with pytest.raises(TypeError):
        gh.evaluate(tmp_path / "none", sweep=[3, 6])


# ---------------------------------------------------------------- check

@pytest.fixture(scope="module")
def faulty_build(tmp_path_factory):
    """A set whose build had things to say: a recording stored twice under
    one gesture, one filed under two gestures, one cut short, one with a
    row missing values (left out)."""
    top = tmp_path_factory.mktemp("faulty")
    rec = make_recordings(top / "recordings", ["a", "b", "c"], 8)
    for source, target in (("a/a01", "a/a99"), ("b/b02", "c/c98")):
        for prefix in ("", "time_"):
            folder, name = source.split("/")
            to_folder, to_name = target.split("/")
            shutil.copy(rec / folder / f"{prefix}{name}", rec / to_folder / f"{prefix}{to_name}")
    write_recording(rec, "c", "c97", 8, 0.5)
    (rec / "b" / "b97").write_text("1 2 3\n")
    (rec / "b" / "time_b97").write_text("333667\n")
    out = top / "set"
    run([program("GESTKIT"), "build", "--quiet", str(rec), str(out)], check=False)
    return rec, out


def check_document(*args):
    done = gestkit("check", "--json", *args, check=False)
    assert done.returncode in (0, 1), done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("options,flags", [
    ({}, []),
    ({"length_tolerance": 1.2, "min_frames": 35},
     ["--length-tolerance", "1.2", "--min-frames", "35"]),
])
def test_check_gives_the_build_verdicts_gestkit_check_prints(faulty_build, options, flags):
    _, out = faulty_build
    document = check_document(*flags, out)
    findings = gh.check(out, **options)
    assert isinstance(findings, gh.Findings) and isinstance(findings, list)
    assert findings == document["findings"]
    assert findings.more == document["more"]
    assert findings.build == document["build"]


def test_check_names_each_verdict_of_the_build(faulty_build):
    rec, out = faulty_build
    build = gh.check(out).build
    assert build["recordings"] == str(rec)
    assert [(v["name"], v["gesture"]) for v in build["notInSet"]] == [("b97", "b")]
    assert [c["names"] for c in build["conflicts"]] == [["b02", "c98"]]
    assert build["conflicts"][0]["message"] == (
        "the same recording is filed as b and as c: one of them is wrong")
    warned = {v["name"]: v["warnings"] for v in build["withWarnings"]}
    assert set(warned) == {"a99", "b02", "c97", "c98"}
    assert f"the same bytes as {rec}/a/a01's" in warned["a99"][0]


def test_check_length_outlier_worked_by_hand(faulty_build):
    rec, out = faulty_build
    # The frames of gesture c are the rows of its recordings: c97's 8 rows
    # are under a third of their median.
    rows = [len((rec / "c" / p.name).read_text().splitlines())
            for p in (rec / "c").iterdir() if not p.name.startswith("time_")]
    median = statistics.median(rows)
    assert 8 < median / 3
    outliers = [f for f in gh.check(out) if f["kind"] == "length-outlier"]
    assert [f["example"] for f in outliers] == ["c97"]
    assert f"{median:g}" in outliers[0]["message"]
    # With a tolerance past median / 8, c97 is no outlier.
    assert not any(f["kind"] == "length-outlier"
                   for f in gh.check(out, length_tolerance=median / 8 + 0.01))


def test_check_of_a_set_without_a_build_state(sample_set, tmp_path):
    copy = shutil.copytree(sample_set, tmp_path / "set")
    shutil.rmtree(copy / ".gestkit")
    findings = gh.check(copy)
    assert findings.build is None and findings.more == []


@pytest.mark.parametrize("options,text", [
    ({"min_frames": -1}, "check: the fewest frames cannot be negative"),
    ({"length_tolerance": 0.5}, "check: the length tolerance must be from 1 to 1e9"),
    ({"length_tolerance": math.nan}, "check: the length tolerance must be from 1 to 1e9"),
])
def test_check_refuses_bad_options(made_set, options, text):
    with pytest.raises(ValueError) as refused:
        gh.check(made_set, **options)
    assert str(refused.value) == text


def test_threads_train_and_evaluate_at_once(made_set, tmp_path):
    alone = gh.evaluate(made_set, folds=3, peer=False, jobs=1)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        evaluations = [pool.submit(gh.evaluate, made_set, 3, peer=False, jobs=1) for _ in range(2)]
        trainings = [pool.submit(gh.train, made_set, tmp_path / f"m{i}", jobs=1) for i in range(2)]
        assert [f.result() for f in evaluations] == [alone, alone]
        assert trainings[0].result() == trainings[1].result()
    for name in ("hmmdefs", "train.json"):
        assert (tmp_path / "m0" / name).read_bytes() == (tmp_path / "m1" / name).read_bytes()


def hmm_numbers(hmmdefs, gesture, keyword):
    """The numbers after <KEYWORD> in gesture's HMM of an hmmdefs text."""
    text = hmmdefs.split(f'~h "{gesture}"')[1].split("<ENDHMM>")[0]
    after = text.split(f"<{keyword}>")[1].split("<")[0].split()
    return [float(x) for x in after[1:]]  # after the vector's size


def test_train_of_one_state_worked_by_hand(made_set, tmp_path):
    # With one emitting state every frame belongs to it: its mean and
    # variance are the frames' own, and its exit is taken once an example,
    # so the self-loop is 1 - examples / frames.
    gh.train(made_set, tmp_path / "models", states=1, iterations=3, min_var=1e-6)
    hmmdefs = (tmp_path / "models" / "hmmdefs").read_text()
    examples = gh.load_set(made_set)
    for gesture in ("circle", "swipe", "tap"):
        frames = np.vstack([e.frames for e in examples if e.gesture == gesture]).astype(float)
        assert hmm_numbers(hmmdefs, gesture, "MEAN") == pytest.approx(frames.mean(axis=0),
                                                                     rel=1e-6)
        assert hmm_numbers(hmmdefs, gesture, "VARIANCE") == pytest.approx(frames.var(axis=0),
                                                                         rel=1e-6)
        transp = hmm_numbers(hmmdefs, gesture, "TRANSP")
        assert transp[4] == pytest.approx(1 - 8 / len(frames), rel=1e-6)
