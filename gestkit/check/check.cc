#include "gestkit/check/check.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "gestkit/check/check_internal.h"
#include "gestkit/common/json_text.h"
#include "gestkit/common/markup.h"
#include "gestkit/common/strings.h"
#include "htk/text.h"

namespace gestkit {

namespace check_detail {
namespace {

// The kinds that compare the lists and the examples with one another.
const char* const kListKinds[] = {"no-entry",    "stale-entry",  "orphan-entry",
                                  "scp-missing", "scp-no-entry", "not-in-scp",
                                  "gesture-unlisted", "gesture-unused"};

bool is_list_kind(const char* kind) {
  for (const char* k : kListKinds) {
    if (std::strcmp(k, kind) == 0) return true;
  }
  return false;
}

}  // namespace

void Findings::add(const std::string& file, const std::string& example, Severity severity,
                   const char* kind, const std::string& message) {
  if (dropLists_ && is_list_kind(kind)) return;
  ++added_;
  ++(severity == Severity::kError ? result_->errors : result_->warnings);
  if (!example.empty()) {
    Counts& c = perExample_[example];
    ++(severity == Severity::kError ? c.errors : c.warnings);
  }
  Fold& fold = byKind_[kind];
  fold.severity = severity;
  if (fold.kept < kFindingsPerKind) {
    ++fold.kept;
    result_->findings.push_back({file, example, severity, kind, message});
    return;
  }
  if (fold.counted == 0) fold.file = file;
  fold.oneFile = fold.oneFile && fold.file == file;
  ++fold.counted;
}

void Findings::finish(const std::string& setFile) {
  for (const auto& [kind, fold] : byKind_) {
    if (fold.counted == 0) continue;
    result_->more.push_back(
        {kind, fold.severity, fold.oneFile ? fold.file : setFile, fold.counted});
  }
}

}  // namespace check_detail

namespace {

using nlohmann::json;

// At most this many recordings of each of the build's lists are printed.
constexpr std::size_t kVerdictLines = kFindingsPerKind;

std::string joined(const std::vector<std::string>& notes) {
  std::string text;
  for (const std::string& n : notes) text += (text.empty() ? "" : "; ") + n;
  return text;
}

// The table per gesture, columns padded to their widest cell as a terminal
// shows it; the first column left-aligned, the others right-aligned.
void print_table(const CheckResult& r, std::FILE* out) {
  std::vector<std::vector<std::string>> rows = gesture_table(r);
  for (std::vector<std::string>& row : rows) row[0] = htk::printable(row[0]);
  std::vector<bool> numbers(rows.front().size(), true);
  numbers[0] = false;  // the gesture's name
  std::fputs(aligned_table(rows, numbers).c_str(), out);
}

// One of the build's lists: a heading with the count, a line a recording.
template <typename Line>
void print_verdicts(const char* heading, std::size_t count, Line line, std::FILE* out) {
  if (count == 0) return;
  std::fprintf(out, "%s: %zu\n", heading, count);
  for (std::size_t i = 0; i < count && i < kVerdictLines; ++i) {
    std::fprintf(out, "  %s\n", htk::printable(line(i)).c_str());
  }
  if (count > kVerdictLines) {
    std::fprintf(out, "  and %s more\n", grouped_number(count - kVerdictLines).c_str());
  }
}

// The notes of v as the build's lists show them.
std::string shown_notes(const BuildVerdicts& b, const RecordingVerdict& v) {
  std::vector<std::string> notes;
  for (const std::string& n : v.notes) notes.push_back(shown_note(b, v, n));
  return joined(notes);
}

void print_build(const BuildVerdicts& b, std::FILE* out) {
  if (!b.present || (b.leftOut.empty() && b.warned.empty() && b.tree.empty())) return;
  const auto of = [&b](const std::vector<RecordingVerdict>& list) {
    return [&b, &list](std::size_t i) {
      return list[i].recording + ": " + shown_notes(b, list[i]);
    };
  };
  print_verdicts("label conflicts, one recording filed as two gestures", b.conflicts.size(),
                 [&b](std::size_t i) {
                   const BuildConflict& c = b.conflicts[i];
                   return c.first.recording + ", " + c.second.recording + ": " + c.words +
                          ": one of them is wrong";
                 },
                 out);
  print_verdicts("not in the set", b.leftOut.size(), of(b.leftOut), out);
  print_verdicts("in the set with warnings", b.warned.size(), of(b.warned), out);
  print_verdicts("notes on the recordings tree", b.tree.size(),
                 [&b](std::size_t i) { return b.tree[i].path + ": " + b.tree[i].what; }, out);
  std::fputc('\n', out);
}

void print_findings(const CheckResult& r, std::FILE* out) {
  // The counted findings of a kind follow its last kept one.
  std::vector<const FoldedFindings*> after(r.findings.size(), nullptr);
  for (const FoldedFindings& f : r.more) {
    for (std::size_t i = r.findings.size(); i-- > 0;) {
      if (r.findings[i].kind == f.kind) {
        after[i] = &f;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < r.findings.size(); ++i) {
    const Finding& f = r.findings[i];
    std::fprintf(out, "gestkit: %s: %s: %s\n", htk::printable(f.file).c_str(),
                 severity_name(f.severity), htk::printable(f.message).c_str());
    if (after[i] != nullptr) {
      const FoldedFindings& more = *after[i];
      std::fprintf(out, "gestkit: %s: %s: %s\n", htk::printable(more.file).c_str(),
                   severity_name(more.severity), htk::printable(folded_text(more)).c_str());
    }
  }
}

void print_text(const CheckResult& r, std::FILE* out) {
  print_build(r.build, out);
  print_findings(r, out);
  if (!r.gestures.empty()) {
    if (!r.findings.empty()) std::fputc('\n', out);
    print_table(r, out);
  }
  std::fprintf(out, "%s\n", totals_text(r).c_str());
}

json spread_json(const Spread& s) {
  return {{"min", s.min}, {"median", s.median}, {"max", s.max}};
}

json findings_json(const CheckResult& r) {
  json findings = json::array();
  for (const Finding& f : r.findings) {
    json j;
    put_text(&j, "file", f.file);
    if (f.example.empty()) {
      j["example"] = nullptr;
    } else {
      put_text(&j, "example", f.example);
    }
    j["severity"] = severity_name(f.severity);
    j["kind"] = f.kind;
    put_text(&j, "message", f.message);
    j["fix"] = fix_for(f.kind);
    findings.push_back(std::move(j));
  }
  return findings;
}

json more_json(const CheckResult& r) {
  json more = json::array();
  for (const FoldedFindings& f : r.more) {
    json j = {{"kind", f.kind}, {"severity", severity_name(f.severity)}, {"count", f.count}};
    put_text(&j, "file", f.file);
    j["message"] = folded_text(f);
    more.push_back(std::move(j));
  }
  return more;
}

json verdicts_json(const std::vector<RecordingVerdict>& list, const char* notesKey) {
  json array = json::array();
  for (const RecordingVerdict& v : list) {
    json j;
    put_text(&j, "recording", v.recording);
    put_text(&j, "gesture", v.gesture);
    put_text(&j, "name", v.name);
    put_texts(&j, notesKey, v.notes);
    array.push_back(std::move(j));
  }
  return array;
}

json build_json(const BuildVerdicts& b) {
  if (!b.present) return nullptr;
  json j;
  put_text(&j, "stateFile", b.stateFile);
  put_text(&j, "recordings", b.recordings);
  j["notInSet"] = verdicts_json(b.leftOut, "reasons");
  j["withWarnings"] = verdicts_json(b.warned, "warnings");
  json tree = json::array();
  for (const TreeNote& n : b.tree) {
    json note;
    put_text(&note, "path", n.path);
    put_text(&note, "message", n.what);
    tree.push_back(std::move(note));
  }
  j["treeNotes"] = std::move(tree);
  json conflicts = json::array();
  for (const BuildConflict& c : b.conflicts) {
    json one;
    put_texts(&one, "recordings", {c.first.recording, c.second.recording});
    put_texts(&one, "gestures", {c.first.gesture, c.second.gesture});
    put_texts(&one, "names", {c.first.name, c.second.name});
    put_text(&one, "message", c.words + ": one of them is wrong");
    conflicts.push_back(std::move(one));
  }
  j["conflicts"] = std::move(conflicts);
  return j;
}

json gestures_json(const CheckResult& r) {
  json gestures = json::array();
  for (const GestureSummary& g : r.gestures) {
    json j;
    put_text(&j, "name", g.name);
    j["examples"] = g.examples;
    j["frames"] = spread_json(g.frames);
    j["seconds"] = spread_json(g.seconds);
    j["framesPerSecond"] = g.timedExamples > 0 ? spread_json(g.framesPerSecond) : json(nullptr);
    j["rateDiffers"] = g.rateDiffers;
    j["fewExamples"] = g.fewExamples;
    j["mean"] = g.mean;
    j["z"] = g.z;
    j["meanFrames"] = g.meanFrames;
    gestures.push_back(std::move(j));
  }
  return gestures;
}

json examples_json(const CheckResult& r) {
  json examples = json::array();
  for (const ExampleSummary& e : r.examples) {
    json j;
    put_text(&j, "name", e.name);
    put_text(&j, "gesture", e.gesture);
    put_text(&j, "ext", e.extPath);
    j["frames"] = e.frames;
    j["sampPeriod"] = e.sampPeriod;
    j["seconds"] = e.seconds;
    j["errors"] = e.errors;
    j["warnings"] = e.warnings;
    examples.push_back(std::move(j));
  }
  return examples;
}

json result_json(const CheckResult& r) {
  return {{"findings", findings_json(r)},
          {"more", more_json(r)},
          {"build", build_json(r.build)},
          {"gestures", gestures_json(r)},
          {"examples", examples_json(r)},
          {"vectorSize", r.vectorSize},
          {"features",
           {{"frames", r.featureFrames},
            {"mean", r.featureMean},
            {"deviation", r.featureDeviation}}},
          {"totals",
           {{"examples", r.examples.size()},
            {"gestures", r.gestures.size()},
            {"frames", r.frames},
            {"seconds", r.seconds},
            {"errors", r.errors},
            {"warnings", r.warnings},
            {"notInSet", r.build.leftOut.size()},
            {"withWarnings", r.build.warned.size()},
            {"conflicts", r.build.conflicts.size()}}}};
}

struct Fix {
  const char* kind;
  const char* what;
};

const char kRebuild[] = "Run gestkit build again: it converts the recording anew.";
const char kRebuildLists[] =
    "Run gestkit build again: it rewrites labfiles, labels.mlf, train.scp and gestures.";

const Fix kFixes[] = {
    {"interrupted-build",
     "Run gestkit build again: it converts what the stopped build left undone and brings "
     "labfiles, labels.mlf, train.scp and gestures in line with the examples."},
    {"few-examples", "Record more examples of the gesture, or leave it out of the set."},
    {"build-state", "Run gestkit build again: it writes its state anew."},
    {"unreadable", "Check the file's permissions and the disk, then run gestkit build again."},
    {"truncated", kRebuild},
    {"padded", kRebuild},
    {"bad-kind", kRebuild},
    {"checksum", "Write the file without its checksum (a kind without _K), or run gestkit build "
                 "again for a recording it converts."},
    {"no-samples", "Record the example again: it has no frames."},
    {"bad-period", "Fix the duration in the recording's time file, then run gestkit build again."},
    {"bad-sample-size", kRebuild},
    {"vector-size", "Convert every example the same way: run gestkit build again."},
    {"kind-differs", "Convert every example the same way: run gestkit build again."},
    {"bad-compression", kRebuild},
    {"not-finite", "Find the bad value in the recording, fix or remove the example."},
    {"too-few-frames", "Record the example again, or lower --min-frames."},
    {"no-label-file", "Run gestkit build again, or remove the stray parameter file."},
    {"label-syntax", kRebuild},
    {"start-after-end", kRebuild},
    {"end-time", "Check the recording's time file (the duration), then run gestkit build again."},
    {"no-param-file", "Run gestkit build again, or remove the stray label file."},
    {"mlf-syntax", kRebuildLists},
    {"duplicate-pattern", kRebuildLists},
    {"stale-entry", kRebuildLists},
    {"orphan-entry", kRebuildLists},
    {"no-entry", kRebuildLists},
    {"scp-missing", kRebuildLists},
    {"scp-no-entry", kRebuildLists},
    {"not-in-scp", kRebuildLists},
    {"gesture-unlisted", kRebuildLists},
    {"gesture-unused", kRebuildLists},
    {"constant-feature", "Check the sensor behind the feature: it never changed while recording."},
    {"length-outlier",
     "Look at the recording: record it again if it was cut short or runs into another take, "
     "or file it under the gesture it is."},
};

}  // namespace

const char* severity_name(Severity s) { return s == Severity::kError ? "error" : "warning"; }

const char* fix_for(const std::string& kind) {
  for (const Fix& f : kFixes) {
    if (kind == f.kind) return f.what;
  }
  return "";
}

std::string folded_text(const FoldedFindings& f) {
  return "and " + grouped_number(f.count) + " more like it";
}

std::string gesture_label(const std::string& name) { return name.empty() ? "(none)" : name; }

std::string totals_text(const CheckResult& r) {
  std::string text = counted(r.examples.size(), "example", "examples") + " of " +
                     counted(r.gestures.size(), "gesture", "gestures") + ", " +
                     counted(r.frames, "frame", "frames") + ", " +
                     format_number(r.seconds, "%.3f") + " s; " +
                     counted(r.errors, "error", "errors") + ", " +
                     counted(r.warnings, "warning", "warnings");
  const BuildVerdicts& b = r.build;
  if (b.present && (!b.leftOut.empty() || !b.warned.empty())) {
    text += "; " + counted(b.leftOut.size(), "recording", "recordings") +
            " left out by gestkit build, " + std::to_string(b.warned.size()) +
            " in with warnings";
    if (!b.conflicts.empty()) {
      text += ", " + counted(b.conflicts.size(), "label conflict", "label conflicts");
    }
  }
  return text;
}

std::vector<std::vector<std::string>> gesture_table(const CheckResult& r) {
  std::vector<std::vector<std::string>> rows = {{"gesture", "examples", "frames min", "median",
                                                 "max", "seconds min", "median", "max"}};
  for (const GestureSummary& g : r.gestures) {
    rows.push_back({gesture_label(g.name), std::to_string(g.examples),
                    plain_number(g.frames.min, 0), plain_number(g.frames.median, 1),
                    plain_number(g.frames.max, 0), format_number(g.seconds.min, "%.3f"),
                    format_number(g.seconds.median, "%.3f"), format_number(g.seconds.max, "%.3f")});
  }
  return rows;
}

bool check_set(const CheckOptions& options, CheckResult* result, htk::Error* err) {
  *result = CheckResult();
  if (options.minFrames < 0) {
    return htk::fail(err, htk::ErrorCode::kInvalid, "check: the fewest frames cannot be negative");
  }
  if (!(options.lengthTolerance >= 1 && options.lengthTolerance <= kMaxLengthTolerance)) {
    return htk::fail(err, htk::ErrorCode::kInvalid,
                     "check: the length tolerance must be from 1 to 1e9");
  }
  check_detail::Inputs inputs;
  if (!check_detail::gather_inputs(options, &inputs, err)) return false;
  check_detail::Findings findings(result);
  if (inputs.setMode) {
    check_detail::check_lists_mark(inputs, &findings);
    check_detail::read_build_verdicts(inputs, &findings, &result->build);
  }
  bool readAny = false;
  check_detail::check_texts(&inputs, &findings, &readAny);
  check_detail::check_params(options, inputs, &findings, result, &readAny);
  if (!readAny) {
    std::string why = "nothing could be read";
    if (!result->findings.empty()) {
      why += ": " + result->findings.front().file + ": " + result->findings.front().message;
      if (findings.count() > 1) {
        why += " (and " + counted(findings.count() - 1, "more", "more") + ")";
      }
    }
    return htk::fail(err, htk::ErrorCode::kInvalid, std::move(why));
  }
  if (inputs.setMode) check_detail::check_balance(inputs, &findings, result);
  check_detail::check_lengths(options.lengthTolerance, &findings, result);
  findings.finish(inputs.setFile);
  for (ExampleSummary& e : result->examples) {
    auto it = findings.per_example().find(e.name);
    if (it == findings.per_example().end()) continue;
    e.errors = it->second.errors;
    e.warnings = it->second.warnings;
  }
  std::stable_sort(result->findings.begin(), result->findings.end(),
                   [](const Finding& a, const Finding& b) { return a.file < b.file; });
  return true;
}

int run_check(const CheckOptions& options, std::FILE* out, std::FILE* err) {
  CheckResult result;
  htk::Error why;
  if (!check_set(options, &result, &why)) {
    std::fprintf(err, "gestkit: %s\n", htk::printable(why.message).c_str());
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
