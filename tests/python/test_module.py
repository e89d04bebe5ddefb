"""The module as a whole: help(gesture_htk) reads as a manual of every
function."""

import pydoc

import gesture_htk as gh

FUNCTIONS = ["read_param", "write_param", "read_label", "read_mlf", "load_set", "check",
             "read_models", "score", "recognize", "kind_name"]


def test_every_function_has_its_manual():
    manual = pydoc.render_doc(gh, renderer=pydoc.plaintext)
    for name in FUNCTIONS:
        doc = getattr(gh, name).__doc__
        # The first line is the call as a user writes it, then prose.
        assert doc.startswith(name + "("), name
        assert len(doc.split("\n\n")) >= 2, name
        assert doc.splitlines()[0] in manual
        assert f"    {name}(" in gh.__doc__, name
    for record in (gh.ParamHeader, gh.Label, gh.Example, gh.Models):
        assert record.__module__ == "gesture_htk" and len(record.__doc__) > 40
