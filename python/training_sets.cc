// load_set and check: a training set that gestkit build wrote, read by the
// models room's loader into numpy arrays, and checked by gestkit check's
// own code.
#include <pybind11/numpy.h>

#include <memory>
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

py::list check(const std::filesystem::path& path, int64_t minFrames) {
  gestkit::CheckOptions options;
  options.minFrames = minFrames;
  options.inputs.push_back(native(path));
  gestkit::CheckResult result;
  htk::Error err;
  if (!without_gil([&] { return gestkit::check_set(options, &result, &err); })) {
    raise_failure(err);
  }
  py::list out;
  for (const gestkit::Finding& f : result.findings) {
    py::dict d;
    d["file"] = text(f.file);
    d["example"] = f.example.empty() ? py::object(py::none()) : py::object(text(f.example));
    d["severity"] = f.severity == gestkit::Severity::kError ? "error" : "warning";
    d["kind"] = text(f.kind);
    d["message"] = text(f.message);
    d["fix"] = text(gestkit::fix_for(f.kind));
    out.append(d);
  }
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

const char kCheckDoc[] = R"(check(dir, min_frames=1) -> [finding, ...]

Runs gestkit check on the training set in the folder dir (its every .ext
and .lab, and labels.mlf, train.scp and gestures where present) and
returns its findings, sorted by file, each a dict {"file", "example",
"severity", "kind", "message", "fix"} as gestkit check --json gives them: file is
the path of the file the finding is about (the folder for the set as a
whole), example the example's name or None for the lists and the set,
severity "error" or "warning", kind a short fixed code such as
"truncated", "stale-entry" or "not-finite", and message the line gestkit
check prints after the file. A parameter file of fewer than min_frames
frames is an error. An empty list: nothing found.
Raises ValueError when nothing could be checked (a folder that holds no
file of a set, or of which nothing could be read), OSError with its errno
for a folder that cannot be listed.)";

}  // namespace

void add_set_functions(py::module_& m) {
  m.def("load_set", &load_set, py::arg("dir"), kLoadSetDoc);
  m.def("check", &check, py::arg("dir"), py::arg("min_frames") = 1, kCheckDoc);
}

}  // namespace pyhtk
