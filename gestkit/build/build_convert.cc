#include "gestkit/build/build_convert.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

#include "gestkit/build/build_prior.h"
#include "gestkit/common/strings.h"
#include "htk/file_names.h"
#include "htk/htk_format.h"
#include "htk/signals.h"
#include "htk/whole_file.h"

namespace gestkit {
namespace {

// How often the thread that runs the build looks at the progress when
// nothing wakes it.
constexpr int kProgressEveryMs = 50;

bool up_to_date(const ExampleRecord& prior, const ExampleRecord& now, const FileStamp& ext,
                const FileStamp& lab) {
  return prior.verdict != Verdict::kFailed && prior.gesture == now.gesture &&
         prior.outName == now.outName && prior.data == now.data && prior.time == now.time &&
         ext.present && lab.present && prior.ext == ext && prior.lab == lab;
}

bool input_fault(gestconv::Stage stage) {
  return stage == gestconv::Stage::kOpenData || stage == gestconv::Stage::kOpenTime ||
         stage == gestconv::Stage::kReadTime || stage == gestconv::Stage::kReadRows;
}

}  // namespace

Conversions::Conversions(const BuildOptions& options, const Tree& tree, const BuildState& prior,
                         bool lookUpOutputs, std::vector<std::string> present, Journal* journal,
                         ListsMarker* marker)
    : results(tree.examples.size()), options_(options), tree_(tree), prior_(prior),
      lookUpOutputs_(lookUpOutputs), present_(std::move(present)), journal_(journal),
      marker_(marker) {
  const long nameMax = ::pathconf(options.out.c_str(), _PC_NAME_MAX);
  if (nameMax > 0) nameMax_ = nameMax;
  htk::MutexLock lock(&mutex_);
  retry_.reserve(results.size());
  done_.assign(results.size(), 0);
}

FileStamp Conversions::output_stamp(const std::string& name) const {
  if (!lookUpOutputs_ && !std::binary_search(present_.begin(), present_.end(), name)) {
    return FileStamp();
  }
  return stamp_path(join_path(options_.out, name));
}

void Conversions::fail(const Example& ex, const std::string& reason, ExampleResult* result) {
  result->outcome = Outcome::kFailed;
  result->removeOutputs = true;
  result->record.verdict = Verdict::kFailed;
  result->record.notes = {reason};
  result->record.ext = result->record.lab = FileStamp();
  result->lines.push_back("gestkit: " + ex.dataPath + ": " + reason);
}

// OUT as a whole could not take the new outputs: the old ones stay as the
// state knew them, in the set if they were, and the build stops.
void Conversions::keep_old(const std::string& line, ExampleResult* result) {
  result->outcome = Outcome::kKeptOld;
  result->lines.push_back(line);
  outFailed_ = true;
  htk::MutexLock lock(&mutex_);
  stop_ = true;
}

// Why the output r failed at cannot stand in OUT for a reason of its own,
// which no other example shares, as the converter's code and errno say: a
// folder, a FIFO, a device or a socket under its name (kNotRegular), a name
// longer than OUT's file system takes (ENAMETOOLONG), or a file that may
// not be made or replaced (EACCES, EPERM: its mode, an immutable file, a
// folder whose sticky bit keeps another's file) while OUT takes other new
// files. "" for any other fault: then OUT as a whole failed (no space, no
// inodes, a read-only file system, a failing disk, a folder that no longer
// takes a file).
std::string Conversions::own_output_fault(const gestconv::ConversionResult& r) const {
  const std::string& path = r.error.path;
  if (r.code == htk::ErrorCode::kNotRegular) {
    return path + ": " + (r.errnum == EISDIR ? "is a folder" : r.error.what) +
           ", which its output cannot replace";
  }
  if (r.code != htk::ErrorCode::kSystem) return "";
  if (r.errnum == ENAMETOOLONG) {
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name.size() > static_cast<std::size_t>(nameMax_)) {
      return "the output name " + name + " is longer than the " + std::to_string(nameMax_) +
             " bytes a file name may have in " + options_.out;
    }
  }
  if (r.errnum == ENAMETOOLONG || ((r.errnum == EACCES || r.errnum == EPERM) && takes_files())) {
    return path + ": " + r.error.what;
  }
  return "";
}

