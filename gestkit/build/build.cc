// gestkit build: a recordings tree to an HTK training set. Every example is
// converted in process by the converter's own code, several at once, into
// the files gestconv would write; then labfiles, labels.mlf (by collate's
// own code), train.scp and gestures are written, each whole or not at all.
#include "gestkit/build/build.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "collate/collate.h"
#include "converter/gestconv.h"
#include "gestkit/build/build_scan.h"
#include "gestkit/common/folder.h"
#include "gestkit/common/strings.h"
#include "htk/file_names.h"
#include "htk/htk_format.h"
#include "htk/label_file.h"
#include "htk/mlf.h"
#include "htk/text.h"
#include "htk/whole_file.h"

namespace gestkit {
namespace {

using Clock = std::chrono::steady_clock;

// Prints report lines and the progress line from any thread. The progress
// line is shown only on a terminal, and is cleared before each report line
// so the two never mix.
class Reporter {
 public:
  Reporter(std::FILE* err, bool progress, std::size_t total)
      : err_(err), progress_(progress), total_(total), start_(Clock::now()) {}
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // Prints one line; names in it are shown with their control characters
  // escaped, so that none can split the line or drive the terminal.
  void line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown_) std::fputs("\r\033[K", err_);
    std::fprintf(err_, "%s\n", htk::printable(text).c_str());
    if (shown_) draw();
  }

