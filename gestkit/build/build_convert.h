// gestkit build, second step: every example of the tree converted in
// process by the converter's own code, several at once, into the files
// gestconv would write, or kept when the state says it is up to date.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "converter/gestconv.h"
#include "gestkit/build/build.h"
#include "gestkit/build/build_examples.h"
#include "gestkit/build/build_lists.h"
#include "gestkit/build/build_out.h"
#include "gestkit/build/build_reporter.h"
#include "gestkit/build/build_scan.h"
#include "gestkit/state/build_state.h"
#include "htk/error.h"
#include "htk/mutex.h"
#include "htk/unique_file.h"

namespace gestkit {

// The conversions of one build. Serves the thread that runs the build; the
// worker threads it starts fill results, an example each.
class Conversions {
 public:
  // prior: what the builds before left (its examples sorted by recording).
  // lookUpOutputs: look up each output's name; else only those in present
  // (sorted: OUT's names, listed once) can stand. journal gets the record
  // of each example converted or failed as it is done; marker says
  // "writing" before the first conversion.
  Conversions(const BuildOptions& options, const Tree& tree, const BuildState& prior,
              bool lookUpOutputs, std::vector<std::string> present, Journal* journal,
              ListsMarker* marker);
  Conversions(const Conversions&) = delete;
  Conversions& operator=(const Conversions&) = delete;

  // Converts (or keeps) the examples on jobs threads, printing each one's
  // lines in order as the examples before it are done. Stops taking
  // examples at a stop signal (htk/signals.h) and at a fault of OUT as a
  // whole; a thread that runs out of memory hands its example to another
  // (the calling thread last). *threadProblem says why fewer threads than
  // jobs ran. False when it cannot start at all, with the reason in *err.
  bool run(unsigned jobs, Reporter* reporter, std::string* threadProblem, htk::Error* err);

  // True when a fault of OUT as a whole stopped the conversions.
  bool out_failed() const { return outFailed_; }

  // An example's result; results of examples in tree order.
  std::vector<ExampleResult> results;

 private:
  bool take(std::size_t* i) HTK_EXCLUDES(mutex_);
  void wake_main();
  bool work_one(const gestconv::ReadBuffer* buffer, bool lastResort) HTK_EXCLUDES(mutex_);
  void process(std::size_t i, const gestconv::ReadBuffer* buffer);
  void convert(const Example& ex, const FileStamp& ext, const FileStamp& lab,
               const gestconv::ReadBuffer* buffer, ExampleResult* result);
  void fail(const Example& ex, const std::string& reason, ExampleResult* result);
  void keep_old(const std::string& line, ExampleResult* result) HTK_EXCLUDES(mutex_);
  std::string own_output_fault(const gestconv::ConversionResult& r) const;
  bool takes_files() const;
  FileStamp output_stamp(const std::string& name) const;
  // Where the workers wait until all are started.
  struct StartGate {
    std::mutex mutex;
    std::condition_variable opened;
    std::size_t allowed = 0;  // the workers that go, the others end at once
    bool open = false;
  };
  void start_workers(unsigned jobs, StartGate* start, std::vector<std::thread>* workers,
                     std::string* threadProblem);
  bool wait_round(Reporter* reporter, bool alone, bool* stopSeen) HTK_EXCLUDES(mutex_);
  void print_ready(Reporter* reporter) HTK_EXCLUDES(mutex_);

  const BuildOptions& options_;
  const Tree& tree_;
  const BuildState& prior_;
  const bool lookUpOutputs_;
  const std::vector<std::string> present_;  // sorted; names in OUT when not looked up
  long nameMax_ = 255;                      // the longest file name OUT takes
  Journal* journal_ HTK_PT_GUARDED_BY(mutex_);
  ListsMarker* marker_;
  std::atomic<std::size_t> live_{0};        // workers at work
  std::atomic<bool> outFailed_{false};
  htk::Mutex mutex_;
  std::size_t next_ HTK_GUARDED_BY(mutex_) = 0;
  bool stop_ HTK_GUARDED_BY(mutex_) = false;
  std::size_t inFlight_ HTK_GUARDED_BY(mutex_) = 0;
  // Examples a worker gave up for memory, within capacity reserved for all.
  std::vector<std::size_t> retry_ HTK_GUARDED_BY(mutex_);
  htk::UniqueFd wake_;  // an eventfd the main thread waits on
  // One byte an example, not std::vector<bool>: the workers set the flags
  // of neighbouring examples at once, and bits packed into one word would
  // be written by several threads together.
  std::vector<char> done_ HTK_GUARDED_BY(mutex_);
  std::size_t finished_ HTK_GUARDED_BY(mutex_) = 0;
  std::size_t printed_ HTK_GUARDED_BY(mutex_) = 0;
};

}  // namespace gestkit