// Whether OUT still takes a new file: one made beside the lists, and
// dropped.
bool Conversions::takes_files() const {
  htk::TempOutput probe;
  return probe.create(join_path(options_.out, htk::kLabelListName), nullptr);
}

void Conversions::convert(const Example& ex, const FileStamp& ext, const FileStamp& lab,
                          const gestconv::ReadBuffer* buffer, ExampleResult* result) {
  htk::Error why;
  if (!marker_->begin(&why)) {
    return keep_old("gestkit: " + why.message + "; nothing of the set was changed", result);
  }
  const std::string stem = join_path(options_.out, ex.outName);
  gestconv::ConversionResult r;
  gestconv::ConversionPaths paths{ex.dataPath, ex.timePath, stem + htk::kLabelSuffix,
                                  stem + htk::kParamSuffix};
  paths.outputsKnownAbsent = !ext.present && !lab.present;
  // Outputs whose bytes come out the same stay as they are: converting
  // again what has not changed (--force, a touched recording) costs a read
  // and a compare, not a replace.
  paths.keepIdentical = !paths.outputsKnownAbsent;
  if (!gestconv::convert_example(ex.gesture, paths, &r, *buffer)) {
    const std::string at = r.error.path != ex.dataPath ? r.error.path + ": " : "";
    if (input_fault(r.stage)) return fail(ex, at + r.error.what, result);
    if (r.stage == gestconv::Stage::kSameFile) {
      fail(ex, at + r.error.what, result);
      result->removeOutputs = false;  // they are the recording's own files
      return;
    }
    const std::string own = own_output_fault(r);
    if (!own.empty()) return fail(ex, own, result);
    return keep_old("gestkit: " + ex.dataPath + ": " + at + r.error.what +
                        "; its earlier outputs stay",
                    result);
  }
  result->wrote[0] = !r.kept[0];
  result->wrote[1] = !r.kept[1];
  ExampleRecord& rec = result->record;
  rec.duration = r.duration;
  rec.frames = r.frameCount;
  rec.hasHash = true;
  rec.dataHash = r.dataHash;
  rec.ext = stamp_path(stem + htk::kParamSuffix);
  rec.lab = stamp_path(stem + htk::kLabelSuffix);
  if (r.badPeriod) {
    return fail(ex, ex.timePath + ": sampPeriod would be " + std::to_string(r.sampPeriod) +
                        ": the duration, " + std::to_string(r.duration) +
                        (r.duration <= 0 ? ", is not positive"
                                         : ", is smaller than the frame count, " +
                                               std::to_string(r.frameCount)) +
                        "; HTK cannot read a file whose sample period is not positive",
                result);
  }
  std::vector<std::string> suspect;
  // A last line of other than 18 values shifts no frame after it: it only
  // cuts the last row short, which is said below.
  if (r.unevenLines && !(r.partialRowValues > 0 && r.unevenLine == r.lastValueLine)) {
    suspect.push_back("line " + std::to_string(r.unevenLine) + " holds " +
                      std::to_string(r.unevenLineValues) +
                      " values, not 18: every later frame is shifted");
  }
  if (r.partialRowValues > 0) {
    suspect.push_back("the last row holds " + std::to_string(r.partialRowValues) +
                      " of 18 values (the rest taken as 0)");
  }
  if (!suspect.empty() && !options_.keepSuspect) {
    std::string reason;
    for (const std::string& s : suspect) reason += (reason.empty() ? "" : "; ") + s;
    return fail(ex, reason + "; left out (--keep-suspect keeps it)", result);
  }
  for (const std::string& s : suspect) {
    rec.notes.push_back("warning: " + s);
    result->lines.push_back("gestkit: " + ex.dataPath + ": warning: " + s);
  }
  rec.verdict = rec.notes.empty() ? Verdict::kConverted : Verdict::kWarned;
  result->outcome = Outcome::kConverted;
}

