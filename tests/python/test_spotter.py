"""Spotter and spot: the segments of the synthetic continuous corpus of
gestkit spot's tests, pushed a frame at a time, in random chunks and whole,
against each other and against gestkit spot --json, as the models' features
and as USER frames for models of USER_D_A, from which the spotter derives
them; max_delay's bound; and what the spotter refuses, after which it goes
on."""

import concurrent.futures
import json
import math
import random
import subprocess
import warnings

import numpy as np
import pytest

import gesture_htk as gh
from conftest import program, run

SESSIONS = [f"session{i:02d}" for i in range(4)]


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """The models and recordings spot_corpus writes: read only."""
    top = tmp_path_factory.mktemp("corpus")
    run([program("SPOT_CORPUS"), str(top)])
    return top


@pytest.fixture(scope="module")
def models(corpus):
    return gh.read_models(corpus / "models")


def frames_of(corpus, name):
    return gh.read_param(corpus / f"{name}.ext")[1]


def gestkit_spot(corpus, folder):
    """gestkit spot --json of every session with the models of folder."""
    return json.loads(run([program("GESTKIT"), "spot", "--quiet", "--json",
                           str(corpus / folder)] +
                          [str(corpus / f"{s}.ext") for s in SESSIONS]).stdout)


def as_written(segments):
    return [(s.gesture, s.start, s.end, s.score) for s in segments]


def written(offline):
    return [(s["gesture"], s["start"], s["end"], s["score"]) for s in offline["segments"]]


def pushed(models, frames, chunks, **options):
    """The segments of frames pushed in chunks of the sizes given in turn, a
    size of 0 meaning one frame as a 1-D array."""
    spotter = gh.Spotter(models, **options)
    out, at, k = [], 0, 0
    while at < len(frames):
        size = chunks[k % len(chunks)]
        k += 1
        if size == 0:
            out += spotter.push(frames[at])
            at += 1
        else:
            out += spotter.push(frames[at:at + size])
            at += size
    return out + spotter.finish()


def test_live_is_offline_whatever_the_chunks(corpus, models):
    spotted = json.loads(run([program("GESTKIT"), "spot", "--quiet", "--json",
                              str(corpus / "models")] +
                             [str(corpus / f"{s}.ext") for s in SESSIONS]).stdout)
    rng = random.Random(4)
    for name, offline in zip(SESSIONS, spotted["files"]):
        frames = frames_of(corpus, name)
        whole = gh.spot(models, frames)
        assert pushed(models, frames, [0]) == whole
        assert pushed(models, frames, [1]) == whole
        assert pushed(models, frames, [rng.randint(1, 60) for _ in range(30)]) == whole
        # gestkit spot wrote the same segments, bit for bit.
        assert [(s.gesture, s.start, s.end, s.score) for s in whole] == \
            [(s["gesture"], s["start"], s["end"], s["score"]) for s in offline["segments"]]
        assert all(s.decided >= s.end for s in whole)
        assert isinstance(whole[0], gh.Segment)


def test_decisions_come_soon_after_each_gesture(corpus, models):
    frames = frames_of(corpus, SESSIONS[0])
    segments = pushed(models, frames, [1])
    gestures = [s for s in segments if s.gesture != "rest"]
    assert len(gestures) == 12
    # A few frames into the rest after it, not the end of the stream.
    assert max(s.decided - s.end for s in gestures) < 40
    assert segments[-1].decided == len(frames)


@pytest.mark.parametrize("max_delay", [1, 5, 20])
def test_max_delay_bounds_every_decision(corpus, models, max_delay):
    frames = frames_of(corpus, SESSIONS[1])
    segments = pushed(models, frames, [1], max_delay=max_delay)
    assert all(s.decided - s.end <= max_delay for s in segments)
    assert [s.end for s in segments[:-1]] == [s.start for s in segments[1:]]
    assert segments[0].start == 0 and segments[-1].end == len(frames)


def test_refused_frames_leave_the_spotter_as_it_was(corpus, models):
    frames = frames_of(corpus, SESSIONS[2])
    spotter = gh.Spotter(models)
    out = spotter.push(frames[:10])
    bad = frames[10:20].copy()
    bad[3, 5] = np.nan
    with pytest.raises(ValueError, match=r"^frame 13, value 5 is not a number \(NaN\)$"):
        spotter.push(bad)
    bad[3, 5] = -np.inf
    with pytest.raises(ValueError, match=r"^frame 13, value 5 is infinite$"):
        spotter.push(bad)
    with pytest.raises(ValueError, match="must hold 16 values a frame, as the models do, not 8"):
        spotter.push(frames[10:20, :8])
    with pytest.raises(ValueError, match="1-D array of one frame or a 2-D array"):
        spotter.push(frames[10:20].reshape(2, 5, 16))
    assert spotter.frames == 10
    out += spotter.push(frames[10:])
    out += spotter.finish()
    assert out == gh.spot(models, frames)
    with pytest.raises(ValueError, match="^push after finish$"):
        spotter.push(frames[:1])
    with pytest.raises(ValueError, match="^finish after finish$"):
        spotter.finish()
    with pytest.raises(ValueError, match="^the stream holds no frame$"):
        gh.Spotter(models).finish()


