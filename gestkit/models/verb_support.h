// What the three model verbs (train, recognize, evaluate) share: a progress
// line that worker threads may update, a failure's reasons printed a line
// each, and the MODELS folder written with the stop signals held off.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "htk/error.h"
#include "htk/mutex.h"
#include "models/hmm.h"
#include "models/models_folder.h"
#include "models/parallel.h"

namespace gestkit {

// One progress line on standard error, "PHASE 12/50 UNIT, 3 s left", shown
// only when asked (on a terminal, without --quiet), redrawn at most ten
// times a second. Any thread may call update(); only the caller of clear()
// and of the constructor owns the line. Not copyable.
class ProgressLine {
 public:
  ProgressLine(std::FILE* err, bool show) : err_(err), show_(show) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { clear(); }

  // A models::Progress that shows "phase done/total unit".
  models::Progress reporter(const std::string& phase, const std::string& unit);
  void update(const std::string& phase, const std::string& unit, std::size_t done,
              std::size_t total);
  // Removes the line, before other output to the same terminal.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* err_;
  const bool show_;
  // Workers report progress from their threads; the line is one.
  htk::Mutex mutex_;
  std::string phase_ HTK_GUARDED_BY(mutex_);
  std::size_t shownDone_ HTK_GUARDED_BY(mutex_) = 0;
  Clock::time_point phaseStart_ HTK_GUARDED_BY(mutex_);
  Clock::time_point lastDrawn_ HTK_GUARDED_BY(mutex_);
  bool drawn_ HTK_GUARDED_BY(mutex_) = false;
};

// True when progress goes to err: a terminal, and not quiet.
bool shows_progress(std::FILE* err, bool quiet);

// Prints each of the failure's reasons (its message, then each of its
// list) as a line "gestkit: PREFIX: REASON" to err, or "gestkit: REASON"
// when prefix is empty.
void print_reasons(std::FILE* err, const std::string& prefix, const htk::Error& failure);

// Writes files as the folder dir (models::write_folder) inside a
// StopDeferral (htk/signals.h): a stop signal that comes meanwhile stops
// the writing before the folder is put in place, so the earlier folder
// stays whole and the new one is removed, and ends the process when the
// writing returns. A signal the process ignores changes nothing. False
// with the reason in *err when the folder is not written.
bool write_models_folder(const std::string& dir, const std::vector<models::NamedText>& files,
                         htk::Error* err);

// The exit status of a verb that wrote REC.mlf (committed, else why it
// could not, printed on err) and its report on out: the standard output is
// flushed and a failure of it said on err, after REC.mlf was put in place
// (a reader such as head may have gone long before the end, and the file
// asked for is written all the same); kExitTrouble for either failure,
// otherwise status.
int status_after_outputs(bool committed, const htk::Error& why, int status, std::FILE* out,
                         std::FILE* err);

// The name of a file's entry in a master label file of results ("*/NAME.rec"):
// its name without folders and without its last suffix ("a/b.ext" gives "b").
std::string rec_entry_name(const std::string& file);

// What recognize and spot check before they write REC.mlf (output) with the
// models of the folder models: false, with the line "gestkit: VERB: ..." on
// err, when output would replace one of the files the run reads (read) or
// a model's name cannot stand as one word of a label line; otherwise true,
// with a warning for each file (named as shown) whose entry pattern an
// earlier one holds already, as HResults reads only the first entry of a
// pattern.
bool check_rec_output(const char* verb, const std::string& output, const std::string& models,
                      const models::ModelSet& set, const std::vector<std::string>& read,
                      const std::vector<std::string>& shown, std::FILE* err);

}  // namespace gestkit
