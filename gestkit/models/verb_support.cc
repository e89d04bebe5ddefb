#include "gestkit/models/verb_support.h"

#include <unistd.h>

#include <algorithm>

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

}  // namespace gestkit
