#include "spot/spotter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "htk/param_file.h"
#include "models/emission.h"
#include "models/features.h"
#include "models/hmm_reader.h"
#include "models/models_folder.h"

namespace spot {
namespace {

using models::kLogZero;
constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
// A token's word end: the frame of its record; these two are no frame.
constexpr int64_t kDead = std::numeric_limits<int64_t>::max();  // no path
constexpr int64_t kStart = -1;                                  // the stream's start

// The frames of the shortest path from the entry to the exit of hmm's
// emitting states, or 0 when none leads there; also true in *deadEnd when
// some state the entry leads to has no path on to the exit. reach and
// leads are scratch.
std::size_t shortest_path(const models::Hmm& hmm, std::vector<std::size_t>* reach,
                          std::vector<char>* leads, bool* deadEnd) {
  const std::size_t n = hmm.states.size(), exit = n + 1;
  const std::size_t kFar = std::numeric_limits<std::size_t>::max();
  // Frames from the entry to each state: each pass takes one more step.
  reach->assign(n, kFar);
  std::size_t* r = reach->data();
  for (std::size_t j = 0; j < n; ++j) {
    if (hmm.trans(0, j + 1) > 0) r[j] = 1;
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (r[i] == kFar) continue;
      for (std::size_t j = 0; j < n; ++j) {
        if (hmm.trans(i + 1, j + 1) > 0 && r[i] + 1 < r[j]) {
          r[j] = r[i] + 1;
          changed = true;
        }
      }
    }
  }
  // The states from which the exit can be reached, backwards.
  leads->assign(n, 0);
  char* l = leads->data();
  for (std::size_t j = 0; j < n; ++j) l[j] = hmm.trans(j + 1, exit) > 0;
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (l[i]) continue;
      for (std::size_t j = 0; j < n && !l[i]; ++j) {
        if (l[j] && hmm.trans(i + 1, j + 1) > 0) l[i] = changed = true;
      }
    }
  }
  std::size_t best = 0;
  *deadEnd = false;
  for (std::size_t j = 0; j < n; ++j) {
    if (r[j] == kFar) continue;
    if (!l[j]) *deadEnd = true;
    if (hmm.trans(j + 1, exit) > 0 && (best == 0 || r[j] < best)) best = r[j];
  }
  return best;
}

bool sizes_agree(const models::Hmm& hmm, std::size_t vecSize) {
  for (const models::HmmState& s : hmm.states) {
    for (const models::Gaussian& g : s.mixes) {
      if (g.mean.size() != vecSize || g.variance.size() != vecSize) return false;
    }
  }
  return hmm.transP.size() == hmm.total_states() * hmm.total_states();
}

std::string how_to_add_rest(const std::string& rest) {
  return "the models hold no HMM \"" + rest +
         "\": spotting needs a model of the hand at rest between gestures; record the hand at "
         "rest into RECORDINGS/" + rest + "/ like any gesture, then run gestkit build and "
         "gestkit train again";
}

}  // namespace

// Every emitting state of every model in one row, model after model.
class LoopNetwork {
 public:
  LoopNetwork(const std::vector<const models::Hmm*>& hmms, std::size_t vecSize)
      : emissions(hmms, vecSize) {}

  models::Emissions emissions;
  std::vector<std::string> names;
  std::vector<double> penalty;     // added at each model's entry
  std::size_t rest = 0;
  std::size_t shortest = 0;        // frames, of the shortest model
  std::optional<int64_t> maxDelay;
  // A state's way in from the loop (log a(entry, j) + the penalty), its
  // way out (log a(j, exit)), and its model.
  std::vector<double> entryLog, exitLog;
  std::vector<uint32_t> modelOf;
  std::vector<uint32_t> exitStates;  // the states with a way out, in order
  // Every state entered only from itself and the one before (as train
  // makes them): log a(j, j) and log a(j - 1, j), -inf for a model's first.
  bool isChain = true;
  std::vector<double> stayLog, advanceLog;
  // Otherwise the states each is entered from, in state order.
  std::vector<std::size_t> predBegin;
  std::vector<uint32_t> pred;
  std::vector<double> predLog;

  std::size_t states() const { return entryLog.size(); }
};

std::size_t loop_vec_size(const LoopNetwork& n) { return n.emissions.vec_size(); }
const std::vector<std::string>& loop_model_names(const LoopNetwork& n) { return n.names; }
std::size_t loop_shortest_path(const LoopNetwork& n) { return n.shortest; }

