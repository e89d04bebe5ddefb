#!/usr/bin/env python3
"""The baseline of recognize_bench: a straightforward numpy scoring of a
training set against the models of a MODELS folder, on one core.

    numpy_scoring.py MODELS SET

Reads MODELS/hmmdefs as gestkit train writes it (one Gaussian a state) and
the parameter files that SET/train.scp lists, then, for every example and
every model, the Viterbi and forward log-likelihoods: numpy over the states
and the dimensions, a Python loop over the frames. Prints the number of
examples and the sum of the best Viterbi scores, for the benchmark to check
against gestkit's own.
"""

import os
import struct
import sys

# One core, whatever the numpy build links.
for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")

import numpy as np  # noqa: E402


def tokens(text):
    """The words of an HMM definition, each keyword <...> on its own."""
    return text.replace("<", " <").replace(">", "> ").split()


def read_models(path):
    """[(name, log transition matrix, means, variances, gconsts)] from our
    hmmdefs: ~h "NAME" <BEGINHMM> <NUMSTATES> n, then per state <MEAN>,
    <VARIANCE> and <GCONST>, then <TRANSP> n and <ENDHMM>."""
    with open(path) as f:
        words = tokens(f.read())
    models, at = [], 0

    def vector(n):
        nonlocal at
        values = np.array([float(w) for w in words[at:at + n]])
        at += n
        return values

    while at < len(words):
        word = words[at].upper()
        at += 1
        if word == "~H":
            name = words[at].strip('"')
            at += 1
            means, variances, gconsts = [], [], []
        elif word == "<NUMMIXES>":
            if words[at] != "1":
                sys.exit("numpy_scoring.py: one Gaussian a state only")
            at += 1
        elif word == "<MEAN>":
            n = int(words[at])
            at += 1
            means.append(vector(n))
        elif word == "<VARIANCE>":
            n = int(words[at])
            at += 1
            variances.append(vector(n))
        elif word == "<GCONST>":
            gconsts.append(float(words[at]))
            at += 1
        elif word == "<TRANSP>":
            n = int(words[at])
            at += 1
            with np.errstate(divide="ignore"):
                log_a = np.log(vector(n * n).reshape(n, n))
            models.append((name, log_a, np.array(means), np.array(variances),
                           np.array(gconsts)))
    return models


def read_example(path):
    """The frames of a parameter file: a 12-byte big-endian header
    (nSamples, sampPeriod, sampSize, parmKind), then big-endian floats."""
    with open(path, "rb") as f:
        data = f.read()
    samples, _, size, _ = struct.unpack(">iihh", data[:12])
    frames = np.frombuffer(data, dtype=">f4", offset=12, count=samples * size // 4)
    return frames.astype(np.float64).reshape(samples, size // 4)


def score(model, frames):
    """Viterbi and forward log-likelihoods of frames, entry to exit."""
    _, log_a, means, variances, gconsts = model
    inner = log_a[1:-1, 1:-1]
    entry, leave = log_a[0, 1:-1], log_a[1:-1, -1]
    viterbi = forward = None
    for x in frames:
        log_b = -0.5 * (gconsts + (((x - means) ** 2) / variances).sum(axis=1))
        if viterbi is None:
            viterbi = entry + log_b
            forward = entry + log_b
            continue
        viterbi = (viterbi[:, None] + inner).max(axis=0) + log_b
        forward = np.logaddexp.reduce(forward[:, None] + inner, axis=0) + log_b
    return (viterbi + leave).max(), np.logaddexp.reduce(forward + leave)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: numpy_scoring.py MODELS SET")
    models = read_models(os.path.join(sys.argv[1], "hmmdefs"))
    with open(os.path.join(sys.argv[2], "train.scp")) as f:
        files = [line.strip() for line in f if line.strip()]
    total = 0.0
    with np.errstate(divide="ignore", invalid="ignore"):
        for name in files:
            frames = read_example(os.path.join(sys.argv[2], name))
            best = max(score(m, frames)[0] for m in models)
            total += best
    print(len(files), repr(total))


if __name__ == "__main__":
    main()
