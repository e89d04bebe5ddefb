// gestkit build: a recordings tree to an HTK training set. The tree is
// read (build_scan.h), OUT made ready and held (build_out.h), what earlier
// builds left read (build_prior.h); every example is converted in process
// by the converter's own code, several at once, or kept when the state
// says it is up to date (build_convert.h); then the set is updated: the
// lists where they change, the outputs of bad and gone recordings removed,
// the state saved (build_update.h).
#include "gestkit/build/build.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "corpus/folder.h"
#include "gestkit/build/build_convert.h"
#include "gestkit/build/build_lists.h"
#include "gestkit/build/build_pairs.h"
#include "gestkit/build/build_out.h"
#include "gestkit/build/build_prior.h"
#include "gestkit/build/build_reporter.h"
#include "gestkit/build/build_scan.h"
#include "gestkit/build/build_update.h"
#include "gestkit/common/strings.h"
#include "gestkit/state/build_state.h"
#include "htk/cpus.h"
#include "htk/file_names.h"
#include "htk/htk_format.h"
#include "htk/signals.h"
#include "htk/text.h"
#include "htk/whole_file.h"

namespace gestkit {
namespace {

unsigned thread_count(const BuildOptions& o, std::size_t examples) {
  const std::size_t wanted = o.jobs != 0 ? o.jobs : htk::usable_cpus();
  return static_cast<unsigned>(std::min<std::size_t>(wanted, std::max<std::size_t>(1, examples)));
}

// Prints what stops the build before anything of the set is written.
int stop_with(std::FILE* err, const std::string& what) {
  std::fprintf(err, "gestkit: %s\n", htk::printable(what).c_str());
  return kExitTrouble;
}

// The names build writes in OUT: the outputs of every example of the tree
// and the lists, sorted.
std::vector<std::string> own_names(const Tree& tree) {
  std::vector<std::string> names = {htk::kLabelListName, htk::kMlfName, htk::kScriptName,
                                    htk::kGestureListName};
  for (const Example& ex : tree.examples) {
    names.push_back(ex.outName + htk::kParamSuffix);
    names.push_back(ex.outName + htk::kLabelSuffix);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// True when the lists mark says a build was stopped while it rewrote the
// set (or cannot be read, which says no better).
bool marked_writing(const std::string& out) {
  ListsMark mark;
  bool found = false;
  htk::Error why;
  return !read_lists_mark(out, &mark, &found, &why) || (found && !mark.complete);
}

std::string summary_line(const BuildOptions& options, const BuildCounts& c, bool listsInPlace) {
  std::string text = "gestkit: " + std::to_string(c.converted) + " converted, " +
                     std::to_string(c.upToDate) + " up to date, " + std::to_string(c.failed) +
                     " failed, ";
  if (c.leftAsTheyWere > 0) text += std::to_string(c.leftAsTheyWere) + " left as they were, ";
  text += counted(c.warnings, "warning", "warnings") + "; 16 of 18 values a frame";
  if (listsInPlace) text += "; " + join_path(options.out, htk::kMlfName);
  return text;
}

}  // namespace

int run_build(const BuildOptions& options, std::FILE* out, std::FILE* err) {
  if (options.fromPairs) {
    return run_pairs_build(options, out, err);
  }
  htk::Error why;
  if (!check_out_against_recordings(options.recordings, options.out, &why)) {
    return stop_with(err, why.message);
  }
  Tree tree;
  if (!scan_recordings(options.recordings, options.names, htk::path_id(options.out.c_str()),
                       thread_count(options, 1 << 20), &tree, &why)) {
    return stop_with(err, why.message);
  }
  const std::vector<std::string> collisions = find_collisions(tree, options.names);
  for (const std::string& line : collisions) {
    std::fprintf(err, "%s\n", htk::printable(line).c_str());
  }
  if (!collisions.empty()) return kExitTrouble;
  OutFolder folder;
  if (!folder.open(options.out, options.noWait, ::isatty(fileno(err)) ? err : nullptr, &why)) {
    return stop_with(err, why.message);
  }
  Prior prior;
  if (!read_prior(options.out, boot_id(), &prior, &why)) {
    std::fprintf(err, "gestkit: %s; every example is converted again\n",
                 htk::printable(why.message).c_str());
    prior = Prior();
  }
  // A build that did not end may have left temporaries of its own.
  const bool priorWriting = marked_writing(options.out);
  if ((!prior.onDisk || priorWriting) &&
      !remove_own_temporaries(options.out, own_names(tree), &why)) {
    return stop_with(err, why.message);
  }
  Journal journal;
  if (!journal.open(options.out, prior.journalKept ? &prior.journal : nullptr, &why)) {
    return stop_with(err, why.message);
  }
  // Without a state, one listing of OUT says which outputs stand there.
  std::vector<std::string> present;
  if (!prior.found) {
    std::vector<corpus::FolderEntry> entries;
    htk::Error listed;
    if (!corpus::list_folder(options.out, &entries, &listed)) return stop_with(err, listed.message);
    for (const corpus::FolderEntry& e : entries) present.push_back(e.name);
  }

  const bool progress = !options.quiet && ::isatty(fileno(err));
  Reporter reporter(err, progress, tree.examples.size());
  for (const TreeNote& w : tree.warnings) reporter.line("gestkit: " + w.path + ": " + w.what);
  ListsMarker marker(options.out, prior.state.generation + 1, priorWriting);
  // From here a stop signal lets the examples in hand end, and the set be
  // written for what is done; it ends the process when this returns.
  htk::StopDeferral whole;
  // The outputs go to the disk as they are made; the flush before the
  // lists and the state then waits for little.
  htk::start_writeback_at_close(true);
  Conversions conversions(options, tree, prior.state, prior.found, std::move(present), &journal,
                          &marker);
  const unsigned jobs = thread_count(options, tree.examples.size());
  std::string threadProblem;
  if (!conversions.run(jobs, &reporter, &threadProblem, &why)) return stop_with(err, why.message);
  if (!journal.problem().empty()) {
    reporter.line("gestkit: " + journal.problem() + "; a build killed now would start over");
  }
  if (!threadProblem.empty()) {
    reporter.line("gestkit: not every one of the " + std::to_string(jobs) +
                  " threads could be started (" + threadProblem + "); carried on with fewer");
  }
  SetUpdate update(options, tree, prior.state, prior.onDisk, conversions.out_failed(),
                   &conversions.results, &marker, &reporter);
  bool listsInPlace = false, saved = false;
  const int status = update.run(&listsInPlace, &saved);
  // The state holds what the journal said; or the journal names outputs
  // that did not reach the disk, which the next build must convert again.
  if (saved || update.outputs_unsafe()) journal.remove();
  std::fprintf(out, "%s\n",
               htk::printable(summary_line(options, update.counts(), listsInPlace)).c_str());
  if (std::fflush(out) != 0 || std::ferror(out)) {
    return stop_with(err, "build: cannot write the summary to standard output");
  }
  return status;
}

}  // namespace gestkit
