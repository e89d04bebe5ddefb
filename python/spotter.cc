// Spotter and spot: gestures found in a stream of frames by the live
// spotter (spot/spotter.h), live a chunk at a time or a whole array at once.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "htk/param_file.h"
#include "models/features.h"
#include "models/hmm.h"
#include "python/binding.h"
#include "python/models_object.h"
#include "spot/spotter.h"

namespace pyhtk {
namespace {

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

// A parameter kind given as score's kind is: a parmKind number or a name
// ("USER"), or None for the models' features.
std::optional<uint16_t> kind_arg(const py::object& kind) {
  if (kind.is_none()) return std::nullopt;
  return parameter_kind(kind);
}

// The values of frames, one frame (1-D) or several (2-D), of vec values
// each, copied so that no other thread changes them while the spotter works.
// what says whose size that is.
std::vector<float> frame_values(const FloatArray& frames, std::size_t vec,
                                const std::string& what) {
  const std::size_t width =
      frames.ndim() == 1 ? static_cast<std::size_t>(frames.shape(0))
      : frames.ndim() == 2 ? static_cast<std::size_t>(frames.shape(1))
                           : 0;
  if (frames.ndim() != 1 && frames.ndim() != 2) {
    raise_value_error("frames must be a 1-D array of one frame or a 2-D array of one frame a "
                      "row, not " + std::to_string(frames.ndim()) + "-D");
  }
  if (width != vec && !(frames.ndim() == 2 && frames.shape(0) == 0)) {
    raise_value_error("frames must hold " + std::to_string(vec) + " values a frame, as " +
                      what + ", not " + std::to_string(width));
  }
  return std::vector<float>(frames.data(), frames.data() + frames.size());
}

py::list segment_list(const std::vector<spot::Segment>& segments) {
  const py::object record = record_type("Segment");
  py::list out;
  for (const spot::Segment& s : segments) {
    out.append(record(text(s.gesture), s.start, s.end, s.score, s.decided));
  }
  return out;
}

// A spotter that Python threads may share: one push at a time.
class PySpotter {
 public:
  PySpotter(const Models& models, const std::string& rest, double penalty,
            std::optional<int64_t> maxDelay, const py::object& kind) {
    spot::SpotOptions options;
    options.rest = rest;
    options.penalty = penalty;
    options.maxDelay = maxDelay;
    const std::optional<uint16_t> raw = kind_arg(kind);
    htk::Error err;
    bool opened;
    {
      py::gil_scoped_release release;
      opened = raw ? spotter_.open(models.set, models.target, options, spot::RawFrames{*raw, 0},
                                   &err)
                   : spotter_.open(models.set, options, &err);
    }
    if (!opened) raise_failure(err);
    sizeOf_ = raw ? "frames of kind " + htk::kind_name(models::frame_kind(*raw)) +
                        " for these models do"
                  : std::string("the models do");
  }

  py::list push(const FloatArray& frames) {
    const std::vector<float> values = frame_values(frames, spotter_.vec_size(), sizeOf_);
    std::vector<spot::Segment> decided;
    htk::Error err;
    std::string warning;
    bool pushed;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      pushed = spotter_.push(values.data(), values.size(), &decided, &err, &warning);
    }
    if (!pushed) raise_failure(err);
    if (!warning.empty()) {
      if (PyErr_WarnEx(PyExc_ResourceWarning, warning.c_str(), 1) != 0) {
        throw py::error_already_set();
      }
    }
    return segment_list(decided);
  }

  py::list finish() {
    std::vector<spot::Segment> decided;
    htk::Error err;
    bool finished;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      finished = spotter_.finish(&decided, &err);
    }
    if (!finished) raise_failure(err);
    return segment_list(decided);
  }

  int64_t frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return spotter_.frames();
  }
  std::size_t held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return spotter_.held();
  }
  std::size_t lookahead() {
    std::lock_guard<std::mutex> lock(mutex_);
    return spotter_.lookahead();
  }

 private:
  spot::Spotter spotter_;
  std::mutex mutex_;
  std::string sizeOf_;  // whose size a frame must have, for the message
};

py::list spot_frames(const Models& models, const FloatArray& frames, const std::string& rest,
                     double penalty, const py::object& kind) {
  if (frames.ndim() != 2) {
    raise_value_error("frames must be a 2-D array, one row a frame, not " +
                      std::to_string(frames.ndim()) + "-D");
  }
  const std::optional<uint16_t> raw = kind_arg(kind);
  if (!raw) {
    PySpotter spotter(models, rest, penalty, std::nullopt, py::none());
    py::list out = spotter.push(frames);
    for (py::handle s : spotter.finish()) out.append(s);
    return out;
  }
  spot::SpotOptions options;
  options.rest = rest;
  options.penalty = penalty;
  const spot::RawFrames recording{*raw, static_cast<std::size_t>(frames.shape(1))};
  const std::vector<float> values(frames.data(), frames.data() + frames.size());
  std::vector<spot::Segment> segments;
  htk::Error err;
  if (!without_gil([&] {
        return spot::spot_recording(models.set, models.target, options, recording,
                                    values.data(), values.size(), &segments, &err);
      })) {
    raise_failure(err);
  }
  return segment_list(segments);
}