namespace {

double log_of(double p) { return p > 0 ? std::log(p) : kLogZero; }

// Adds the states of hmm, compiled, to the rows of *n; reach and leads are
// scratch.
bool add_model(const models::Hmm& hmm, std::size_t index, std::vector<std::size_t>* reach,
               std::vector<char>* leads, LoopNetwork* n, htk::Error* err) {
  const std::size_t states = hmm.states.size(), exit = states + 1;
  const auto refuse = [&](const char* why) {
    return htk::fail(err, htk::ErrorCode::kInvalid, "HMM \"" + hmm.name + "\": " + why);
  };
  if (hmm.trans(0, exit) > 0) {
    return refuse("its entry leads straight to its exit (a tee transition), a segment of no "
                  "frame, which a loop of models cannot take");
  }
  bool deadEnd = false;
  const std::size_t shortest = shortest_path(hmm, reach, leads, &deadEnd);
  if (shortest == 0) return refuse("no path leads from its entry to its exit");
  if (deadEnd) return refuse("its entry leads to a state from which no path reaches its exit");
  n->shortest = n->shortest == 0 ? shortest : std::min(n->shortest, shortest);
  const std::size_t first = n->states();
  for (std::size_t j = 0; j < states; ++j) {
    n->entryLog.push_back(log_of(hmm.trans(0, j + 1)) + n->penalty[index]);
    n->exitLog.push_back(log_of(hmm.trans(j + 1, exit)));
    n->modelOf.push_back(static_cast<uint32_t>(index));
    if (hmm.trans(j + 1, exit) > 0) n->exitStates.push_back(static_cast<uint32_t>(first + j));
    double stay = kLogZero, advance = kLogZero;
    n->predBegin.push_back(n->pred.size());
    // The states j is entered from, in state order.
    for (std::size_t i = 0; i < states; ++i) {
      const double p = hmm.trans(i + 1, j + 1);
      if (p <= 0) continue;
      n->pred.push_back(static_cast<uint32_t>(first + i));
      n->predLog.push_back(std::log(p));
      if (i == j) {
        stay = n->predLog.back();
      } else if (i + 1 == j) {
        advance = n->predLog.back();
      } else {
        n->isChain = false;
      }
    }
    n->stayLog.push_back(stay);
    n->advanceLog.push_back(advance);
  }
  return true;
}

}  // namespace

bool compile_loop(const models::ModelSet& set, const SpotOptions& options,
                  std::shared_ptr<const LoopNetwork>* network, htk::Error* err) {
  if (set.hmms.empty()) return htk::fail(err, htk::ErrorCode::kInvalid, "the models hold no HMM");
  if (set.vecSize == 0) {
    return htk::fail(err, htk::ErrorCode::kInvalid, "the models take no value a frame");
  }
  if (!std::isfinite(options.penalty)) {
    return htk::fail(err, htk::ErrorCode::kInvalid, "the penalty must be a finite number");
  }
  if (options.maxDelay && *options.maxDelay < 1) {
    return htk::fail(err, htk::ErrorCode::kInvalid, "max_delay must be 1 frame or more");
  }
  std::vector<const models::Hmm*> hmms;
  hmms.reserve(set.hmms.size());
  std::size_t rest = set.hmms.size(), states = 0, preds = 0;
  for (std::size_t h = 0; h < set.hmms.size(); ++h) {
    const models::Hmm& hmm = set.hmms[h];
    if (!sizes_agree(hmm, set.vecSize)) {
      return htk::fail(err, htk::ErrorCode::kInvalid,
                       "HMM \"" + hmm.name + "\": its sizes disagree with the set's " +
                           std::to_string(set.vecSize) + " values a frame");
    }
    if (hmm.name == options.rest && rest == set.hmms.size()) rest = h;
    hmms.push_back(&hmm);
    states += hmm.states.size();
    for (double p : hmm.transP) preds += p > 0;
  }
  if (rest == set.hmms.size()) {
    return htk::fail(err, htk::ErrorCode::kInvalid, how_to_add_rest(options.rest));
  }
  auto n = std::make_shared<LoopNetwork>(hmms, set.vecSize);
  n->rest = rest;
  n->maxDelay = options.maxDelay;
  n->names.reserve(set.hmms.size());
  n->penalty.reserve(set.hmms.size());
  for (std::vector<double>* v : {&n->entryLog, &n->exitLog, &n->stayLog, &n->advanceLog}) {
    v->reserve(states);
  }
  n->modelOf.reserve(states);
  n->exitStates.reserve(states);
  n->predBegin.reserve(states + 1);
  n->pred.reserve(preds);
  n->predLog.reserve(preds);
  for (std::size_t h = 0; h < set.hmms.size(); ++h) {
    n->names.push_back(set.hmms[h].name);
    n->penalty.push_back(h == rest ? 0.0 : options.penalty);
  }
  std::vector<std::size_t> reach;
  std::vector<char> leads;
  for (std::size_t h = 0; h < set.hmms.size(); ++h) {
    if (!add_model(set.hmms[h], h, &reach, &leads, n.get(), err)) return false;
  }
  n->predBegin.push_back(n->pred.size());
  *network = std::move(n);
  return true;
}

