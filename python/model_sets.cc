// read_models, score and recognize: HMMs in HTK's definition language read
// by the models room, and examples scored against them by its recogniser.
#include <pybind11/numpy.h>

#include <string>
#include <vector>

#include <algorithm>

#include "htk/param_file.h"
#include "models/evaluate.h"
#include "models/features.h"
#include "models/hmm.h"
#include "models/hmm_reader.h"
#include "models/models_folder.h"
#include "models/training_set.h"
#include "python/binding.h"
#include "python/models_object.h"

namespace pyhtk {
namespace {

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

Models read_models(const std::filesystem::path& folder) {
  const std::string dir = native(folder);
  Models m;
  htk::Error err;
  if (!without_gil([&] {
        return models::read_models_folder(dir, &m.set, &err) &&
               models::read_models_target(dir, m.set, &m.target, &err);
      })) {
    raise_failure(err);
  }
  return m;
}

// frames, a 2-D array of one row a frame, as an example named "frames".
models::Example example_of(const FloatArray& frames) {
  if (frames.ndim() != 2) {
    raise_value_error("frames must be a 2-D array, one row a frame, not " +
                      std::to_string(frames.ndim()) + "-D");
  }
  models::Example example;
  example.file = "frames";
  example.frames = static_cast<std::size_t>(frames.shape(0));
  example.vecSize = static_cast<std::size_t>(frames.shape(1));
  example.values.assign(frames.data(), frames.data() + frames.size());
  return example;
}

// Turns example, frames of kind, into the features of target.
void derive(const models::FeatureTarget& target, uint16_t kind, models::Example* example) {
  models::FeaturePipeline pipeline;
  htk::Error err;
  if (!pipeline.plan(models::frame_kind(kind), example->vecSize, target, &err)) {
    err.add_context("frames");
    raise_failure(err);
  }
  std::vector<float> features;
  without_gil([&] {
    pipeline.apply(example->values.data(), example->frames, &features);
    return true;
  });
  example->values = std::move(features);
  example->vecSize = pipeline.vec_size();
  example->parmKind = pipeline.kind();
}

// The recogniser's result for frames: the models' features already
// (kind None), or frames of kind, turned into the models' features first.
models::Recognition recognition(const Models& m, const FloatArray& frames,
                                const py::object& kind) {
  models::Example example = example_of(frames);
  uint16_t models_kind = htk::kParmKindUser;
  htk::Error err;
  if (!m.set.parmKind.empty() && !models::parse_kind_name(m.set.parmKind, &models_kind, &err)) {
    raise_failure(err);
  }
  example.parmKind = models_kind;
  if (!kind.is_none()) derive(m.target, parameter_kind(kind), &example);
  std::vector<models::Recognition> out;
  // A NaN or an infinity is refused as gestkit recognize refuses it in a
  // file: its scores would be no log-likelihoods.
  const bool scored = without_gil([&] {
    return (example.frames == 0 || models::check_finite(example.values, example.vecSize, &err)) &&
           models::recognize(m.set, {&example}, 1, &out, &err);
  });
  if (!scored) raise_failure(err);
  return out.front();
}

py::dict score(const Models& m, const FloatArray& frames, const py::object& kind) {
  const models::Recognition r = recognition(m, frames, kind);
  py::dict out;
  for (std::size_t h = 0; h < m.set.hmms.size(); ++h) {
    py::dict scores;
    scores["viterbi"] = r.scores[h].viterbi;
    scores["forward"] = r.scores[h].forward;
    out[text(m.set.hmms[h].name)] = scores;
  }
  return out;
}

py::object recognize(const Models& m, const FloatArray& frames, const py::object& kind) {
  const models::Recognition r = recognition(m, frames, kind);
  if (r.best < 0) return py::none();
  return text(m.set.hmms[static_cast<std::size_t>(r.best)].name);
}

py::array features(const FloatArray& frames, const py::object& kind, const py::object& target,
                   int deltaWindow, int accWindow, int thirdWindow) {
  models::Example example = example_of(frames);
  models::FeatureTarget t;
  t.given = true;
  t.kind = parameter_kind(target);
  t.windows = {deltaWindow, accWindow, thirdWindow};
  derive(t, parameter_kind(kind), &example);
  py::array_t<float> out({static_cast<py::ssize_t>(example.frames),
                          static_cast<py::ssize_t>(example.vecSize)});
  std::copy(example.values.begin(), example.values.end(), out.mutable_data());
  return out;
}

py::list gesture_names(const Models& m) {
  py::list names;
  for (const models::Hmm& h : m.set.hmms) names.append(text(h.name));
  return names;
}

const char kModelsDoc[] = R"(A set of HMMs as read_models reads it, one a gesture.

gestures is the list of the HMMs' names in the order of the files,
vec_size the values a frame they take, parm_kind the parameter kind they
are for ("USER", "USER_D_A_Z"; "" when no file names one), target the
features of MODELS/config (kind and windows; None without a config).
len() counts the HMMs. Immutable; threads may score against one at once.)";

const char kReadModelsDoc[] = R"(read_models(dir) -> Models

Reads the HMMs of a MODELS folder, as gestkit train writes it and HTK's
re-estimation writes it back: dir/macros when it is there, then
dir/hmmdefs, in HTK's text HMM definition language (keywords in any case,
the global options in either file, the macros ~o ~h ~s ~m ~u ~v ~t), and
dir/config when it is there (TARGETKIND and the windows: the features the
models take, which score and recognize compute from frames of a kind).

