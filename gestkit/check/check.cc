#include "gestkit/check/check.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "gestkit/check/check_internal.h"
#include "gestkit/common/json_text.h"
#include "gestkit/common/strings.h"
#include "gestkit/common/text_io.h"

namespace gestkit {

namespace check_detail {

void Findings::add(const std::string& file, const std::string& example, Severity severity,
                   const char* kind, const std::string& message) {
  result_->findings.push_back({file, example, severity, kind, message});
  ++(severity == Severity::kError ? result_->errors : result_->warnings);
}

}  // namespace check_detail

namespace {

using nlohmann::json;

// The table per gesture, columns padded to their widest cell; the first
// column left-aligned, the others right-aligned.
void print_table(const CheckResult& r, std::FILE* out) {
  const std::vector<std::vector<std::string>> rows = gesture_table(r);
  std::vector<std::size_t> width(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      const std::string pad(width[c] - row[c].size(), ' ');
      line += c == 0 ? row[c] + pad : "  " + pad + row[c];
    }
    std::fprintf(out, "%s\n", line.c_str());
  }
}

void print_text(const CheckResult& r, std::FILE* out) {
  for (const Finding& f : r.findings) {
    std::fprintf(out, "gestkit: %s: %s: %s\n", f.file.c_str(), severity_name(f.severity),
                 f.message.c_str());
  }
  if (!r.gestures.empty()) {
    if (!r.findings.empty()) std::fputc('\n', out);
    print_table(r, out);
  }
  std::fprintf(out, "%s\n", totals_text(r).c_str());
}

json spread_json(const Spread& s) {
  return {{"min", s.min}, {"median", s.median}, {"max", s.max}};
}

json result_json(const CheckResult& r) {
  json findings = json::array();
  for (const Finding& f : r.findings) {
    findings.push_back({{"file", f.file},
                        {"example", f.example.empty() ? json(nullptr) : json(f.example)},
                        {"severity", severity_name(f.severity)},
                        {"kind", f.kind},
                        {"message", f.message}});
  }
  json gestures = json::array();
  for (const GestureSummary& g : r.gestures) {
    gestures.push_back({{"name", g.name},
                        {"examples", g.examples},
                        {"frames", spread_json(g.frames)},
                        {"seconds", spread_json(g.seconds)},
                        {"mean", g.mean},
                        {"meanFrames", g.meanFrames}});
  }
  json examples = json::array();
  for (const ExampleSummary& e : r.examples) {
    examples.push_back({{"name", e.name},
                        {"gesture", e.gesture},
                        {"ext", e.extPath},
                        {"frames", e.frames},
                        {"seconds", e.seconds}});
  }
  return {{"findings", findings},
          {"gestures", gestures},
          {"examples", examples},
          {"vectorSize", r.vectorSize},
          {"totals",
           {{"examples", r.examples.size()},
            {"gestures", r.gestures.size()},
            {"frames", r.frames},
            {"seconds", r.seconds},
            {"errors", r.errors},
            {"warnings", r.warnings}}}};
}

}  // namespace

const char* severity_name(Severity s) { return s == Severity::kError ? "error" : "warning"; }

std::string gesture_label(const std::string& name) { return name.empty() ? "(none)" : name; }

std::string totals_text(const CheckResult& r) {
  return counted(r.examples.size(), "example", "examples") + " of " +
         counted(r.gestures.size(), "gesture", "gestures") + ", " +
         counted(r.frames, "frame", "frames") + ", " + format_number(r.seconds, "%.3f") + " s; " +
         counted(r.errors, "error", "errors") + ", " + counted(r.warnings, "warning", "warnings");
}

std::vector<std::vector<std::string>> gesture_table(const CheckResult& r) {
  std::vector<std::vector<std::string>> rows = {{"gesture", "examples", "frames min", "median",
                                                 "max", "seconds min", "median", "max"}};
  for (const GestureSummary& g : r.gestures) {
    rows.push_back({gesture_label(g.name), std::to_string(g.examples),
                    format_number(g.frames.min, "%.0f"), format_number(g.frames.median, "%g"),
                    format_number(g.frames.max, "%.0f"), format_number(g.seconds.min, "%.3f"),
                    format_number(g.seconds.median, "%.3f"), format_number(g.seconds.max, "%.3f")});
  }
  return rows;
}

bool check_set(const CheckOptions& options, CheckResult* result, std::string* err) {
  *result = CheckResult();
  check_detail::Inputs inputs;
  if (!check_detail::gather_inputs(options, &inputs, err)) return false;
  check_detail::Findings findings(result);
  bool readAny = false;
  check_detail::check_texts(&inputs, &findings, &readAny);
  check_detail::check_params(options, inputs, &findings, result, &readAny);
  if (!readAny) {
    *err = "nothing could be read";
    if (!result->findings.empty()) {
      *err += ": " + result->findings.front().file + ": " + result->findings.front().message;
      if (result->findings.size() > 1) {
        *err += " (and " + counted(result->findings.size() - 1, "more", "more") + ")";
      }
    }
    return false;
  }
  std::stable_sort(result->findings.begin(), result->findings.end(),
                   [](const Finding& a, const Finding& b) { return a.file < b.file; });
  return true;
}

int run_check(const CheckOptions& options, std::FILE* out, std::FILE* err) {
  CheckResult result;
  std::string why;
  if (!check_set(options, &result, &why)) {
    std::fprintf(err, "gestkit: %s\n", why.c_str());
    return kExitTrouble;
  }
  if (options.json) {
    std::fprintf(out, "%s\n", json_text(result_json(result)).c_str());
  } else {
    print_text(result, out);
  }
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fputs("gestkit: check: cannot write the output\n", err);
    return kExitTrouble;
  }
  return result.errors > 0 ? kExitFound : kExitOk;
}

}  // namespace gestkit