// Records of consecutive frames, oldest first, in one growing circular
// buffer: a push at the back and a pop at the front cost no allocation once
// the buffer has room for the most held at once.
template <typename T>
class Ring {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return items_[(head_ + i) & (items_.size() - 1)]; }
  void push_back(const T& item) {
    if (size_ == items_.size()) grow();
    items_[(head_ + size_) & (items_.size() - 1)] = item;
    ++size_;
  }
  void pop_front() {
    head_ = (head_ + 1) & (items_.size() - 1);
    --size_;
  }
  void clear() { head_ = size_ = 0; }
  void release() {
    clear();
    std::vector<T>().swap(items_);
  }

 private:
  // Twice the room (a power of two, so that an index wraps with a mask),
  // the items put in order from the start.
  void grow() {
    std::vector<T> bigger(std::max<std::size_t>(16, 2 * items_.size()));
    for (std::size_t i = 0; i < size_; ++i) bigger[i] = (*this)[i];
    items_.swap(bigger);
    head_ = 0;
  }

  std::vector<T> items_;
  std::size_t head_ = 0, size_ = 0;
};

// The decoder's state. A token is a score and the record of the word end
// its path entered its model from, found by that word end's frame. The
// records of the frames since the last decision are kept in a ring, one a
// frame (a frame no path left a model at has a record of no exit), and
// dropped once decided: what every path alive passes through.
struct Spotter::State {
  struct Record {
    int64_t parent = kStart;  // the record of the word end before this one
    double exit = kLogZero;   // the path's score at this exit; -inf for none
    uint32_t model = 0;
  };

  std::shared_ptr<const LoopNetwork> net;
  int64_t frames = 0;
  bool finished = false;
  bool broken = false;  // memory ran out part way through a frame
  bool warned = false;
  // Tokens of the frame before and the frame being made, one a state,
  // behind one slot of -inf (the state before the first).
  std::vector<double> score, next;
  std::vector<int64_t> from, nextFrom;  // kDead for a token of no path
  std::vector<double> comp, logb;
  Ring<Record> ring;  // the records of frames ringBase, ringBase + 1, ...
  int64_t ringBase = 0;
  int64_t frontier = kStart;  // the last decided record (at first the stream's start)
  double frontierExit = 0;
  int64_t pending = kStart;   // the newest exit, which the next frame enters from
  double pendingScore = 0;
  int64_t oldest = kDead;     // the oldest record a token refers to
  std::vector<int64_t> chain;  // scratch: the records decided at once
  // Raw frames: the models' features derived as they arrive, and why the
  // stream can go on no more after a frame no path takes.
  bool raw = false;
  models::FeatureStream stream;
  std::vector<float> derived;
  std::string stopped;

  void reset(std::shared_ptr<const LoopNetwork> network);
  bool run(const float* values, std::size_t count, std::vector<Segment>* decided,
           htk::Error* err);
  bool push_raw(const float* values, std::size_t frames, std::vector<Segment>* decided,
                htk::Error* err);
  bool finish_raw(std::vector<Segment>* decided, htk::Error* err);
  bool end_stream(std::vector<Segment>* decided, htk::Error* err);
  const Record& record(int64_t id) const { return ring[static_cast<std::size_t>(id - ringBase)]; }
  double exit_of(int64_t id) const { return id == frontier ? frontierExit : record(id).exit; }
  bool step(const float* x);
  bool step_chain(double enter);
  bool step_general(double enter);
  void make_exit();
  void decide(std::vector<Segment>* out);
  void force(std::vector<Segment>* out);
  void advance_frontier(int64_t to, std::vector<Segment>* out);
  void drop_paths_through(int64_t r);
  void drop_records_to(int64_t id);
  bool descends_from(int64_t r, int64_t ancestor) const;
  Segment segment_of(int64_t r, int64_t parent) const;
  std::size_t held() const { return ring.size(); }
};

