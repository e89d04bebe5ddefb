// load_set and check: a training set that gestkit build wrote, read by the
// models room's loader into numpy arrays, and checked by gestkit check's
// own code, its findings and the build's verdicts as gestkit check --json
// gives them.
#include <pybind11/numpy.h>

#include <memory>
#include <string>
#include <vector>

#include "gestkit/check/check.h"
#include "models/training_set.h"
#include "python/binding.h"

namespace pyhtk {
namespace {

// The frames of example as an array that takes over their memory: no copy.
py::array frames_array(models::Example* example) {
  auto values = std::make_unique<std::vector<float>>(std::move(example->values));
  const py::ssize_t rows = static_cast<py::ssize_t>(example->frames);
  const py::ssize_t width = static_cast<py::ssize_t>(example->vecSize);
  float* data = values->data();
  py::capsule owner(values.get(),
                    [](void* v) { delete static_cast<std::vector<float>*>(v); });
  values.release();
  return py::array_t<float>({rows, width}, data, owner);
}

py::list load_set(const std::filesystem::path& folder) {
  const std::string dir = native(folder);
  models::TrainingSet set;
  htk::Error err;
  if (!without_gil([&] { return models::load_training_set(dir, &set, &err); })) {
    raise_failure(err);
  }
  const py::object record = record_type("Example");
  py::list out;
  for (models::Example& e : set.examples) {
    out.append(record(text(e.name), text(e.gesture), e.sampPeriod, frames_array(&e)));
  }
  return out;
}

// A text of the data or None where there is none.
py::object text_or_none(const std::string& bytes) {
  return bytes.empty() ? py::object(py::none()) : py::object(text(bytes));
}

py::list texts(const std::vector<std::string>& list) {
  py::list out;
  for (const std::string& t : list) out.append(text(t));
  return out;
}

// One of the build's verdicts as gestkit check --json gives it, its notes
// under notesKey ("reasons" or "warnings").
py::dict verdict(const gestkit::RecordingVerdict& v, const char* notesKey) {
  py::dict d;
  d["recording"] = text(v.recording);
  d["gesture"] = text(v.gesture);
  d["name"] = text(v.name);
  d[notesKey] = texts(v.notes);
  return d;
}

// The build's verdicts as the "build" of gestkit check --json; None when
// the set has no build state.
py::object build_verdicts(const gestkit::BuildVerdicts& b) {
  if (!b.present) return py::none();
  py::dict d;
  d["stateFile"] = text(b.stateFile);
  d["recordings"] = text(b.recordings);
  py::list leftOut, warned, tree, conflicts;
  for (const gestkit::RecordingVerdict& v : b.leftOut) leftOut.append(verdict(v, "reasons"));
  for (const gestkit::RecordingVerdict& v : b.warned) warned.append(verdict(v, "warnings"));
  for (const gestkit::TreeNote& n : b.tree) {
    py::dict note;
    note["path"] = text(n.path);
    note["message"] = text(n.what);
    tree.append(note);
  }
  for (const gestkit::BuildConflict& c : b.conflicts) {
    py::dict one;
    one["recordings"] = texts({c.first.recording, c.second.recording});
    one["gestures"] = texts({c.first.gesture, c.second.gesture});
    one["names"] = texts({c.first.name, c.second.name});
    one["message"] = text(c.words + ": one of them is wrong");
    conflicts.append(one);
  }
  d["notInSet"] = leftOut;
  d["withWarnings"] = warned;
  d["treeNotes"] = tree;
  d["conflicts"] = conflicts;
  return std::move(d);
}

py::list check(const std::filesystem::path& path, int64_t minFrames, double lengthTolerance) {
  gestkit::CheckOptions options;
  options.minFrames = minFrames;
  options.lengthTolerance = lengthTolerance;
  options.inputs.push_back(native(path));
  gestkit::CheckResult result;
  htk::Error err;
  if (!without_gil([&] { return gestkit::check_set(options, &result, &err); })) {
    raise_failure(err);
  }
  py::list out = record_type("Findings")();
  for (const gestkit::Finding& f : result.findings) {
    py::dict d;
    d["file"] = text(f.file);
    d["example"] = text_or_none(f.example);
    d["severity"] = gestkit::severity_name(f.severity);
    d["kind"] = text(f.kind);
    d["message"] = text(f.message);
    d["fix"] = text(gestkit::fix_for(f.kind));
    out.append(d);
  }
  py::list more;
  for (const gestkit::FoldedFindings& f : result.more) {
    py::dict d;
    d["kind"] = text(f.kind);
    d["severity"] = gestkit::severity_name(f.severity);
    d["count"] = f.count;
    d["file"] = text(f.file);
    d["message"] = text(gestkit::folded_text(f));
    more.append(d);
  }
  out.attr("more") = more;
  out.attr("build") = build_verdicts(result.build);
  return out;
}

const char kLoadSetDoc[] = R"(load_set(dir) -> [Example(name, gesture, samp_period, frames), ...]

Reads the training set in the folder dir, as gestkit build writes it:
gestures (the model list), labels.mlf (an entry "*/NAME.lab" of one label
line, the example's gesture) and every parameter file train.scp names, in
the order of train.scp. An Example is a named tuple: name is the file's
name without its folder and ".ext" ("wave01"), gesture its label in
labels.mlf, samp_period the file's sampPeriod in units of 100 ns, and
frames a numpy.float32 array of shape (frames, values a frame).

The set is refused whole, with ValueError naming the file and line where
the set is malformed: a gestures, labels.mlf or train.scp that does not
parse, a name twice in gestures or train.scp, an example with no entry in
labels.mlf, an entry of other than one label line, a label not in
gestures, a parameter file that read_param refuses or of a kind other than
USER, a file with a checksum (_K), which cannot be checked, a value that is
NaN or infinite (its frame and place named), vector sizes that differ, a
set of no example. OSError with its errno when one of
these files cannot be opened or read.)";

const char kCheckDoc[] = R"(check(dir, min_frames=1, length_tolerance=3.0) -> Findings

Runs gestkit check on the training set in the folder dir (its every .ext
and .lab, and labels.mlf, train.scp and gestures where present) and
returns its findings, sorted by file, each a dict {"file", "example",
"severity", "kind", "message", "fix"} as gestkit check --json gives them:
file is the path of the file the finding is about (the folder for the set
as a whole), example the example's name or None for the lists and the
set, severity "error" or "warning", kind a short fixed code such as
"truncated", "stale-entry", "not-finite" or "length-outlier", and message
the line gestkit check prints after the file. A parameter file of fewer
than min_frames frames is an error; one whose frames lie under its
gesture's median divided by length_tolerance (from 1), or over the median
times it, a "length-outlier" warning. An empty list: nothing found.

Findings is a list with two attributes, as in gestkit check --json:
more, the findings of a kind beyond the first ten, counted ({"kind",
"severity", "count", "file", "message"}); build, the verdicts of the
gestkit build that wrote the set, None where it kept no state, else
{"stateFile", "recordings", "notInSet": [{"recording", "gesture", "name",
"reasons"}], "withWarnings": [{"recording", "gesture", "name",
"warnings"}], "treeNotes": [{"path", "message"}], "conflicts":
[{"recordings", "gestures", "names", "message"}]}: the recordings the
build left out and why, those it put in with warnings (a duplicate of an
earlier recording, a length outlier...), its notes on files of the tree
that are no examples, and each label conflict, one recording filed under
two gestures ("the same recording is filed as grab and as swipe: one of
them is wrong").

Raises ValueError for a min_frames below 0 or a length_tolerance below 1,
and when nothing could be checked (a folder that holds no file of a set,
or of which nothing could be read), OSError with its errno for a folder
that cannot be listed.)";

}  // namespace

void add_set_functions(py::module_& m) {
  m.def("load_set", &load_set, py::arg("dir"), kLoadSetDoc);
  m.def("check", &check, py::arg("dir"), py::arg("min_frames") = 1,
        py::arg("length_tolerance") = 3.0, kCheckDoc);
}

}  // namespace pyhtk
