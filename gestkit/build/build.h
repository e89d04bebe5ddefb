// gestkit build: a recordings tree to an HTK training set.
#pragma once

#include <cstdio>
#include <string>

#include "gestkit/common/exit_status.h"

namespace gestkit {

// gestkit build [--jobs N] [--force] [--names example|gesture-example]
//               [--strict] [--keep-suspect] [--rate-tolerance F]
//               [--length-tolerance F] [--from-pairs] [--no-wait] [--quiet]
//               RECORDINGS OUT
struct BuildOptions {
  enum class Names { kExample, kGestureExample };
  unsigned jobs = 0;  // examples converted at once; 0: the number of CPUs
  bool force = false;
  Names names = Names::kExample;
  bool strict = false;
  bool keepSuspect = false;    // keep data whose line layout says frames are shifted
  double rateTolerance = 2;    // frames a second within median / F to median x F
  double lengthTolerance = 3;  // frames within the gesture's median / F to median x F
  bool noWait = false;         // fail at once when another build holds OUT
  bool fromPairs = false;      // RECORDINGS is a folder of HTK pairs (build_pairs.h)
  bool quiet = false;
  std::string recordings;
  std::string out;
};

// Runs gestkit build: every example of the tree converted in process by the
// converter's own code, on options.jobs threads, into OUT beside what build
// remembers of each in OUT/.gestkit (gestkit/state/build_state.h); then
// labfiles, labels.mlf, train.scp and gestures, each written only when it
// changes. An example whose inputs, gesture and name are as the state
// recorded, and whose outputs are as build left them, is up to date, with
// the warnings it had. Messages go to err in the order of the examples, with
// the progress line on a terminal; the summary line to out.
//
// Nothing good is lost: an example's old outputs go only when its input is
// bad, once the new lists leave it out; an output that cannot stand for a
// reason of its own (a folder or FIFO under its name, a name too long, a
// file that may not be made or replaced: EACCES, EPERM) fails its example
// alone; a fault of OUT as a whole (no space, no inodes,
// read-only) keeps the old pair and ends the build; memory that runs out
// in a thread hands its work to another. OUT/.gestkit/lists says "writing"
// from before the first output of the set changes until the lists and the
// state are written. The outputs reach the disk before the lists and the
// state name them. A stop signal (htk/signals.h; this runs inside a
// StopDeferral from its first conversion) stops it after the examples in
// hand, with the lists and the state written for what is done; the process
// then ends by that signal when this returns. One build holds OUT at a
// time.
//
// Returns kExitOk when every example is in the set; kExitFound when some
// failed, or warned with options.strict; kExitTrouble for a usage error, a
// collision, an unreadable RECORDINGS, an OUT that takes no file, is held
// with options.noWait, or is refused against RECORDINGS, or output that
// cannot be written.
//
// With options.fromPairs, RECORDINGS is a folder of HTK pairs, listed where
// they are: run_pairs_build (build_pairs.h).
int run_build(const BuildOptions& options, std::FILE* out, std::FILE* err);

}  // namespace gestkit