void Spotter::State::reset(std::shared_ptr<const LoopNetwork> network) {
  net = std::move(network);
  const std::size_t n = net->states();
  frames = 0;
  finished = broken = warned = false;
  score.assign(n + 1, kLogZero);
  next.assign(n + 1, kLogZero);
  from.assign(n + 1, kDead);
  nextFrom.assign(n + 1, kDead);
  comp.assign(net->emissions.slots(), 0.0);
  logb.assign(n, 0.0);
  ring.clear();
  ringBase = 0;
  // The first frame's entries come from the stream's start, decided.
  frontier = pending = kStart;
  frontierExit = pendingScore = 0;
  oldest = kDead;
  raw = false;
  stopped.clear();
}

// One frame through states entered only from themselves and the state
// before, every model at once, with no branch a state. True when a token
// is alive after it.
bool Spotter::State::step_chain(double enter) {
  const LoopNetwork& n = *net;
  const std::size_t count = n.states();
  const double* stay = n.stayLog.data();
  const double* advance = n.advanceLog.data();
  const double* entry = n.entryLog.data();
  const double* b = logb.data();
  // The slot before the first state: before[s] is the state before s, and
  // fromBefore[s + 1] the record of s itself.
  const double* before = score.data();
  const double* prev = score.data() + 1;
  const int64_t* fromBefore = from.data();
  double* out = next.data() + 1;
  int64_t* outFrom = nextFrom.data() + 1;
  const int64_t entered = pending;
  int64_t low = kDead;
  for (std::size_t s = 0; s < count; ++s) {
    // From the state before, or, when strictly better, from the state
    // itself: the choice an index, not a branch.
    const double advanced = before[s] + advance[s];
    const double kept = prev[s] + stay[s];
    const std::size_t keeps = kept > advanced;
    double best = std::max(advanced, kept);
    int64_t r = fromBefore[s + keeps];
    const double enters = enter + entry[s];
    const bool comes = enters > best;
    best = std::max(best, enters);
    r = comes ? entered : r;
    best += b[s];
    // Only -inf is not above -inf: a dead token keeps -inf, and no record.
    r = best > kLogZero ? r : kDead;
    out[s] = best;
    outFrom[s] = r;
    low = std::min(low, r);
  }
  oldest = low;
  return low != kDead;
}

// The same through any transitions, state by state.
bool Spotter::State::step_general(double enter) {
  const LoopNetwork& n = *net;
  const std::size_t count = n.states();
  const double* prev = score.data() + 1;
  const int64_t* prevFrom = from.data() + 1;
  int64_t low = kDead;
  for (std::size_t s = 0; s < count; ++s) {
    double best = kLogZero;
    int64_t r = kDead;
    for (std::size_t p = n.predBegin[s]; p < n.predBegin[s + 1]; ++p) {
      const double v = prev[n.pred[p]] + n.predLog[p];
      if (v > best) {
        best = v;
        r = prevFrom[n.pred[p]];
      }
    }
    const double entered = enter + n.entryLog[s];
    if (entered > best) {
      best = entered;
      r = pending;
    }
    best += logb[s];
    const bool alive = best > kLogZero;
    next[s + 1] = alive ? best : kLogZero;
    r = alive ? r : kDead;
    nextFrom[s + 1] = r;
    low = std::min(low, r);
  }
  oldest = low;
  return low != kDead;
}

// The best exit of all models at this frame becomes its record, which the
// next frame's entries come from.
void Spotter::State::make_exit() {
  const LoopNetwork& n = *net;
  double best = kLogZero;
  uint32_t state = kNone;
  for (uint32_t s : n.exitStates) {
    const double v = score[s + 1] + n.exitLog[s];
    if (v > best) {
      best = v;
      state = s;
    }
  }
  Record r;
  if (state != kNone) {
    r.parent = from[state + 1];
    r.exit = best;
    r.model = n.modelOf[state];
  }
  ring.push_back(r);
  pending = state == kNone ? kDead : frames;
  pendingScore = best;
}

bool Spotter::State::step(const float* x) {
  net->emissions.log_b(x, comp.data(), logb.data());
  const bool alive = net->isChain ? step_chain(pendingScore) : step_general(pendingScore);
  if (!alive) return false;
  score.swap(next);
  from.swap(nextFrom);
  make_exit();
  ++frames;
  return true;
}

Segment Spotter::State::segment_of(int64_t r, int64_t parent) const {
  const Record& c = record(r);
  Segment s;
  s.model = c.model;
  s.gesture = net->names[c.model];
  s.rest = c.model == net->rest;
  s.start = parent + 1;
  s.end = r + 1;
  s.logLikelihood = c.exit - exit_of(parent) - net->penalty[c.model];
  s.score = s.logLikelihood / static_cast<double>(s.end - s.start);
  s.decided = frames;
  return s;
}

