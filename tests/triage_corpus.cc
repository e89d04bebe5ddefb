#include "triage_corpus.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "gestkit_models_support.h"
#include "models_synthetic.h"
#include "test_support.h"

namespace testing_support {
namespace {

// The example of gesture g with index i, as make_set names it.
std::string example_name(std::size_t g, std::size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "%s_%03zu", synthetic::gesture_name(g).c_str(), i);
  return name;
}

void move_recording(const std::string& dir, const std::string& from, const std::string& to,
                    const std::string& name) {
  for (const std::string& f : {name, "time_" + name}) {
    std::filesystem::rename(dir + "/" + from + "/" + f, dir + "/" + to + "/" + f);
  }
}

// The first rows of a recording, with a time file of the same frame rate.
void cut_short(const std::string& dir, const std::string& recording, std::size_t rows) {
  const std::string text = read_file(dir + "/" + recording);
  std::size_t end = 0;
  for (std::size_t r = 0; r < rows; ++r) end = text.find('\n', end) + 1;
  write_file(dir + "/" + recording, text.substr(0, end));
  const std::size_t slash = recording.rfind('/');
  write_file(dir + "/" + recording.substr(0, slash) + "/time_" + recording.substr(slash + 1),
             std::to_string(rows * 100000) + "\n");
}

// Drops the first value of the recording's tenth line.
void drop_value(const std::string& dir, const std::string& recording) {
  std::string text = read_file(dir + "/" + recording);
  std::size_t line = 0;
  for (int r = 0; r < 9; ++r) line = text.find('\n', line) + 1;
  text.erase(line, text.find(' ', line) + 1 - line);
  write_file(dir + "/" + recording, text);
}

}  // namespace

std::set<std::string> TriageCorpus::touched() const {
  std::set<std::string> all(misfiled.begin(), misfiled.end());
  all.insert(cutShort.begin(), cutShort.end());
  all.insert(missingValue.begin(), missingValue.end());
  if (!original.empty()) all.insert(original);
  if (!copy.empty()) all.insert(copy);
  return all;
}

TriageOptions::TriageOptions() {
  if (const char* likenessWanted = std::getenv("TRIAGE_LIKENESS")) {
    likeness = std::strtod(likenessWanted, nullptr);
  }
}

TriageCorpus make_triage_corpus(const std::string& dir, const TriageOptions& options) {
  const std::size_t gestures = options.gestures, perGesture = options.perGesture;
  synthetic::Options o;
  o.gestures = gestures;
  o.examplesPerGesture = perGesture;
  o.minFrames = 40;
  o.maxFrames = 80;
  o.likeness = options.likeness;
  o.seed = options.seed;
  models::TrainingSet set = synthetic::make_set(o);
  TriageCorpus c;
  c.dir = dir;
  for (const std::string& g : set.gestures) c.gestures.push_back(g);
  // The last gesture keeps 5 examples.
  if (options.fewGesture) c.fewGesture = set.gestures.back();
  std::vector<models::Example> kept;
  for (models::Example& e : set.examples) {
    if (e.gesture != c.fewGesture || e.name < example_name(gestures - 1, 5)) {
      kept.push_back(std::move(e));
    }
  }
  set.examples = std::move(kept);
  write_recordings(set, dir);
  c.recordings = set.examples.size();
  // Each mistake on its own examples, never on the few gesture: misfiled ones from index 1 up, cut
  // short from 6, missing a value from 10, the copy of index 3 of
  // gesture 2 into gesture 4's folder.
  const std::size_t ordinary = gestures - 1;
  for (std::size_t k = 0; k < options.misfiled; ++k) {
    const std::size_t from = k % ordinary, to = (from + 1 + k % (ordinary - 1)) % ordinary;
    const std::string name = example_name(from, 1 + k / ordinary);
    move_recording(dir, set.gestures[from], set.gestures[to], name);
    c.misfiled.push_back(set.gestures[to] + "/" + name);
  }
  for (std::size_t k = 0; k < options.cutShort; ++k) {
    const std::size_t g = (3 * k + 1) % ordinary;
    c.cutShort.push_back(set.gestures[g] + "/" + example_name(g, 6 + k / ordinary));
    cut_short(dir, c.cutShort.back(), 10);
  }
  for (std::size_t k = 0; k < options.missingValue; ++k) {
    const std::size_t g = (5 * k + 2) % ordinary;
    c.missingValue.push_back(set.gestures[g] + "/" + example_name(g, 10 + k / ordinary));
    drop_value(dir, c.missingValue.back());
  }
  if (!options.storedTwice) return c;
  c.original = set.gestures[2] + "/" + example_name(2, 3);
  c.copy = set.gestures[4] + "/" + example_name(4, perGesture);
  std::filesystem::copy_file(dir + "/" + c.original, dir + "/" + c.copy);
  std::filesystem::copy_file(dir + "/" + set.gestures[2] + "/time_" + example_name(2, 3),
                             dir + "/" + set.gestures[4] + "/time_" + example_name(4, perGesture));
  ++c.recordings;
  return c;
}

}  // namespace testing_support