void Conversions::process(std::size_t i, const gestconv::ReadBuffer* buffer) {
  const Example& ex = tree_.examples[i];
  ExampleResult* result = &results[i];
  result->record.recording = ex.recording;
  result->record.gesture = ex.gesture;
  result->record.outName = ex.outName;
  std::string why;
  if (!listable_name(ex.gesture, &why)) {
    return fail(ex, "the gesture name \"" + ex.gesture + "\" cannot be a label: " + why, result);
  }
  if (!listable_name(ex.outName, &why)) {
    return fail(ex, "the name " + ex.outName + " cannot stand in labfiles and labels.mlf: " + why,
                result);
  }
  if (!ex.hasTime) return fail(ex, "no time file " + ex.timePath, result);
  result->record.data = stamp_path(ex.dataPath);
  result->record.time = stamp_path(ex.timePath);
  const FileStamp ext = output_stamp(ex.outName + htk::kParamSuffix);
  const FileStamp lab = output_stamp(ex.outName + htk::kLabelSuffix);
  const ExampleRecord* prior = find_record(prior_, ex.recording);
  if (!options_.force && prior != nullptr && up_to_date(*prior, result->record, ext, lab)) {
    result->outcome = Outcome::kUpToDate;
    result->record = *prior;
    result->record.setNotes.clear();  // found again against this set
    for (const std::string& note : result->record.notes) {
      result->lines.push_back("gestkit: " + ex.dataPath + ": " + note);
    }
    return;
  }
  convert(ex, ext, lab, buffer, result);
}

bool Conversions::take(std::size_t* i) {
  htk::MutexLock lock(&mutex_);
  if (stop_) return false;
  if (!retry_.empty()) {
    *i = retry_.back();
    retry_.pop_back();
  } else if (next_ < results.size()) {
    *i = next_++;
  } else {
    return false;
  }
  ++inFlight_;
  return true;
}

