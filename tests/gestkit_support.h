// Helpers of gestkit's tests: a small training set made by the suite's own
// programs, as gestkit build lays one out (gestconv examples of "wave" and
// "point", a "lineup" and an "other" example from framekeep_replay,
// labfiles, labels.mlf from collate, train.scp and gestures), and the
// output of a verb run in process.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace testing_support {

// One example of the set and what it holds, worked out by hand.
struct SetExample {
  const char* name;     // without suffix
  const char* gesture;
  int frames;
  int sampPeriod;
  const char* labelLine;  // the label file's text
};

// w1 (wave, 25 frames, duration 10000000), w2 (wave, 30 frames, 12345678),
// p1 (point, 27 frames, 9000001), 0_00001_000001 (lineup, 21 frames) and
// 1_00001_000002 (other, 22 frames), in labfiles order. Every frame has 16
// values. gestconv row r (from 0) of example e (0, 1, 2) holds
// 1000 * e + 18 * r + k + 1 at position k; framekeep frame j (from 1, 43
// in all) holds 0.25 * j + k.
extern const std::vector<SetExample> kSetExamples;

// Makes the set in dir (which must exist) by running gestconv,
// framekeep_replay and collate there; fails the test on trouble.
void make_training_set(const std::string& dir);

// A fresh temporary folder holding the set, in its folder "set".
class TrainingSetTest : public TempDirTest {
 protected:
  void SetUp() override;
  std::string in_set(const std::string& name) const { return set_ + "/" + name; }
  std::string set_;
};

// Runs collate in dir again, after a label file changed.
void recollate(const std::string& dir);

// What a verb wrote to its two streams, and its exit status.
struct Captured {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs verb with two in-memory streams as its output and error streams.
Captured run_captured(const std::function<int(std::FILE* out, std::FILE* err)>& verb);

// Runs fn in a child process (fork), so that a call that would wait
// forever fails the test instead of stalling it. Returns fn's result as
// the child's exit status (0 to 255), or -1 when it did not end within
// timeoutMs (it is killed then).
int run_in_child(const std::function<int()>& fn, int timeoutMs = 10000);

// A FIFO at path, which nothing ever writes; fails the test when it
// cannot be made.
void make_fifo(const std::string& path);

}  // namespace testing_support