bool Spotter::State::descends_from(int64_t r, int64_t ancestor) const {
  while (r != kDead && r > ancestor) r = record(r).parent;
  return r == ancestor;
}

// Forgets the records up to id, decided or of no path alive.
void Spotter::State::drop_records_to(int64_t id) {
  while (!ring.empty() && ringBase <= id) {
    ring.pop_front();
    ++ringBase;
  }
}

// Drops every token and the newest exit whose path passes through r.
void Spotter::State::drop_paths_through(int64_t r) {
  int64_t low = kDead;
  for (std::size_t s = 1; s < from.size(); ++s) {
    if (from[s] != kDead && descends_from(from[s], r)) {
      score[s] = kLogZero;
      from[s] = kDead;
    }
    low = std::min(low, from[s]);
  }
  oldest = low;
  if (pending != kDead && descends_from(pending, r)) {
    pending = kDead;
    pendingScore = kLogZero;
  }
}

// Decides every record from the frontier down to to, on to's path, and
// makes to the frontier: the segments go to *out, oldest first, and the
// tokens and the newest exit that do not lead back to to are dropped.
void Spotter::State::advance_frontier(int64_t to, std::vector<Segment>* out) {
  chain.clear();
  for (int64_t r = to; r != frontier; r = record(r).parent) chain.push_back(r);
  int64_t parent = frontier;
  for (std::size_t i = chain.size(); i-- > 0;) {
    out->push_back(segment_of(chain[i], parent));
    parent = chain[i];
  }
  int64_t low = kDead;
  for (std::size_t s = 1; s < from.size(); ++s) {
    if (from[s] != kDead && !descends_from(from[s], to)) {
      score[s] = kLogZero;
      from[s] = kDead;
    }
    low = std::min(low, from[s]);
  }
  oldest = low;
  if (pending != kDead && !descends_from(pending, to)) {
    pending = kDead;
    pendingScore = kLogZero;
  }
  frontierExit = record(to).exit;
  frontier = to;
  drop_records_to(to);
}

// Decides what every path alive passes through: the last record the
// paths of all tokens share, when it is after the frontier.
void Spotter::State::decide(std::vector<Segment>* out) {
  // A token that entered its model at the frontier or before it shares
  // nothing after it with the others.
  if (oldest <= frontier) return;
  int64_t meet = kDead, last = kDead;
  for (std::size_t s = 1; s < from.size(); ++s) {
    int64_t r = from[s];
    if (r == kDead || r == last) continue;
    last = r;
    if (meet == kDead) {
      meet = r;
      continue;
    }
    while (meet != r) {
      if (meet > r) {
        meet = record(meet).parent;
      } else {
        r = record(r).parent;
      }
    }
    if (meet == frontier) return;
  }
  // Every token descends from meet; the newest exit descends from a token.
  advance_frontier(meet, out);
}

// With maxDelay: the word end of maxDelay frames ago, when a path alive
// still passes through it, is decided if the best path at this frame does
// and dropped with every path through it if not. Each frame does so for
// its one record, so no record that old is left undecided: every segment
// is decided at most maxDelay frames after its end, and the records before
// it that no path alive passes through are dropped.
void Spotter::State::force(std::vector<Segment>* out) {
  const int64_t old = frames - *net->maxDelay - 1;  // the record of that word end
  if (old <= frontier || old < ringBase) return;
  if (record(old).exit > kLogZero) {
    std::size_t best = 1;
    for (std::size_t s = 2; s < score.size(); ++s) {
      if (score[s] > score[best]) best = s;
    }
    if (descends_from(from[best], old)) {
      advance_frontier(old, out);
      return;
    }
    drop_paths_through(old);
  }
  drop_records_to(old);
}

Spotter::Spotter() = default;
Spotter::~Spotter() = default;

bool Spotter::load(const std::string& dir, const SpotOptions& options, htk::Error* err) {
  state_.reset();
  models::ModelSet set;
  try {
    if (!models::read_models_folder(dir, &set, err)) return false;
  } catch (const std::bad_alloc&) {
    return htk::fail(err, htk::ErrorCode::kOutOfMemory, dir + ": out of memory");
  }
  if (!open(set, options, err)) {
    if (err != nullptr) err->add_context(dir);
    return false;
  }
  return true;
}

bool Spotter::open(const models::ModelSet& set, const SpotOptions& options, htk::Error* err) {
  state_.reset();
  std::shared_ptr<const LoopNetwork> network;
  try {
    if (!compile_loop(set, options, &network, err)) return false;
  } catch (const std::bad_alloc&) {
    return htk::fail(err, htk::ErrorCode::kOutOfMemory, "out of memory");
  }
  return open(std::move(network), err);
}