const char kSegmentDoc[] = R"(One segment of the best path through the loop of models.

gesture  the model's name (rest included)
start    its first frame, counted from the stream's first, 0
end      the frame after its last (end exclusive)
score    its log-likelihood a frame, the transitions from the model's
         entry and to its exit included, the penalty not
decided  how many frames had been pushed when it was decided)";

const char kSpotterDoc[] = R"(Spotter(models, rest="rest", penalty=0.0, max_delay=None,
        kind=None)

Finds gestures in a stream of frames as it comes, with the models of
read_models: the best state path through a loop of every model, as
gestkit spot finds it, where the path may leave a model by its exit and
enter any model, rest included, at its entry. penalty is added at the
entry of every model but rest (below 0: fewer, longer segments). A
segment is decided as soon as every path still alive passes through it,
so the segments of a stream pushed a frame at a time, in chunks of any
size, or whole (spot) are the same, and those gestkit spot writes.
max_delay (frames, 1 or more) decides every segment at most that many
frames after its end, on the best path at that moment: what it decides
may then differ from the offline result.

Without kind the frames pushed are the models' features. With kind (a
parmKind number or a name such as "USER", as score takes it) they are
frames of that kind, as a capture program or read_param gives them, and
the spotter turns them into the models' features as they arrive, as
gestkit spot turns a file's (models.target: the deltas and accelerations
of MODELS/config). A frame's features need the frames of the regression
windows after it, so every decision comes lookahead frames later (4 for
USER_D_A with windows of 2) and decided counts the frames pushed by then.

Raises ValueError for models of no HMM, with no model called rest (the
message says how to add one), or with a model a loop cannot take (an
entry straight to the exit), a penalty that is not finite and a
max_delay below 1; with kind, a kind the models' features cannot be
derived from or that is not theirs, and features that subtract each
recording's mean (_Z), which a live stream cannot know before it ends
(spot() takes them, with the whole recording).

Threads may share a spotter: a push waits for the one before it. The
interpreter's lock is released while it works.)";

const char kPushDoc[] = R"(push(frames) -> [Segment, ...]

Takes one frame (a 1-D array of models.vec_size values, or of the values
of a frame of kind) or several (a 2-D array, one row a frame; converted
to float32 first) and returns the
segments they decide, oldest first, often none. Raises ValueError, with
nothing taken and the spotter as it was, for frames of another size, a
NaN or an infinity (the message names the frame, counted from the
stream's first, and the value), and a push after finish(); MemoryError
when memory runs out. Warns (ResourceWarning), once, when no decision
could be made for a very long time and memory grows.)";

const char kFinishDoc[] = R"(finish() -> [Segment, ...]

Ends the stream and returns the rest of its segments. Raises ValueError
for a stream of no frame, one no path of the loop ends with at its last
frame, and a second finish().)";

const char kSpotDoc[] = R"(spot(models, frames, rest="rest", penalty=0.0, kind=None)
     -> [Segment, ...]

Every segment of frames (a 2-D array, one row a frame), as a Spotter
pushed the whole array and finished gives them, and as gestkit spot
writes them for the same frames. With kind the frames are a whole
recording of that kind, turned into the models' features as gestkit spot
turns a file's, _Z included (the recording's own mean). Raises what
Spotter, push and finish raise.)";

}  // namespace

void add_spot_functions(py::module_& m) {
  const py::object namedtuple = py::module_::import("collections").attr("namedtuple");
  py::object segment = namedtuple("Segment", "gesture start end score decided",
                                  py::arg("module") = kModuleName);
  segment.attr("__doc__") = kSegmentDoc;
  m.attr("Segment") = segment;
  py::class_<PySpotter>(m, "Spotter", kSpotterDoc)
      .def(py::init<const Models&, const std::string&, double, std::optional<int64_t>,
                    const py::object&>(),
           py::arg("models"), py::arg("rest") = "rest", py::arg("penalty") = 0.0,
           py::arg("max_delay") = py::none(), py::arg("kind") = py::none())
      .def("push", &PySpotter::push, py::arg("frames"), kPushDoc)
      .def("finish", &PySpotter::finish, kFinishDoc)
      .def_property_readonly("frames", &PySpotter::frames, "Frames taken so far.")
      .def_property_readonly("held", &PySpotter::held,
                             "Word-end records held: one a frame since the last decision.")
      .def_property_readonly("lookahead", &PySpotter::lookahead,
                             "Frames a frame of kind waits for before its features are "
                             "decoded: 0 without kind.");
  m.def("spot", &spot_frames, py::arg("models"), py::arg("frames"), py::arg("rest") = "rest",
        py::arg("penalty") = 0.0, py::arg("kind") = py::none(), kSpotDoc);
}

}  // namespace pyhtk
