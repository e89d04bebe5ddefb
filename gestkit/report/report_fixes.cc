// gestkit report: the list that opens the page, of the recordings to fix
// and what to do about each: what the build left out or took with
// warnings (from its state) and check's findings, as one table.
#include <algorithm>

#include "gestkit/common/strings.h"
#include "gestkit/report/report_internal.h"

namespace gestkit {
namespace report_detail {
namespace {

// At most this many recordings of each of the build's lists are shown.
constexpr std::size_t kVerdictRows = 200;

const char kLeftOutFix[] = "Fix the recording as the reason says, then run gestkit build again.";
const char kWarnedFix[] =
    "Look at the recording: it is in the set, but gestkit build --strict leaves it out.";
const char kTreeFix[] = "Move the file out of the recordings tree, or make it a recording.";
const char kConflictFix[] =
    "Look at both recordings and find which gesture it is; remove the other copy from the "
    "recordings tree, then run gestkit build again. Until then both stay suspect (gestkit "
    "build --strict leaves both out).";
const char kInConflictFix[] = "See the label conflict above: one of its two files is wrong.";

std::string joined(const std::vector<std::string>& notes) {
  std::string text;
  for (const std::string& n : notes) text += (text.empty() ? "" : "; ") + n;
  return text;
}

// One row of the table.
struct Row {
  const char* cssClass;  // of the row: finding, more, left-out, build-warning, tree-note
  Severity severity;
  const char* severityText;
  std::string example;  // its name, linked to its place when it has one
  std::string recording;
  std::string kind, message, fix, file;
};

void add_row(const Row& row, const Views& v, Page* page) {
  page->add(std::string("<tr class=\"") + row.cssClass + "\"><td class=\"" +
            severity_name(row.severity) + "\">" + row.severityText + "</td><td>");
  const std::string anchor = row.example.empty() ? "" : anchor_of(v, row.example);
  if (!anchor.empty()) page->add("<a href=\"#" + anchor + "\">");
  page->text(row.example);
  if (!anchor.empty()) page->add("</a>");
  if (!row.recording.empty()) {
    page->add("<br><span class=\"from\">");
    page->text(row.recording);
    page->add("</span>");
  }
  page->add("</td><td>");
  page->text(row.kind);
  page->add("</td><td>");
  page->text(row.message);
  page->add("</td><td class=\"fix\">");
  page->text(row.fix);
  page->add("</td><td class=\"file\">");
  page->text(row.file);
  page->add("</td></tr>\n");
}

// The notes of r as the list shows them: a label conflict's stands apart.
std::string shown_notes(const BuildVerdicts& b, const RecordingVerdict& r) {
  std::vector<std::string> notes;
  for (const std::string& n : r.notes) notes.push_back(shown_note(b, r, n));
  return joined(notes);
}

// The rows of one of the build's lists, and a last one for those not shown.
void add_verdicts(const BuildVerdicts& b, const std::vector<RecordingVerdict>& list, bool leftOut,
                  const Views& v, Page* page) {
  for (std::size_t i = 0; i < list.size() && i < kVerdictRows; ++i) {
    const RecordingVerdict& r = list[i];
    const bool onlyConflict =
        !r.notes.empty() && std::all_of(r.notes.begin(), r.notes.end(), [&](const std::string& n) {
          return shown_note(b, r, n) != n;
        });
    add_row({leftOut ? "left-out" : "build-warning",
             leftOut ? Severity::kError : Severity::kWarning,
             leftOut ? "not in the set" : "warning", r.name, "",
             leftOut ? "left-out" : "build-warning", shown_notes(b, r),
             onlyConflict ? kInConflictFix : leftOut ? kLeftOutFix : kWarnedFix, r.recording},
            v, page);
  }
  if (list.size() > kVerdictRows) {
    add_row({"more", leftOut ? Severity::kError : Severity::kWarning,
             leftOut ? "not in the set" : "warning", "", "", leftOut ? "left-out" : "build-warning",
             "and " + grouped_number(list.size() - kVerdictRows) +
                 " more (gestkit check --json lists them all)",
             leftOut ? kLeftOutFix : kWarnedFix, ""},
            v, page);
  }
}

// check's findings of one severity, each kind's counted ones after its
// last kept one.
void add_findings(const CheckResult& r, Severity s, const Views& v, Page* page) {
  for (std::size_t i = 0; i < r.findings.size(); ++i) {
    const Finding& f = r.findings[i];
    if (f.severity != s) continue;
    std::string recording;
    auto from = r.build.recordingOf.find(f.example);
    if (!f.example.empty() && from != r.build.recordingOf.end()) recording = from->second;
    add_row({"finding", s, severity_name(s), f.example, recording, f.kind, f.message,
             fix_for(f.kind), f.file},
            v, page);
    for (const FoldedFindings& m : r.more) {
      if (m.kind != f.kind) continue;
      const bool last = std::none_of(r.findings.begin() + static_cast<long>(i) + 1,
                                     r.findings.end(),
                                     [&m](const Finding& g) { return g.kind == m.kind; });
      if (last) {
        add_row({"more", s, severity_name(s), "", "", m.kind, folded_text(m), fix_for(m.kind),
                 m.file},
                v, page);
      }
    }
  }
}

// What the models take a conflict's recording for, where the evaluation
// holds both of its examples.
std::string models_opinion(const BuildConflict& c, const SetEvaluation* e) {
  if (e == nullptr) return "";
  for (const LabelConflict& lc : e->conflicts) {
    bool first = false, second = false;
    for (std::size_t i : lc.examples) {
      const std::string& file = e->examples[i].file;
      const std::string name = base_name(file).substr(0, base_name(file).rfind('.'));
      first = first || name == c.first.name;
      second = second || name == c.second.name;
    }
    if (!first || !second || lc.recognized < 0) continue;
    const std::string g = e->hmm.gestures[static_cast<std::size_t>(lc.recognized)];
    return lc.agrees ? "; the models take it for " + g
                     : "; the models take it for neither, but for " + g;
  }
  return "";
}

// One row for each recording filed under two gestures, naming both.
void add_conflicts(const BuildVerdicts& b, const Views& v, const SetEvaluation* e, Page* page) {
  for (const BuildConflict& c : b.conflicts) {
    page->add("<tr class=\"conflict\"><td class=\"error\">label conflict</td><td>");
    bool first = true;
    for (const RecordingVerdict* side : {&c.first, &c.second}) {
      if (!first) page->add("<br>");
      first = false;
      const std::string anchor = anchor_of(v, side->name);
      if (!anchor.empty()) page->add("<a href=\"#" + anchor + "\">");
      page->text(side->name);
      if (!anchor.empty()) page->add("</a>");
      page->add(" <span class=\"from\">(");
      page->text(side->gesture);
      page->add(")</span>");
    }
    page->add("</td><td>label-conflict</td><td>");
    page->text(c.words + ": one of them is wrong" + models_opinion(c, e));
    page->add("</td><td class=\"fix\">");
    page->text(kConflictFix);
    page->add("</td><td class=\"file\">");
    page->text(c.first.recording);
    page->add("<br>");
    page->text(c.second.recording);
    page->add("</td></tr>\n");
  }
}

std::string intro(const CheckResult& r) {
  std::string text;
  const BuildVerdicts& b = r.build;
  if (b.present) {
    text = "gestkit build left " + counted(b.leftOut.size(), "recording", "recordings") +
           " out of the set and put " + std::to_string(b.warned.size()) + " in with warnings";
    if (!b.tree.empty()) {
      text += ", with " + counted(b.tree.size(), "note", "notes") + " on the tree";
    }
    if (!b.conflicts.empty()) {
      text += "; it found " +
              counted(b.conflicts.size(), "recording", "recordings") + " filed under two gestures";
    }
    text += "; ";
  }
  return text + "gestkit check finds " + counted(r.errors, "error", "errors") + " and " +
         counted(r.warnings, "warning", "warnings") + ".";
}

}  // namespace

void add_fix_list(const CheckResult& r, const Views& v, const SetEvaluation* evaluation,
                  Page* page) {
  page->add("<h2 id=\"findings\">Recordings to fix</h2>\n");
  const BuildVerdicts& b = r.build;
  const bool buildSays = !b.leftOut.empty() || !b.warned.empty() || !b.tree.empty();
  if (r.findings.empty() && !buildSays) {
    page->add("<p>None: ");
    if (b.present) page->add("gestkit build left no recording out, and ");
    page->add("gestkit check finds nothing wrong.</p>\n");
    return;
  }
  page->add("<p id=\"fix-intro\">");
  page->text(intro(r));
  page->add("</p>\n");
  page->add(
      "<table class=\"findings\" id=\"findings-table\"><tr><th>severity</th><th>example"
      "</th><th>kind</th><th>what is wrong</th><th>what to do</th><th>file</th></tr>\n");
  add_conflicts(b, v, evaluation, page);
  add_verdicts(b, b.leftOut, true, v, page);
  add_findings(r, Severity::kError, v, page);
  add_verdicts(b, b.warned, false, v, page);
  for (std::size_t i = 0; i < b.tree.size() && i < kVerdictRows; ++i) {
    add_row({"tree-note", Severity::kWarning, "warning", "", "", "tree-note", b.tree[i].what,
             kTreeFix, b.tree[i].path},
            v, page);
  }
  add_findings(r, Severity::kWarning, v, page);
  page->add("</table>\n");
}

}  // namespace report_detail
}  // namespace gestkit