namespace {

// The values of raw frames for set: as given, or as many as frames of
// their kind hold with the statics of the models' features.
bool raw_size(const models::ModelSet& set, const models::FeatureTarget& target,
              const RawFrames& raw, std::size_t* size, htk::Error* err) {
  *size = raw.vecSize;
  if (raw.vecSize != 0) return true;
  uint16_t kind = target.kind;
  if (!set.parmKind.empty() && !models::parse_kind_name(set.parmKind, &kind, err)) return false;
  if (set.parmKind.empty() && !target.given) {
    return htk::fail(err, htk::ErrorCode::kInvalid,
                     "the models name no parameter kind: give the raw frames' size");
  }
  htk::FrameLayout features, frames;
  if (!htk::frame_layout(kind, set.vecSize, &features, err)) return false;
  const uint16_t rawKind = models::frame_kind(raw.parmKind);
  frames.statics = features.statics;
  frames.noAbsEnergy = (rawKind & htk::kQualNoAbsEnergy) != 0;
  frames.blocks[0] = (rawKind & htk::kQualDelta) != 0;
  frames.blocks[1] = (rawKind & htk::kQualAccel) != 0;
  frames.blocks[2] = (rawKind & htk::kQualThird) != 0;
  *size = frames.size();
  return true;
}

// How raw frames become the models' features, as a file's would.
bool plan_raw(const models::ModelSet& set, const models::FeatureTarget& target,
              const RawFrames& raw, models::FeaturePipeline* pipeline, htk::Error* err) {
  std::size_t size = 0;
  return raw_size(set, target, raw, &size, err) &&
         models::plan_model_features(models::frame_kind(raw.parmKind), size, target, set,
                                     pipeline, err);
}

// The same, live: but for the mean of a stream that has not ended.
bool plan_live(const models::ModelSet& set, const models::FeatureTarget& target,
               const RawFrames& raw, models::FeaturePipeline* pipeline, htk::Error* err) {
  if (!plan_raw(set, target, raw, pipeline, err)) return false;
  if (!pipeline->subtracts_mean()) return true;
  const uint16_t kind = models::frame_kind(raw.parmKind);
  const uint16_t zero = htk::kQualZeroMean;
  return htk::fail(
      err, htk::ErrorCode::kInvalid,
      "the models take features of kind " + htk::kind_name(pipeline->kind()) +
          ", whose _Z subtracts each recording's mean from its statics, and a live stream has "
          "no mean before it ends: push frames whose statics are zero mean already (kind " +
          htk::kind_name(static_cast<uint16_t>(kind | zero)) +
          "), or the models' features themselves, or train the models without _Z (gestkit "
          "train --target " + htk::kind_name(static_cast<uint16_t>(pipeline->kind() & ~zero)) +
          "); gestkit spot reads a whole recording twice and spots it with _Z");
}

}  // namespace

bool Spotter::load(const std::string& dir, const SpotOptions& options, const RawFrames& raw,
                   htk::Error* err) {
  state_.reset();
  models::ModelSet set;
  models::FeatureTarget target;
  try {
    if (!models::read_models_folder(dir, &set, err) ||
        !models::read_models_target(dir, set, &target, err)) {
      return false;
    }
  } catch (const std::bad_alloc&) {
    return htk::fail(err, htk::ErrorCode::kOutOfMemory, dir + ": out of memory");
  }
  if (!open(set, target, options, raw, err)) {
    if (err != nullptr) err->add_context(dir);
    return false;
  }
  return true;
}

bool Spotter::open(const models::ModelSet& set, const models::FeatureTarget& target,
                   const SpotOptions& options, const RawFrames& raw, htk::Error* err) {
  state_.reset();
  models::FeaturePipeline pipeline;
  try {
    if (!plan_live(set, target, raw, &pipeline, err) || !open(set, options, err)) return false;
    if (!state_->stream.open(pipeline, err)) {
      state_.reset();
      return false;
    }
  } catch (const std::bad_alloc&) {
    state_.reset();
    return htk::fail(err, htk::ErrorCode::kOutOfMemory, "out of memory");
  }
  state_->raw = true;
  return true;
}

