"""read_label and read_mlf: label files and master label files as the suite
writes and reads them, with its messages for what is malformed."""

import errno
import os

import pytest

import gesture_htk as gh

LABEL_FILES = [
    ("0 12679346 wave\n", [(0, 12679346, "wave")]),             # gestconv's
    ("0   7007007   lineup\n", [(0, 7007007, "lineup")]),       # framekeep's
    ("0 10 a\n\n \t\n10\t20  b\r\n-5 +7 c", [(0, 10, "a"), (10, 20, "b"), (-5, 7, "c")]),
    ("", []),
    ("0 9223372036854775807 long\n", [(0, 2**63 - 1, "long")]),
]


@pytest.mark.parametrize("content, labels", LABEL_FILES)
def test_read_label(tmp_path, content, labels):
    path = tmp_path / "x.lab"
    path.write_text(content)
    got = gh.read_label(path)
    assert got == labels
    assert all(isinstance(l, gh.Label) for l in got)
    if got:
        assert (got[0].start, got[0].end, got[0].label) == labels[0]


MALFORMED_LABELS = [
    ("0 10\n", "line 1: expected \"start end name\", found 2 fields"),
    ("0 10 a\n0 10 a b\n", "line 2: the field after the name, \"b\", is not a score"),
    ("x 10 a\n", "line 1: start time \"x\" is not an integer"),
    ("0 1.5 a\n", "line 1: end time \"1.5\" is not an integer"),
    ("0 9223372036854775808 a\n", "line 1: end time \"9223372036854775808\" is not an integer"),
    ("0 10 a\x01b\n", "line 1: label name holds a control character"),
]


@pytest.mark.parametrize("content, reason", MALFORMED_LABELS)
def test_malformed_label_file_raises_value_error_naming_the_line(tmp_path, content, reason):
    path = tmp_path / "bad.lab"
    path.write_text(content)
    with pytest.raises(ValueError) as caught:
        gh.read_label(path)
    assert str(caught.value) == f"{path}: {reason}"


def test_every_malformed_line_is_named(tmp_path):
    path = tmp_path / "bad.lab"
    path.write_text("a\n0 1 ok\n0 1 2 3 4\n")
    with pytest.raises(ValueError) as caught:
        gh.read_label(path)
    assert str(caught.value) == (f"{path}: line 1: expected \"start end name\", found 1 field\n"
                                 f"{path}: line 3: expected \"start end name\", found 5 fields")


def test_label_file_that_cannot_be_read(tmp_path):
    big = tmp_path / "big.lab"
    big.write_text("0 1 a\n" * 200000)
    with pytest.raises(ValueError) as caught:
        gh.read_label(big)
    assert str(caught.value) == f"{big}: larger than 1048576 bytes"
    with pytest.raises(FileNotFoundError) as missing:
        gh.read_label(tmp_path / "none.lab")
    assert missing.value.strerror == f"{tmp_path / 'none.lab'}: No such file or directory"
    with pytest.raises(IsADirectoryError):
        gh.read_label(tmp_path)


def test_read_mlf_of_gestkit_build_matches_its_label_files(sample_set):
    entries = gh.read_mlf(sample_set / "labels.mlf")
    names = [l.split(".")[0] for l in (sample_set / "labfiles").read_text().split()]
    assert list(entries) == [f"*/{n}.lab" for n in names]
    for n in names:
        assert entries[f"*/{n}.lab"] == gh.read_label(sample_set / f"{n}.lab")
    assert entries["*/wave01.lab"] == [(0, 12679346, "wave")]


def test_read_mlf_of_the_standard_layout(tmp_path):
    path = tmp_path / "x.mlf"
    path.write_text('#!MLF!#\n"*/a.lab"\n0 10 one\n10 25 two\n.\n\n'
                    '  "b.lab"  \n\t0\t5\tthree \n .\n"*/empty.lab"\n.\n')
    assert gh.read_mlf(path) == {"*/a.lab": [(0, 10, "one"), (10, 25, "two")],
                                 "b.lab": [(0, 5, "three")],
                                 "*/empty.lab": []}


MALFORMED_MLFS = [
    ("", "line 1: the file is empty: no \"#!MLF!#\" header"),
    ("MLF\n", "line 1: expected the header \"#!MLF!#\""),
    ("#!MLF!#\n0 10 a\n", "line 2: expected a pattern line in double quotes, found \"0 10 a\""),
    ("#!MLF!#\n\"*/a.lab\"\n0 10 a\n",
     "line 3: the entry \"*/a.lab\" of line 2 has no terminator \".\" before the end of the file"),
    ("#!MLF!#\n\"*/a.lab\" -> other\n",
     "line 2: a pattern that points to other files (->) is not read; "
     "only transcriptions in this file are"),
    ("#!MLF!#\n\"*/a.lab\" x\n",
     "line 2: a pattern line holds one quoted pattern and nothing else"),
    ("#!MLF!#\n\"*/a.lab\"\n0 x a\n.\n", "line 3: end time \"x\" is not an integer"),
    ("#!MLF!#\n\"*/a.lab\"\n0 1 a\n.\n\"*/b.lab\"\n.\n\"*/a.lab\"\n0 2 b\n.\n",
     "line 7: a second entry for \"*/a.lab\""),
]


@pytest.mark.parametrize("content, reason", MALFORMED_MLFS)
def test_malformed_mlf_raises_value_error_naming_the_line(tmp_path, content, reason):
    path = tmp_path / "labels.mlf"
    path.write_text(content)
    with pytest.raises(ValueError) as caught:
        gh.read_mlf(path)
    assert str(caught.value) == f"{path}: {reason}"


def test_mlf_that_cannot_be_opened(tmp_path):
    fifo = tmp_path / "fifo.mlf"
    os.mkfifo(fifo)  # refused at once, with no writer waited for
    for path, number, reason in [(tmp_path / "none.mlf", errno.ENOENT, "No such file or directory"),
                                 (tmp_path, errno.EISDIR, "is a directory"),
                                 (fifo, errno.EINVAL, "is a FIFO, not a regular file")]:
        with pytest.raises(OSError) as caught:
            gh.read_mlf(path)
        assert caught.value.errno == number
        assert caught.value.strerror == f"{path}: {reason}"


def test_names_that_are_not_utf8_come_back_as_fsdecode_gives_them(tmp_path):
    path = tmp_path / "x.mlf"
    path.write_bytes(b'#!MLF!#\n"*/caf\xe9.lab"\n0 1 g\xffh\n.\n')
    assert gh.read_mlf(path) == {os.fsdecode(b"*/caf\xe9.lab"): [(0, 1, os.fsdecode(b"g\xffh"))]}