  // Shows that done of the examples are done.
  void update(std::size_t done) {
    if (!progress_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = done;
    draw();
    shown_ = true;
  }

  void finish() {
    if (!progress_ || !shown_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::fputs("\r\033[K", err_);
    std::fflush(err_);
    shown_ = false;
  }

 private:
  void draw() {
    const std::size_t done = done_;  // as last updated
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::fprintf(err_, "\r\033[K%zu/%zu examples", done, total_);
    if (rate > 0) {
      std::fprintf(err_, ", %.0f a second, %.0f s left", rate,
                   static_cast<double>(total_ - done) / rate);
    }
    std::fflush(err_);
  }

  std::mutex mutex_;
  std::FILE* err_;
  const bool progress_;
  const std::size_t total_;
  const Clock::time_point start_;
  std::size_t done_ = 0;
  bool shown_ = false;
};

enum class Outcome { kConverted, kUpToDate, kFailed };

struct Counts {
  std::atomic<std::size_t> converted{0}, upToDate{0}, failed{0}, warnings{0};
};

bool newer(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec != b.st_mtim.tv_sec ? a.st_mtim.tv_sec > b.st_mtim.tv_sec
                                              : a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

// Both outputs exist and are newer than both inputs.
bool up_to_date(const Example& ex, const std::string& ext, const std::string& lab) {
  struct stat data, time, e, l;
  // The outputs first: in a fresh build they are missing, and one look says so.
  return ::stat(ext.c_str(), &e) == 0 && ::stat(lab.c_str(), &l) == 0 &&
         ::stat(ex.dataPath.c_str(), &data) == 0 && ::stat(ex.timePath.c_str(), &time) == 0 &&
         newer(e, data) && newer(e, time) && newer(l, data) && newer(l, time);
}

// A name that labfiles (white-space separated) and labels.mlf (quoted
// patterns) can both carry.
bool listable(const std::string& outName) {
  return htk::is_label_name(outName) && htk::is_mlf_pattern_name(outName);
}

std::string describe(const Example& ex, const gestconv::Problem& p) {
  std::string text = "gestkit: " + ex.dataPath + ": ";
  if (p.path != ex.dataPath) text += p.path + ": ";
  return text + p.what;
}

class Builder {
 public:
  // present: the names that stood in OUT when the build began.
  Builder(const BuildOptions& options, const Tree& tree, const std::set<std::string>& present,
          Reporter* reporter)
      : o_(options), tree_(tree), present_(present), reporter_(reporter) {}

  // Converts (or keeps) every example; for each, whether it is in the
  // training set (char, not bool: each worker writes its own element).
  std::vector<char> run(unsigned jobs) {
    std::vector<char> inSet(tree_.examples.size(), false);
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < jobs; ++i) workers.emplace_back([this, &inSet] { work(&inSet); });
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const std::size_t done = finished_;
      lock.unlock();
      reporter_->update(done);
      lock.lock();
      if (allDone_.wait_for(lock, std::chrono::milliseconds(100),
                            [this] { return finished_ == tree_.examples.size(); })) {
        break;
      }
    }
    lock.unlock();
    for (std::thread& t : workers) t.join();
    return inSet;
  }

  Counts counts;

 private:
  void work(std::vector<char>* inSet) {
    for (;;) {
      const std::size_t i = next_++;
      if (i >= tree_.examples.size()) return;
      const Outcome outcome = convert(tree_.examples[i]);
      (*inSet)[i] = outcome != Outcome::kFailed;
      (outcome == Outcome::kConverted  ? counts.converted
       : outcome == Outcome::kUpToDate ? counts.upToDate
                                       : counts.failed)++;
      std::lock_guard<std::mutex> lock(mutex_);
      if (++finished_ == tree_.examples.size()) allDone_.notify_one();
    }
  }

  Outcome fail(const std::string& ext, const std::string& lab, const std::string& line) {
    reporter_->line(line);
    // The example's old outputs go too: the set holds no stale example.
    ::unlink(ext.c_str());
    ::unlink(lab.c_str());
    return Outcome::kFailed;
  }

  Outcome convert(const Example& ex) {
    const std::string stem = o_.out + "/" + ex.outName;
    const std::string ext = stem + htk::kParamSuffix, lab = stem + htk::kLabelSuffix;
    if (!ex.hasTime) {
      return fail(ext, lab, "gestkit: " + ex.dataPath + ": no time file " + ex.timePath);
    }
    if (!htk::is_label_name(ex.gesture)) {
      return fail(ext, lab, "gestkit: " + ex.dataPath + ": the gesture name \"" + ex.gesture +
                                "\" cannot be a label: it must be one word, with no white "
                                "space or control character");
    }
    if (!listable(ex.outName)) {
      return fail(ext, lab, "gestkit: " + ex.dataPath + ": the name " + ex.outName +
                                " cannot stand in labfiles and labels.mlf: it holds white "
                                "space, a double quote or a control character");
    }
    const bool absent = present_.count(ex.outName + htk::kParamSuffix) == 0 &&
                        present_.count(ex.outName + htk::kLabelSuffix) == 0;
    if (!o_.force && !absent && up_to_date(ex, ext, lab)) return Outcome::kUpToDate;
    gestconv::ConversionResult r;
    if (!gestconv::convert_example(ex.gesture, {ex.dataPath, ex.timePath, lab, ext, absent}, &r)) {
      return fail(ext, lab, describe(ex, r.error));
    }
    if (r.unevenLines) {
      ++counts.warnings;
      reporter_->line(describe(ex, r.rowWarning));
    }
    if (r.badPeriod) {
      gestconv::Problem p = r.periodWarning;
      p.what = p.what.substr(p.what.find(' ') + 1);  // an error here: no "warning:"
      return fail(ext, lab, describe(ex, p));
    }
    if (r.unevenLines && o_.strict) {
      return fail(ext, lab, "gestkit: " + ex.dataPath + ": left out: --strict counts warnings "
                                                         "as failures");
    }
    return Outcome::kConverted;
  }

  const BuildOptions& o_;
  const Tree& tree_;
  const std::set<std::string>& present_;
  Reporter* reporter_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable allDone_;
  std::size_t finished_ = 0;
};

// Makes OUT and shows that it takes new files; removes the temporaries an
// interrupted build left, and notes the names that stand in OUT.
bool prepare_out(const std::string& out, std::set<std::string>* present, std::string* err) {
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (ec) {
    *err = out + ": " + ec.message();
    return false;
  }
  htk::TempOutput probe;
  if (!probe.create(join_path(out, htk::kLabelListName), err)) {
    *err = out + ": cannot make files: " + *err;
    return false;
  }
  probe.discard();
  std::vector<FolderEntry> entries;
  if (!list_folder(out, &entries, err)) return false;
  for (const FolderEntry& e : entries) {
    if (htk::is_temp_name(e.name)) {
      ::unlink(join_path(out, e.name).c_str());
    } else {
      present->insert(e.name);
    }
  }
  return true;
}

// labfiles, labels.mlf, train.scp and gestures for the examples in the set.
int write_lists(const std::string& out, const Tree& tree, const std::vector<char>& inSet,
                std::FILE* err) {
  std::string labfiles, scp, gestures;
  std::set<std::string> used;
  for (std::size_t i = 0; i < tree.examples.size(); ++i) {
    if (!inSet[i]) continue;
    const Example& ex = tree.examples[i];
    labfiles += ex.outName + htk::kLabelSuffix + "\n";
    scp += ex.outName + htk::kParamSuffix + "\n";
    used.insert(ex.gesture);
  }
  for (const std::string& g : used) gestures += g + "\n";
  std::string why;
  for (const auto& [name, text] :
       {std::pair<const char*, const std::string&>{htk::kLabelListName, labfiles},
        {htk::kScriptName, scp},
        {htk::kGestureListName, gestures}}) {
    if (!htk::write_whole(out + "/" + name, text, &why)) {
      std::fprintf(err, "gestkit: %s: %s\n", htk::printable(join_path(out, name)).c_str(),
                   htk::printable(why).c_str());
      return kExitTrouble;
    }
  }
  const int collated = collate::run_collate_in(out, err);
  if (collated == collate::kExitCollated) return kExitOk;
  return collated == collate::kExitIncomplete ? kExitFound : kExitTrouble;
}

}  // namespace