bool spot_recording(const models::ModelSet& set, const models::FeatureTarget& target,
                    const SpotOptions& options, const RawFrames& raw, const float* values,
                    std::size_t count, std::vector<Segment>* segments, htk::Error* err) {
  models::FeaturePipeline pipeline;
  Spotter spotter;
  std::vector<float> features;
  try {
    if (!plan_raw(set, target, raw, &pipeline, err)) return false;
    const std::size_t vec = pipeline.source_size();
    if (count % vec != 0) {
      return htk::fail(err, htk::ErrorCode::kInvalid,
                       std::to_string(count) + " values are not a whole number of frames of " +
                           std::to_string(vec));
    }
    models::StaticMean mean(pipeline);
    mean.add(values, count / vec);
    models::FeatureStream stream;
    if (!stream.open(pipeline, err, &mean) ||
        !stream.push(values, count / vec, &features, err) || !stream.finish(&features, err) ||
        !spotter.open(set, options, err)) {
      return false;
    }
  } catch (const std::bad_alloc&) {
    return htk::fail(err, htk::ErrorCode::kOutOfMemory, "out of memory");
  }
  // Decided as a spotter of raw frames decides them: when the frame that
  // completes the features of the deciding frame is pushed, or at the end.
  const std::size_t first = segments->size();
  if (!spotter.push(features.data(), features.size(), segments, err) ||
      !spotter.finish(segments, err)) {
    return false;
  }
  const int64_t lookahead = static_cast<int64_t>(pipeline.lookahead());
  for (std::size_t k = first; k < segments->size(); ++k) {
    Segment& s = (*segments)[k];
    s.decided = std::min(s.decided + lookahead, spotter.frames());
  }
  return true;
}

bool Spotter::open(std::shared_ptr<const LoopNetwork> network, htk::Error* err) {
  if (!network) {
    state_.reset();
    return htk::fail(err, htk::ErrorCode::kInvalid, "no network to spot with");
  }
  try {
    // A spotter opened again keeps its memory for the new stream.
    if (!state_) state_ = std::make_unique<State>();
    state_->reset(std::move(network));
  } catch (const std::bad_alloc&) {
    state_.reset();
    return htk::fail(err, htk::ErrorCode::kOutOfMemory, "out of memory");
  }
  return true;
}

namespace {

// The first value of values that is not finite, as check_finite names it.
bool all_finite(const float* values, std::size_t count, std::size_t vecSize, int64_t firstFrame,
                htk::Error* err) {
  bool finite = true;
  for (std::size_t i = 0; i < count; ++i) finite = finite && std::isfinite(values[i]);
  if (finite) return true;
  for (std::size_t i = 0; i < count; ++i) {
    if (std::isfinite(values[i])) continue;
    return htk::fail(err, htk::ErrorCode::kInvalid,
                     "frame " + std::to_string(firstFrame + static_cast<int64_t>(i / vecSize)) +
                         ", value " + std::to_string(i % vecSize) +
                         (std::isnan(values[i]) ? " is not a number (NaN)" : " is infinite"));
  }
  return true;
}

}  // namespace

// Passes count values of the models' features, checked, through the
// decoder a frame at a time, deciding what each frame decides.
bool Spotter::State::run(const float* values, std::size_t count, std::vector<Segment>* decided,
                         htk::Error* err) {
  const std::size_t vec = net->emissions.vec_size();
  const std::size_t frameCount = vec == 0 ? 0 : count / vec;
  try {
    for (std::size_t f = 0; f < frameCount; ++f) {
      if (!step(values + f * vec)) {
        return htk::fail(err, htk::ErrorCode::kInvalid,
                         "frame " + std::to_string(frames) +
                             ": no path through the models takes it");
      }
      decide(decided);
      if (net->maxDelay) {
        force(decided);
        decide(decided);
      }
    }
  } catch (const std::bad_alloc&) {
    broken = true;
    return htk::fail(err, htk::ErrorCode::kOutOfMemory, "out of memory");
  }
  return true;
}

bool Spotter::push(const float* values, std::size_t count, std::vector<Segment>* decided,
                   htk::Error* err, std::string* warning) {
  if (!state_) return htk::fail(err, htk::ErrorCode::kInvalid, "push before the models are open");
  State& s = *state_;
  if (s.finished) return htk::fail(err, htk::ErrorCode::kInvalid, "push after finish");
  if (s.broken) {
    return htk::fail(err, htk::ErrorCode::kOutOfMemory, "the spotter ran out of memory earlier");
  }
  if (!s.stopped.empty()) return htk::fail(err, htk::ErrorCode::kInvalid, s.stopped);
  const std::size_t vec = s.raw ? s.stream.source_size() : s.net->emissions.vec_size();
  if (vec == 0 ? count != 0 : count % vec != 0) {
    return htk::fail(err, htk::ErrorCode::kInvalid,
                     std::to_string(count) + " values are not a whole number of frames of " +
                         std::to_string(vec));
  }
  if (!s.raw) {
    if (!all_finite(values, count, vec, s.frames, err) || !s.run(values, count, decided, err)) {
      return false;
    }
  } else if (!s.push_raw(values, count / vec, decided, err)) {
    return false;
  }
  if (!s.warned && s.held() > kHeldWarning) {
    s.warned = true;
    if (warning != nullptr) {
      *warning = "the spotter holds the word ends of the " + std::to_string(s.held()) +
                 " frames since its last decision, at frame " + std::to_string(s.frames - 1) +
                 ": no decision could be made for a long time, and its memory grows; "
                 "max_delay bounds it";
    }
  }
  return true;
}

