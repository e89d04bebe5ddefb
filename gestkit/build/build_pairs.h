// gestkit build of a folder of HTK pairs: NAME.ext and NAME.lab side by
// side with one label each, as framekeep, gestconv or another tool wrote
// them. They are checked and listed where they are, nothing converted or
// copied: OUT gets labfiles, labels.mlf, train.scp and gestures naming them
// (by their paths from OUT), and the state that check and report read.
#pragma once

#include <cstdio>
#include <string>

#include "gestkit/build/build.h"

namespace gestkit {

// Runs gestkit build on the folder of pairs options.recordings into
// options.out. Each pair is checked as gestkit check checks a parameter and
// a label file: the parameter file's header against its size, a kind of
// floats (compressed ones as HTK reads them) whose qualifiers fit its
// vector size, no _K checksum, frames, a positive sampPeriod, and the kind
// and vector size of most of the set; the label file one line "START
// END LABEL" whose label can name a gesture. A pair that fails is left out
// with one line "gestkit: PATH: REASON" naming the file; a label file
// without its parameter file, a sub-folder or another file is a warning.
// Then the checks against the set, as for a recordings tree: frame rates,
// lengths, copies and label conflicts (by the parameter files' bytes), and
// --strict. The lists name the files by their path from OUT (through ".."
// where needed), labels.mlf holds a "*/NAME.lab" entry of the label file's
// line for each; OUT/.gestkit/state records each pair (its recording
// NAME.ext, no output of build's), and an earlier build's outputs in OUT
// that its state says it wrote are removed once the lists no longer name
// them. OUT is held as for any build; the lists and the state appear whole.
//
// Exit statuses as run_build's: kExitOk every pair listed; kExitFound some
// left out, or warnings with --strict; kExitTrouble for a usage error, an
// unreadable folder, an OUT refused or held, or lists that cannot be
// written.
int run_pairs_build(const BuildOptions& options, std::FILE* out, std::FILE* err);

}  // namespace gestkit
