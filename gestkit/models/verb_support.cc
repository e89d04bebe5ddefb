#include "gestkit/models/verb_support.h"

#include <unistd.h>

#include <algorithm>
#include <map>

#include "gestkit/common/exit_status.h"
#include "gestkit/common/strings.h"
#include "htk/file_id.h"
#include "htk/label_file.h"
#include "htk/signals.h"
#include "htk/text.h"

namespace gestkit {
namespace {

constexpr std::chrono::milliseconds kRedrawEvery{100};

}  // namespace

bool shows_progress(std::FILE* err, bool quiet) { return !quiet && ::isatty(fileno(err)) == 1; }

models::Progress ProgressLine::reporter(const std::string& phase, const std::string& unit) {
  if (!show_) return nullptr;
  return [this, phase, unit](std::size_t done, std::size_t total) {
    update(phase, unit, done, total);
  };
}

void ProgressLine::update(const std::string& phase, const std::string& unit, std::size_t done,
                          std::size_t total) {
  if (!show_) return;
  htk::MutexLock lock(&mutex_);
  const Clock::time_point now = Clock::now();
  if (phase != phase_) {
    phase_ = phase;
    phaseStart_ = now;
    shownDone_ = 0;
  } else if (done <= shownDone_ || (done < total && now - lastDrawn_ < kRedrawEvery)) {
    return;
  }
  shownDone_ = done;
  lastDrawn_ = now;
  std::fprintf(err_, "\r\033[K%s %zu/%zu %s", phase.c_str(), done, total, unit.c_str());
  const double seconds = std::chrono::duration<double>(now - phaseStart_).count();
  if (done > 0 && done < total && seconds > 0) {
    const double left = seconds / static_cast<double>(done) * static_cast<double>(total - done);
    std::fprintf(err_, ", %.0f s left", left);
  }
  std::fflush(err_);
  drawn_ = true;
}

void ProgressLine::clear() {
  htk::MutexLock lock(&mutex_);
  if (!drawn_) return;
  std::fputs("\r\033[K", err_);
  std::fflush(err_);
  drawn_ = false;
}

void print_reasons(std::FILE* err, const std::string& prefix, const htk::Error& failure) {
  const std::string where = prefix.empty() ? "" : htk::printable(prefix) + ": ";
  for (const std::string& reason : failure.lines()) {
    std::fprintf(err, "gestkit: %s%s\n", where.c_str(), htk::printable(reason).c_str());
  }
}

bool write_models_folder(const std::string& dir, const std::vector<models::NamedText>& files,
                         htk::Error* err) {
  // A stop signal meanwhile stops the writing before the folder is put in
  // place, and ends the process when the deferral ends.
  htk::StopDeferral deferral;
  return models::write_folder(dir, files, err, htk::stop_requested);
}

int status_after_outputs(bool committed, const htk::Error& why, int status, std::FILE* out,
                         std::FILE* err) {
  if (!committed) std::fprintf(err, "gestkit: %s\n", htk::printable(why.message).c_str());
  std::fflush(out);
  if (std::ferror(out)) {
    std::fputs("gestkit: cannot write to standard output\n", err);
    return kExitTrouble;
  }
  return committed ? status : kExitTrouble;
}

std::string rec_entry_name(const std::string& file) {
  std::string name = base_name(file);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

bool check_rec_output(const char* verb, const std::string& output, const std::string& models,
                      const models::ModelSet& set, const std::vector<std::string>& read,
                      const std::vector<std::string>& shown, std::FILE* err) {
  if (const std::string* input = htk::overwritten_input(output, read)) {
    std::fprintf(err, "gestkit: %s: %s: %s; give another name\n", verb,
                 htk::printable(output).c_str(), input_named(output, *input, verb).c_str());
    return false;
  }
  // Each result is a label line "START END NAME SCORE": a name that is not
  // one word would split it or the entry.
  for (const models::Hmm& h : set.hmms) {
    if (htk::is_label_name(h.name)) continue;
    const char* what =
        h.name.empty() ? "an empty name" : "a name with white space or a control character";
    std::fprintf(err, "gestkit: %s: %s: HMM \"%s\": %s cannot stand as a label in %s\n", verb,
                 htk::printable(join_path(models, "hmmdefs")).c_str(),
                 htk::printable(h.name).c_str(), what, htk::printable(output).c_str());
    return false;
  }
  // Files of one name in different folders get the same pattern, and
  // HResults scores only the first entry of a pattern: each later one is
  // named, as its result is there but will not be counted.
  std::map<std::string, std::size_t> first;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const std::string name = rec_entry_name(shown[i]);
    const auto seen = first.emplace(name, i);
    if (seen.second) continue;
    std::fprintf(err,
                 "gestkit: %s: warning: %s holds \"*/%s.rec\" for %s already; HResults reads only "
                 "the first\n",
                 htk::printable(shown[i]).c_str(), htk::printable(output).c_str(),
                 htk::printable(name).c_str(), htk::printable(shown[seen.first->second]).c_str());
  }
  return true;
}

}  // namespace gestkit