bool Conversions::work_one(const gestconv::ReadBuffer* buffer, bool lastResort) {
  std::size_t i;
  if (!take(&i)) return false;
  ExampleResult& result = results[i];
  bool outOfMemory = false;
  try {
    process(i, buffer);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  // Nothing from here on allocates, so memory that has run out cannot stop
  // the bookkeeping.
  htk::MutexLock lock(&mutex_);
  --inFlight_;
  if (outOfMemory && !lastResort) {
    // This thread gives up its memory; the example is done again by another,
    // or at last by the main thread.
    result = ExampleResult();
    retry_.push_back(i);  // within the capacity reserved for every example
    return false;
  }
  if (outOfMemory) {
    result.outcome = Outcome::kKeptOld;
    result.outOfMemory = true;
    outFailed_ = true;
    stop_ = true;
  } else if (result.outcome == Outcome::kConverted || result.outcome == Outcome::kFailed) {
    // At once, so that a kill loses no example whose files are in place.
    journal_->add(result.record);
  }
  done_[i] = 1;
  ++finished_;
  if (finished_ == results.size() || (stop_ && inFlight_ == 0)) wake_main();
  return true;
}

void Conversions::wake_main() {
  const uint64_t one = 1;
  if (::write(wake_.get(), &one, sizeof one) < 0) {
    // The counter is full: the main thread is awake anyway.
  }
}

// Prints the lines of the examples done, in order, as far as they go.
void Conversions::print_ready(Reporter* reporter) {
  htk::MutexLock lock(&mutex_);
  while (printed_ < results.size() && done_[printed_]) {
    const ExampleResult& r = results[printed_];
    for (const std::string& line : r.lines) reporter->line(line);
    if (r.outOfMemory) {
      reporter->line("gestkit: " + tree_.examples[printed_].dataPath +
                     ": out of memory; its earlier outputs stay");
    }
    ++printed_;
  }
  reporter->update(finished_);
}

// Starts up to jobs workers. They wait at a gate until all are started;
// when not all of them can be, memory is short: half of those started go
// at once, which leaves room for the buffers of the others.
void Conversions::start_workers(unsigned jobs, StartGate* start, std::vector<std::thread>* workers,
                                std::string* threadProblem) {
  std::mutex& gate = start->mutex;
  std::condition_variable& opened = start->opened;
  std::size_t& allowed = start->allowed;
  bool& open = start->open;
  workers->reserve(jobs);
  for (unsigned k = 0; k < jobs; ++k) {
    try {
      workers->emplace_back([this, k, &gate, &opened, &allowed, &open] {
        {
          std::unique_lock<std::mutex> lock(gate);
          opened.wait(lock, [&open] { return open; });
          if (k >= allowed) return;
        }
        try {
          const gestconv::ReadBuffer buffer;
          while (work_one(&buffer, false)) {
          }
        } catch (const std::bad_alloc&) {
          // No buffer for this thread: the others do its share.
        }
        --live_;
      });
    } catch (const std::system_error& e) {
      *threadProblem = e.what();
      break;
    } catch (const std::bad_alloc&) {
      *threadProblem = "out of memory";
      break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(gate);
    allowed = threadProblem->empty() ? workers->size()
                                     : std::max<std::size_t>(1, workers->size() / 2);
    live_ = allowed;
    open = true;
  }
  opened.notify_all();
  while (workers->size() > allowed) {
    workers->back().join();
    workers->pop_back();
  }
}

// One round of the thread that runs the build: woken by a stop signal, by
// the last example, or to show progress. True when the conversions are over.
bool Conversions::wait_round(Reporter* reporter, bool alone, bool* stopSeen) {
  // Once a stop is seen, its descriptor (readable from then on) is no
  // longer waited on.
  struct pollfd fds[2] = {{*stopSeen ? -1 : htk::stop_fd(), POLLIN, 0},
                          {wake_.get(), POLLIN, 0}};
  ::poll(fds, 2, alone ? 0 : kProgressEveryMs);
  if (!*stopSeen && htk::stop_requested()) {
    *stopSeen = true;
    htk::MutexLock lock(&mutex_);
    stop_ = true;
  }
  print_ready(reporter);
  htk::MutexLock lock(&mutex_);
  return finished_ == results.size() || (stop_ && inFlight_ == 0);
}

bool Conversions::run(unsigned jobs, Reporter* reporter, std::string* threadProblem,
                      htk::Error* err) {
  wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_.valid()) return htk::fail_errno(err, errno, "build: no eventfd");
  std::vector<std::thread> workers;
  StartGate start;  // outlives the workers, which wait at it
  start_workers(jobs, &start, &workers, threadProblem);
  // However this thread leaves (memory may run out as it prints), the
  // workers end their examples in hand first: a thread left joinable would
  // end the process.
  struct JoinAll {
    Conversions* self;
    std::vector<std::thread>* workers;
    void join() {
      {
        htk::MutexLock lock(&self->mutex_);
        self->stop_ = true;
      }
      for (std::thread& t : *workers) t.join();
      workers->clear();
    }
    ~JoinAll() { join(); }
  } joinAll{this, &workers};
  std::unique_ptr<gestconv::ReadBuffer> ownBuffer;
  bool stopSeen = false;
  for (bool over = false; !over;) {
    // No worker left (none could start, or all gave up for want of
    // memory): this thread converts, an example at a time.
    const bool alone = live_ == 0;
    if (alone) {
      if (!ownBuffer) ownBuffer.reset(new gestconv::ReadBuffer);
      work_one(ownBuffer.get(), true);
    }
    over = wait_round(reporter, alone, &stopSeen);
  }
  joinAll.join();
  print_ready(reporter);
  reporter->finish();
  return true;
}

}  // namespace gestkit