def test_models_the_loop_cannot_use(corpus, models):
    no_rest = gh.read_models(corpus / "no-rest")
    with pytest.raises(ValueError, match=r'the models hold no HMM "rest": .* record the hand at '
                                         r'rest into RECORDINGS/rest/'):
        gh.Spotter(no_rest)
    assert gh.Spotter(no_rest, rest="gesture00").frames == 0
    with pytest.raises(ValueError, match="the penalty must be a finite number"):
        gh.Spotter(models, penalty=math.inf)
    with pytest.raises(ValueError, match="max_delay must be 1 frame or more"):
        gh.Spotter(models, max_delay=0)
    with pytest.raises(ValueError, match="must be a 2-D array"):
        gh.spot(models, frames_of(corpus, SESSIONS[0])[0])


def test_threads_share_models_and_spot_at_once(corpus, models):
    frames = [frames_of(corpus, s) for s in SESSIONS]
    alone = [gh.spot(models, f) for f in frames]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        together = list(pool.map(lambda f: gh.spot(models, f), frames * 2))
    assert together == alone * 2


def test_user_frames_for_models_of_their_deltas_live_and_offline(corpus):
    models = gh.read_models(corpus / "models-USER_D_A")
    assert models.target == ("USER_D_A", 2, 2, 2) and models.vec_size == 48
    spotted = gestkit_spot(corpus, "models-USER_D_A")
    rng = random.Random(5)
    for name, offline in zip(SESSIONS, spotted["files"]):
        frames = frames_of(corpus, name)
        whole = gh.spot(models, frames, kind="USER")
        assert as_written(whole) == written(offline)
        # Pushed live as USER frames, whatever the chunks: the same
        # segments, each decided the 4 frames of the windows later.
        first = pushed(models, frames, [0], kind="USER")
        assert as_written(first) == as_written(whole)
        for chunks in ([1], [rng.randint(1, 60) for _ in range(30)]):
            assert pushed(models, frames, chunks, kind=9) == first
        features = gh.features(frames, "USER", "USER_D_A")
        by_features = pushed(models, features, [1])
        assert as_written(by_features) == as_written(first)
        assert [s.decided for s in first] == \
            [min(s.decided + 4, len(frames)) for s in by_features]
    spotter = gh.Spotter(models, kind="USER")
    assert spotter.lookahead == 4 and gh.Spotter(models).lookahead == 0


def test_zero_mean_needs_the_whole_recording(corpus):
    models = gh.read_models(corpus / "models-USER_D_A_Z")
    with pytest.raises(ValueError, match=r"^the models take features of kind USER_D_A_Z, whose "
                                         r"_Z subtracts each recording's mean .* gestkit spot "
                                         r"reads a whole recording twice"):
        gh.Spotter(models, kind="USER")
    # Frames whose statics are zero mean already can be pushed live.
    assert gh.Spotter(models, kind="USER_Z").lookahead == 4
    spotted = gestkit_spot(corpus, "models-USER_D_A_Z")
    for name, offline in zip(SESSIONS, spotted["files"]):
        frames = frames_of(corpus, name)
        assert as_written(gh.spot(models, frames, kind="USER")) == written(offline)
        features = gh.features(frames, "USER", "USER_D_A_Z")
        assert as_written(gh.spot(models, features)) == written(offline)


def test_user_frames_refused_as_the_models_features_are(corpus):
    models = gh.read_models(corpus / "models-USER_D_A")
    frames = frames_of(corpus, SESSIONS[3])
    with pytest.raises(ValueError, match="^frames must hold 48 values a frame, as the models do, "
                                         "not 16$"):
        gh.Spotter(models).push(frames[:10])
    spotter = gh.Spotter(models, kind="USER")
    with pytest.raises(ValueError, match="^frames must hold 16 values a frame, as frames of kind "
                                         "USER for these models do, not 8$"):
        spotter.push(frames[:10, :8])
    out = spotter.push(frames[:10])
    bad = frames[10:20].copy()
    bad[3, 5] = np.nan
    with pytest.raises(ValueError, match=r"^frame 13, value 5 is not a number \(NaN\)$"):
        spotter.push(bad)
    assert spotter.frames == 10
    out += spotter.push(frames[10:]) + spotter.finish()
    assert out == gh.spot(models, frames, kind="USER")
    with pytest.raises(ValueError, match="^the files are of kind MFCC: their base kind cannot "
                                         "become USER"):
        gh.Spotter(models, kind="MFCC")
    with pytest.raises(ValueError, match=r"^the files' statics are zero mean \(_Z\), which "
                                         r"cannot be undone$"):
        gh.Spotter(models, kind="USER_Z")
    with pytest.raises(TypeError, match="a parameter kind is a parmKind number or a name"):
        gh.spot(models, frames, kind=1.5)

