// The gesture_htk module: its manual (help(gesture_htk)), the record types
// its functions return, and the functions of each part.
#include "python/binding.h"

namespace pyhtk {
namespace {

const char kModuleDoc[] = R"(Gesture data for HTK: its files, training sets and models, into numpy.

SYNOPSIS
    import gesture_htk
    header, frames = gesture_htk.read_param("wave01.ext")
    gesture_htk.write_param("copy.ext", frames, header.samp_period)
    examples = gesture_htk.load_set("training-set")
    models = gesture_htk.read_models("MODELS")
    gesture_htk.recognize(models, examples[0].frames)

IN BRIEF
    The same C++ code that gestconv, framekeep, collate and gestkit are
    built from, so the module reads and writes exactly what they do, with
    the same checks and the same messages:

    read_param(path)              an HTK parameter file: its header and
                                  its frames as a numpy.float32 array
    write_param(path, frames, samp_period, parm_kind=9)
                                  frames as a parameter file, whole or
                                  not at all
    read_label(path)              a label file: [(start, end, label)]
    read_mlf(path)                a master label file: {pattern: labels}
    load_set(dir)                 every example of a training set that
                                  gestkit build wrote, in train.scp order
    check(dir, min_frames=1, length_tolerance=3.0)
                                  the findings of gestkit check and the
                                  verdicts of the build that wrote dir
    train(set, models, states=6, ...)
                                  the HMMs of gestkit train, written as
                                  the MODELS folder it writes
    evaluate(set, folds=5, ...)   the cross-validation of gestkit
                                  evaluate, as its JSON holds it
    read_models(dir)              the HMMs of a MODELS folder
    score(models, frames)         each HMM's Viterbi and forward
                                  log-likelihood of frames
    recognize(models, frames)     the gesture of the best Viterbi score
    Spotter(models, rest="rest", penalty=0.0, max_delay=None)
                                  gestures found in a stream of frames as
                                  it comes: push(frames), then finish()
    spot(models, frames)          every segment of a whole array at once
    kind_name(parm_kind)          a parameter kind's name, such as "USER"

    Times (samp_period, label start and end) count units of 100 ns.
    Frames are numpy.float32 arrays in the machine's byte order, one row
    a frame. Paths may be str, bytes or os.PathLike; names read from files
    come back as str, a byte that is not UTF-8 as a lone surrogate, as
    os.fsdecode gives it.

    The interpreter's lock is released while the files are read or
    written, while frames are scored and while models are trained and
    cross-validated, so threads read, score and train at once.

ERRORS
    A malformed file, or a value no HTK file can hold, raises ValueError;
    a file that cannot be opened, read or written raises OSError with its
    errno (FileNotFoundError, PermissionError, IsADirectoryError...). The
    text is the suite's own message, naming the file and the reason:
        PATH: truncated: the header gives 200 samples of 64 bytes, which
        make a file of 12812 bytes, but the file holds 12800 bytes
        PATH/labels.mlf: line 7: expected a pattern line in double quotes

SEE ALSO
    gesture_htk(3), gestkit(1), gestconv(1), framekeep(3))";

const char kParamHeaderDoc[] = R"(The header of an HTK parameter file.

n_samples    the samples (frames) in the file
samp_period  the time between samples, in units of 100 ns
samp_size    the bytes of one sample (4 a float)
parm_kind    the parameter kind's number, 9 for USER
kind_name    the kind as HTK names it, such as "USER")";

const char kLabelDoc[] =
    R"(One line of a label file: start and end in units of 100 ns, and the label.)";

const char kExampleDoc[] = R"(One example of a training set.

name         the parameter file's name without ".ext"
gesture      its label in labels.mlf
samp_period  its sampPeriod, in units of 100 ns
frames       a numpy.float32 array, one row a frame)";

const char kFindingsDoc[] = R"(The findings of check: a list of dicts, with two attributes.

more   the findings of a kind beyond the first ten, counted
build  the verdicts of the gestkit build that wrote the set, or None)";

// A list with attributes of its own, made as a Python class.
void add_list_type(py::module_& m, const char* name, const char* doc) {
  const py::module_ builtins = py::module_::import("builtins");
  py::dict attributes;
  attributes["__module__"] = kModuleName;
  attributes["__doc__"] = doc;
  m.attr(name) = builtins.attr("type")(name, py::make_tuple(builtins.attr("list")), attributes);
}

void add_record(py::module_& m, const char* name, const char* fields, const char* doc) {
  const py::object namedtuple = py::module_::import("collections").attr("namedtuple");
  py::object type = namedtuple(name, fields, py::arg("module") = kModuleName);
  type.attr("__doc__") = doc;
  m.attr(name) = type;
}

}  // namespace

void add_spot_functions(py::module_& m);  // python/spotter.cc

}  // namespace pyhtk

PYBIND11_MODULE(gesture_htk, m) {
  using namespace pyhtk;
  // Each docstring begins with its own signature line, in Python's terms.
  py::options options;
  options.disable_function_signatures();
  m.doc() = kModuleDoc;
  m.attr("__version__") = GESTURE_HTK_VERSION;
  add_record(m, "ParamHeader", "n_samples samp_period samp_size parm_kind kind_name",
             kParamHeaderDoc);
  add_record(m, "Label", "start end label", kLabelDoc);
  add_record(m, "Example", "name gesture samp_period frames", kExampleDoc);
  add_list_type(m, "Findings", kFindingsDoc);
  add_param_functions(m);
  add_label_functions(m);
  add_set_functions(m);
  add_model_functions(m);
  add_set_model_functions(m);
  add_spot_functions(m);
}