// Derives the features of frames raw frames, as far as they are complete,
// and passes them through the decoder. A segment is decided when the raw
// frame that completes the features of its deciding frame is pushed.
bool Spotter::State::push_raw(const float* values, std::size_t count,
                              std::vector<Segment>* decided, htk::Error* err) {
  derived.clear();
  const std::size_t first = decided->size();
  try {
    if (!stream.push(values, count, &derived, err)) return false;
  } catch (const std::bad_alloc&) {
    broken = true;
    return htk::fail(err, htk::ErrorCode::kOutOfMemory, "out of memory");
  }
  htk::Error why;
  const bool ran = run(derived.data(), derived.size(), decided, &why);
  const int64_t lookahead = static_cast<int64_t>(stream.lookahead());
  for (std::size_t k = first; k < decided->size(); ++k) (*decided)[k].decided += lookahead;
  if (ran) return true;
  if (!broken) stopped = "the stream cannot go on: " + why.message;
  if (err != nullptr) *err = std::move(why);
  return false;
}

bool Spotter::finish(std::vector<Segment>* decided, htk::Error* err) {
  if (!state_) return htk::fail(err, htk::ErrorCode::kInvalid, "finish before the models are open");
  State& s = *state_;
  if (s.finished) return htk::fail(err, htk::ErrorCode::kInvalid, "finish after finish");
  if (s.broken) {
    return htk::fail(err, htk::ErrorCode::kOutOfMemory, "the spotter ran out of memory earlier");
  }
  if (!s.stopped.empty()) {
    s.finished = true;
    return htk::fail(err, htk::ErrorCode::kInvalid, s.stopped);
  }
  s.finished = true;
  return s.raw ? s.finish_raw(decided, err) : s.end_stream(decided, err);
}

// The end of the decoder's stream: the best path's segments after the
// frontier.
bool Spotter::State::end_stream(std::vector<Segment>* decided, htk::Error* err) {
  if (frames == 0) return htk::fail(err, htk::ErrorCode::kInvalid, "the stream holds no frame");
  if (pending == kDead) {
    return htk::fail(err, htk::ErrorCode::kInvalid,
                     "no path through the loop of models ends with the stream's " +
                         std::to_string(frames) + " frames");
  }
  try {
    advance_frontier(pending, decided);
  } catch (const std::bad_alloc&) {
    broken = true;
    return htk::fail(err, htk::ErrorCode::kOutOfMemory, "out of memory");
  }
  ring.release();
  return true;
}

// The end of a stream of raw frames: the features of its last frames, on
// the decoder, then the end of the decoder's stream. What they decide is
// decided when the stream ends.
bool Spotter::State::finish_raw(std::vector<Segment>* decided, htk::Error* err) {
  derived.clear();
  const std::size_t first = decided->size();
  try {
    if (!stream.finish(&derived, err)) return false;
  } catch (const std::bad_alloc&) {
    broken = true;
    return htk::fail(err, htk::ErrorCode::kOutOfMemory, "out of memory");
  }
  if (!run(derived.data(), derived.size(), decided, err) || !end_stream(decided, err)) {
    return false;
  }
  for (std::size_t k = first; k < decided->size(); ++k) (*decided)[k].decided = frames;
  return true;
}

int64_t Spotter::frames() const {
  if (!state_) return 0;
  return state_->raw ? static_cast<int64_t>(state_->stream.taken()) : state_->frames;
}
std::size_t Spotter::vec_size() const {
  if (!state_) return 0;
  return state_->raw ? state_->stream.source_size() : state_->net->emissions.vec_size();
}
std::size_t Spotter::lookahead() const {
  return state_ && state_->raw ? state_->stream.lookahead() : 0;
}
std::size_t Spotter::held() const { return state_ ? state_->held() : 0; }
const LoopNetwork* Spotter::network() const { return state_ ? state_->net.get() : nullptr; }

}  // namespace spot