Raises ValueError naming the file and line of what is not read ("PATH:
line N: ..."): another keyword, a covariance kind other than <DIAGC>, more
than one stream, sizes that disagree, a number that does not parse or is
not finite, a variance not above 0, a probability outside 0..1, a state or
macro missing or defined twice; files that hold no HMM ("DIR/hmmdefs: holds
no HMM"), a config gestkit does not apply or whose TARGETKIND is not the
models' kind. OSError with its errno when a file cannot be opened or read.)";

const char kScoreDoc[] = R"(score(models, frames, kind=None) -> {gesture: {"viterbi": x,
                                     "forward": y}, ...}

Scores frames (a 2-D array, one row a frame of models.vec_size values;
converted to float32 first) against every HMM of models in double
precision, as gestkit recognize does: "viterbi" is the log-likelihood of
the best state path from the entry state to the exit state, "forward" the
total log-likelihood over every path. A score is -inf where no path of
that many frames leads through the HMM. The dict is in the order of
models.gestures.

Without kind the frames are the models' features already. With kind (a
parmKind number or a name such as "USER"), they are the frames of a file
of that kind, as read_param gives them, and are turned into the models'
features first, as gestkit recognize turns a file's (models.target: the
deltas, accelerations and mean normalisation of MODELS/config).

Raises ValueError for frames that are not 2-D or hold another number of
values a frame than the models (unless there is no frame), that hold a NaN
or an infinity (the message names its frame and value), a kind the models'
features cannot be derived from or that is not theirs, and models of no
HMM.)";

const char kRecognizeDoc[] = R"(recognize(models, frames, kind=None) -> str or None

The gesture gestkit recognize names for frames: the HMM of the best
Viterbi score in score(models, frames, kind), the first of equal ones;
None when no HMM has a finite score. Raises what score raises.)";

const char kFeaturesDoc[] = R"(features(frames, kind, target, delta_window=2, acc_window=2,
         third_window=2) -> array

The features of target (a parameter kind, a name such as "USER_D_A_Z" or
a number) computed from frames (a 2-D array of one row a frame) of kind,
as HTK computes them for a configuration's TARGETKIND and as gestkit
train --target does: _D regression deltas over delta_window frames either
side, _A accelerations and _T third differentials the same over theirs,
the first and last frames standing in beyond the ends; _Z the statics
less their mean over the frames; _N the absolute energy dropped. A new
numpy.float32 array of one row a frame.

Raises ValueError for a kind or target that is no parameter kind, and a
target that cannot be derived from kind (another base kind, an energy the
frames do not hold, _Z or _N undone, a window outside 1 to 100).)";

}  // namespace

void add_model_functions(py::module_& m) {
  py::class_<Models>(m, "Models", kModelsDoc)
      .def_property_readonly("gestures", &gesture_names,
                             "The HMMs' names, in the order of the files.")
      .def_property_readonly(
          "vec_size", [](const Models& s) { return s.set.vecSize; },
          "The values a frame the HMMs take.")
      .def_property_readonly(
          "parm_kind", [](const Models& s) { return text(s.set.parmKind); },
          "The parameter kind the HMMs are for, such as \"USER\" or \"USER_D_A_Z\"; \"\" when "
          "no file names one.")
      .def_property_readonly(
          "target",
          [](const Models& s) -> py::object {
            if (!s.target.given) return py::none();
            return py::make_tuple(htk::kind_name(s.target.kind), s.target.windows.delta,
                                  s.target.windows.accel, s.target.windows.third);
          },
          "(kind, delta_window, acc_window, third_window) of MODELS/config, the features the "
          "HMMs take; None when the folder has no config.")
      .def("__len__", [](const Models& s) { return s.set.hmms.size(); }, "The number of HMMs.")
      .def("__repr__", [](const Models& s) {
        return "<gesture_htk.Models of " + std::to_string(s.set.hmms.size()) + " HMMs, " +
               std::to_string(s.set.vecSize) + " values a frame>";
      });
  m.def("read_models", &read_models, py::arg("dir"), kReadModelsDoc);
  m.def("score", &score, py::arg("models"), py::arg("frames"), py::arg("kind") = py::none(),
        kScoreDoc);
  m.def("recognize", &recognize, py::arg("models"), py::arg("frames"),
        py::arg("kind") = py::none(), kRecognizeDoc);
  m.def("features", &features, py::arg("frames"), py::arg("kind"), py::arg("target"),
        py::arg("delta_window") = 2, py::arg("acc_window") = 2, py::arg("third_window") = 2,
        kFeaturesDoc);
}

}  // namespace pyhtk
