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

// The rows of one of the build's lists, and a last one for those not shown.
void add_verdicts(const std::vector<RecordingVerdict>& list, bool leftOut, const Views& v,
                  Page* page) {
  for (std::size_t i = 0; i < list.size() && i < kVerdictRows; ++i) {
    const RecordingVerdict& r = list[i];
    add_row({leftOut ? "left-out" : "build-warning",
             leftOut ? Severity::kError : Severity::kWarning,
             leftOut ? "not in the set" : "warning", r.name, "",
             leftOut ? "left-out" : "build-warning", joined(r.notes),
             leftOut ? kLeftOutFix : kWarnedFix, r.recording},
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

std::string intro(const CheckResult& r) {
  std::string text;
  const BuildVerdicts& b = r.build;
  if (b.present) {
    text = "gestkit build left " + counted(b.leftOut.size(), "recording", "recordings") +
           " out of the set and put " + std::to_string(b.warned.size()) + " in with warnings";
    if (!b.tree.empty()) {
      text += ", with " + counted(b.tree.size(), "note", "notes") + " on the tree";
    }
    text += "; ";
  }
  return text + "gestkit check finds " + counted(r.errors, "error", "errors") + " and " +
         counted(r.warnings, "warning", "warnings") + ".";
}

}  // namespace

void add_fix_list(const CheckResult& r, const Views& v, Page* page) {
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
  add_verdicts(b.leftOut, true, v, page);
  add_findings(r, Severity::kError, v, page);
  add_verdicts(b.warned, false, v, page);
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