int run_build(const BuildOptions& options, std::FILE* out, std::FILE* err) {
  Tree tree;
  std::string why;
  if (!scan_recordings(options.recordings, options.names, &tree, &why)) {
    std::fprintf(err, "gestkit: %s\n", htk::printable(why).c_str());
    return kExitTrouble;
  }
  const std::vector<std::string> collisions = find_collisions(tree, options.names);
  for (const std::string& line : collisions) {
    std::fprintf(err, "%s\n", htk::printable(line).c_str());
  }
  if (!collisions.empty()) return kExitTrouble;
  std::set<std::string> present;
  if (!prepare_out(options.out, &present, &why)) {
    std::fprintf(err, "gestkit: %s\n", htk::printable(why).c_str());
    return kExitTrouble;
  }

  const bool progress = !options.quiet && ::isatty(fileno(err));
  Reporter reporter(err, progress, tree.examples.size());
  for (const TreeNote& w : tree.warnings) reporter.line("gestkit: " + w.path + ": " + w.what);
  const std::size_t wanted =
      options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  const unsigned jobs = static_cast<unsigned>(
      std::min<std::size_t>(wanted, std::max<std::size_t>(1, tree.examples.size())));
  Builder builder(options, tree, present, &reporter);
  const std::vector<char> inSet = builder.run(jobs);
  reporter.finish();

  const int listed = write_lists(options.out, tree, inSet, err);
  const std::size_t warnings = builder.counts.warnings + tree.warnings.size();
  std::fprintf(out,
               "gestkit: %zu converted, %zu up to date, %zu failed, %zu warnings; %s/labels.mlf\n",
               builder.counts.converted.load(), builder.counts.upToDate.load(),
               builder.counts.failed.load(), warnings, htk::printable(options.out).c_str());
  if (listed != kExitOk) return listed;
  if (builder.counts.failed > 0 || (options.strict && warnings > 0)) return kExitFound;
  return kExitOk;
}

}  // namespace gestkit
