"""load_set and check: a training set that gestkit build wrote, read whole and
checked as gestkit check does."""

import gc
import json
import shutil

import numpy as np
import pytest

import gesture_htk as gh
from conftest import program, run


def listed(set_dir):
    return (set_dir / "train.scp").read_text().split()


def test_load_set_lists_what_train_scp_lists(made_set):
    examples = gh.load_set(made_set)
    scp = listed(made_set)
    assert len(scp) == 24
    assert [e.name + ".ext" for e in examples] == scp
    for e in examples:
        assert isinstance(e, gh.Example)
        # The label file is "0 END GESTURE": its third field.
        assert e.gesture == (made_set / f"{e.name}.lab").read_text().split()[2]
        header, frames = gh.read_param(made_set / f"{e.name}.ext")
        assert e.samp_period == header.samp_period
        assert e.frames.dtype == np.float32 and e.frames.shape == frames.shape
        assert np.array_equal(e.frames, frames)


def test_load_set_follows_the_order_of_train_scp(sample_set, tmp_path):
    copy = shutil.copytree(sample_set, tmp_path / "set")
    (copy / "train.scp").write_text("wave02.ext\npoint01.ext\nwave03.ext\n")
    got = [(e.name, e.gesture, e.frames.shape) for e in gh.load_set(copy)]
    assert got == [("wave02", "wave", (28, 16)), ("point01", "point", (28, 16)),
                   ("wave03", "wave", (42, 16))]


def test_frames_stay_when_the_list_is_gone(made_set):
    examples = gh.load_set(str(made_set))
    kept = examples[5].frames
    expected = gh.read_param(made_set / listed(made_set)[5])[1]
    del examples
    gc.collect()
    for _ in range(3):  # what the list held is reused by now, if it was freed
        gh.load_set(made_set)
    assert kept.flags.writeable
    assert np.array_equal(kept, expected)


def remove(path):
    path.unlink()


def write_nan(path):
    _, frames = gh.read_param(path)
    frames[3, 5] = np.nan
    gh.write_param(path, frames, 333667)


def truncate(path):
    path.write_bytes(path.read_bytes()[:100])


REFUSED_SETS = [
    ("gestures", remove, FileNotFoundError, "gestures: No such file or directory"),
    ("gestures", lambda p: p.write_text("wave\n"), ValueError,
     "labels.mlf: line 2: the label \"grab\" of grab01.lab is not in gestures"),
    ("gestures", lambda p: p.write_text("point\nwave\npoint\n"), ValueError,
     "gestures: line 3: \"point\" is named twice"),
    ("wave02.ext", write_nan, ValueError, "wave02.ext: frame 3, value 5 is not a number (NaN)"),
    ("wave01.ext", truncate, ValueError,
     "wave01.ext: truncated: the header gives 38 samples of 64 bytes, which make a file of "
     "2444 bytes, but the file holds 100 bytes"),
    ("wave03.ext", remove, FileNotFoundError, "wave03.ext: No such file or directory"),
    ("train.scp", lambda p: p.write_text("wave01.ext\ngone.ext\n"), ValueError,
     "labels.mlf: no entry for gone.lab, the label file of gone.ext"),
    ("train.scp", lambda p: p.write_text("wave01.ext\nwave02.ext\nwave01.ext\n"), ValueError,
     "train.scp: line 3: wave01.ext is named twice"),
    ("train.scp", lambda p: p.write_text("\n"), ValueError, "train.scp: names no example"),
    ("labels.mlf", lambda p: p.write_text("#!MLF!#\n\"*/wave01.lab\"\n"), ValueError,
     "labels.mlf: line 2: the entry \"*/wave01.lab\" of line 2 has no terminator \".\" "
     "before the end of the file"),
]


@pytest.mark.parametrize("name, spoil, kind, reason", REFUSED_SETS)
def test_load_set_refuses_a_malformed_set_naming_the_file(sample_set, tmp_path, name, spoil,
                                                          kind, reason):
    copy = shutil.copytree(sample_set, tmp_path / "set")
    spoil(copy / name)
    with pytest.raises(kind) as caught:
        gh.load_set(copy)
    text = caught.value.strerror if isinstance(caught.value, OSError) else str(caught.value)
    assert text == f"{copy}/{reason}"


def check_json(*args):
    """The findings of gestkit check --json."""
    done = run([program("GESTKIT"), "check", "--json", *map(str, args)], check=False)
    assert done.returncode in (0, 1), done.stderr
    return json.loads(done.stdout)["findings"]


def test_check_of_a_clean_set_finds_nothing(made_set):
    assert gh.check(made_set) == []


def test_check_gives_the_findings_of_gestkit_check(sample_set, tmp_path):
    copy = shutil.copytree(sample_set, tmp_path / "set")
    truncate(copy / "wave01.ext")
    (copy / "point02.lab").unlink()
    (copy / "gestures").write_text("wave\nspare\n")
    (copy / "wave02.lab").write_text("0 5 wave\n")
    findings = gh.check(copy)
    assert {(f["file"], f["severity"], f["kind"]) for f in findings} >= {
        (f"{copy}/wave01.ext", "error", "truncated"),
        (f"{copy}/point02.ext", "warning", "no-label-file"),
        (f"{copy}/gestures", "error", "gesture-unlisted"),
        (f"{copy}/gestures", "warning", "gesture-unused"),
        (f"{copy}/labels.mlf", "error", "stale-entry")}
    assert findings == check_json(copy)
    assert gh.check(copy, min_frames=35) == check_json("--min-frames", "35", copy)
    assert any(f["kind"] == "too-few-frames" for f in gh.check(copy, min_frames=35))


def test_check_of_nothing_to_check(tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        gh.check(tmp_path / "none")
    assert missing.value.strerror == f"{tmp_path / 'none'}: No such file or directory"
    with pytest.raises(ValueError) as empty:
        gh.check(tmp_path)
    assert str(empty.value) == (f"{tmp_path}: nothing to check: no .ext or .lab file, no "
                                "labels.mlf, train.scp or gestures")
