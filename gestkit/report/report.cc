#include "gestkit/report/report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "gestkit/check/check.h"
#include "gestkit/common/markup.h"
#include "gestkit/common/strings.h"
#include "gestkit/report/report_internal.h"
#include "gestkit/view/heatmap.h"
#include "htk/file_id.h"
#include "htk/file_names.h"
#include "htk/param_file.h"
#include "htk/text.h"
#include "htk/whole_file.h"

namespace gestkit {
namespace report_detail {
namespace {

constexpr std::size_t kPageChunk = 1 << 16;  // bytes buffered before a write

// Nothing is loaded from anywhere: no scripts, styles, fonts, images or
// connections but the page's own inline style and script.
const char kHead[] = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'">
<meta name="viewport" content="width=device-width, initial-scale=1">
<script>window.onerror=function(m){var e=document.documentElement;e.setAttribute('data-script-errors',(e.getAttribute('data-script-errors')||'')+String(m)+'\n');};</script>
<style>
body{font:14px/1.45 sans-serif;margin:24px auto;padding:0 16px;color:#1f1f1f;max-width:1240px}
h1{font-size:22px;margin-bottom:4px}h2{font-size:18px;margin-top:36px;border-bottom:1px solid #ccc}
h3{font-size:15px;margin:22px 0 8px}nav a{margin-right:14px}
table{border-collapse:collapse}th,td{padding:3px 9px;border-bottom:1px solid #e6e6e6;text-align:right}
th{background:#f4f4f4}th:first-child,td:first-child{text-align:left}
table.findings td,table.findings th{text-align:left;vertical-align:top}
td.file{color:#555;min-width:14em;overflow-wrap:anywhere}
.error{color:#b00020;font-weight:bold}.warning{color:#9a5800;font-weight:bold}
svg.chart{display:block;margin:8px 0}
svg.chart text{font:12px sans-serif;dominant-baseline:middle;fill:#1f1f1f}
svg.chart text.name{text-anchor:end}svg.chart text.tick{text-anchor:middle}
.bar{fill:#3b6ea5}.box{fill:#dce6f1;stroke:#89a3bf}.median{stroke:#17385a;stroke-width:2}
.dot{fill:#3b6ea5;fill-opacity:.6}.dot.bad{fill:#d00000;fill-opacity:1}.axis{stroke:#555}
.cut{stroke:#d00000;stroke-dasharray:3 3}
.gallery{display:flex;flex-wrap:wrap;gap:10px}
figure.ex{margin:0;padding:6px;border:1px solid #d6d6d6;border-radius:4px;width:200px}
figure.ex.bad{border-color:#d00000;box-shadow:0 0 0 1px #d00000}
.thumb{display:block;width:200px;height:64px;background:#eee}
canvas.thumb,canvas.mean,canvas.scale{image-rendering:pixelated}
div.thumb{font-size:12px;color:#555;text-align:center;line-height:64px}
figcaption{font-size:12px;margin-top:4px;overflow-wrap:anywhere}
.mark{color:#d00000;font-weight:bold}.kinds{color:#b00020}
ul.more{columns:3;font-size:12px}
.meanmap{display:flex;align-items:flex-start}
.mlabels div{height:22px;line-height:22px;text-align:right;padding-right:8px;white-space:nowrap}
canvas.scale{width:256px;height:12px;vertical-align:middle;margin:0 6px}
.swatch{display:inline-block;width:14px;height:12px;background:#b0b0b0;vertical-align:middle;margin:0 4px 0 14px}
.axisnote,.readout,.legend{font-size:12px;color:#444}
:target{outline:3px solid #f0a000}
table.confusion td.cell{text-align:center;min-width:3em}table.confusion td.diagonal{font-weight:bold}
td.fix{color:#1f4f1f;min-width:12em}.from{color:#666;font-size:12px;overflow-wrap:anywhere}
.few,.off{color:#9a5800;font-weight:bold}.bar.few{fill:#d08a00}
tr.more td{font-style:italic}.outliers{font-size:12px}
figure.ex.suspect{width:232px}figure.ex.likely{border:3px solid #c00000;box-shadow:none}
figure.ex.possible{border:3px dashed #e07b00;box-shadow:none}
figure.ex.ordinary{border:1px solid #9a9a9a;box-shadow:none}
.key{display:inline-block;padding:0 6px;border-radius:3px;margin-right:2px}
.key.likely{border:3px solid #c00000}.key.possible{border:3px dashed #e07b00}
.key.ordinary{border:1px solid #9a9a9a}
.grade{font-weight:bold}.grade.likely{color:#c00000}.grade.possible{color:#b35f00}
.grade.ordinary{color:#666}ul.also{margin:4px 0;padding-left:16px;color:#444}
.also.none{color:#777}a.show{font-size:12px}
.swatch0{display:inline-block;min-width:16px;padding:0 3px;text-align:center;border:1px solid #ddd}
table.confusion td.mistake{font-weight:bold}table.confusion td.recall,table.confusion
td.precision{color:#333;background:#f4f4f4}tr.conflict td{background:#fff4f4}
</style>
)";

}  // namespace

void make_views(const CheckResult& r, Views* v) {
  v->build = &r.build;
  v->examples.resize(r.examples.size());
  for (std::size_t i = 0; i < r.examples.size(); ++i) {
    v->examples[i].summary = &r.examples[i];
    v->examples[i].anchor = "ex-" + std::to_string(i);
    v->byName.emplace(r.examples[i].name, i);
  }
  for (const Finding& f : r.findings) {
    if (f.example.empty()) continue;
    ExampleView* e;
    auto it = v->byName.find(f.example);
    if (it != v->byName.end()) {
      e = &v->examples[it->second];
    } else {
      auto [at, added] = v->unreadByName.emplace(f.example, v->unread.size());
      if (added) {
        v->unread.emplace_back();
        v->unread.back().anchor = "nx-" + std::to_string(at->second);
        v->unreadNames.push_back(f.example);
      }
      e = &v->unread[at->second];
    }
    e->findings.push_back(&f);
    if (it == v->byName.end()) {
      ++(f.severity == Severity::kError ? e->errors : e->warnings);
      e->hasError = e->hasError || f.severity == Severity::kError;
    }
  }
  std::map<std::string, const std::vector<std::string>*> warnedByName;
  for (const RecordingVerdict& w : r.build.warned) warnedByName.emplace(w.name, &w.notes);
  // The counts of the summaries hold the findings only counted, too.
  for (ExampleView& e : v->examples) {
    auto warned = warnedByName.find(e.summary->name);
    if (warned != warnedByName.end()) e.buildWarnings = warned->second;
    e.errors = e.summary->errors;
    e.warnings = e.summary->warnings;
    e.hasError = e.errors > 0;
    auto from = r.build.recordingOf.find(e.summary->name);
    if (from != r.build.recordingOf.end()) e.recording = from->second;
  }
  std::map<std::string, std::size_t> gestureIndex;
  for (const GestureSummary& g : r.gestures) {
    gestureIndex.emplace(g.name, v->gestures.size());
    v->gestures.emplace_back();
    v->gestures.back().summary = &g;
    v->gestures.back().anchor = "g-" + std::to_string(v->gestures.size() - 1);
  }
  for (const ExampleView& e : v->examples) {
    auto it = gestureIndex.find(e.summary->gesture);
    if (it != gestureIndex.end()) v->gestures[it->second].examples.push_back(&e);
  }
}

std::string anchor_of(const Views& v, const std::string& example) {
  auto it = v.byName.find(example);
  if (it != v.byName.end()) return v.examples[it->second].anchor;
  auto un = v.unreadByName.find(example);
  return un != v.unreadByName.end() ? v.unread[un->second].anchor : "";
}

namespace {

// The rate column of a gesture: its median frames a second and their range,
// marked where it differs from the others.
std::string rate_cells(const GestureSummary& g) {
  if (g.timedExamples == 0) return "<td>-</td><td>-</td>";
  const std::string median = plain_number(g.framesPerSecond.median, 2);
  std::string cells = g.rateDiffers ? "<td class=\"off\" title=\"differs from the other "
                                      "gestures' rate by more than " +
                                          plain_number(kRateTolerance * 100, 0) +
                                          "%\">&#9670; " + median + "</td>"
                                    : "<td>" + median + "</td>";
  return cells + "<td>" + plain_number(g.framesPerSecond.min, 2) + " to " +
         plain_number(g.framesPerSecond.max, 2) + "</td>";
}

void add_summary_table(const CheckResult& r, const Views& v, Page* page) {
  const std::vector<std::vector<std::string>> rows = gesture_table(r);
  page->add("<h2 id=\"gestures\">Gestures</h2>\n<table id=\"summary\"><tr>");
  for (const std::string& heading : rows.front()) page->add("<th>" + heading + "</th>");
  page->add("<th>frames/s median</th><th>frames/s range</th></tr>\n");
  bool anyFew = false, anyOff = false;
  for (std::size_t i = 0; i < v.gestures.size(); ++i) {
    const GestureSummary& g = *v.gestures[i].summary;
    const std::vector<std::string>& row = rows[i + 1];
    anyFew = anyFew || g.fewExamples;
    anyOff = anyOff || g.rateDiffers;
    page->add("<tr><td><a href=\"#" + v.gestures[i].anchor + "\">");
    page->text(row.front());
    page->add("</a></td>");
    for (std::size_t c = 1; c < row.size(); ++c) {
      page->add(c == 1 && g.fewExamples
                    ? "<td class=\"few\" title=\"under a third of the median count\">&#9650; " +
                          row[c] + "</td>"
                    : "<td>" + row[c] + "</td>");
    }
    page->add(rate_cells(g) + "</tr>\n");
  }
  page->add("</table>\n<p class=\"legend\">frames/s: 10,000,000 / sampPeriod of each "
            "example, the median and the range of the gesture's.");
  if (anyFew) {
    page->add(" <span class=\"few\">&#9650;</span> a gesture with under a third of the "
              "median count of examples per gesture.");
  }
  if (anyOff) {
    page->add(" <span class=\"off\">&#9670;</span> a median rate more than " +
              plain_number(kRateTolerance * 100, 0) +
              "% away from the median of every gesture's: recorded at another rate, or with "
              "durations in another unit.");
  }
  page->add("</p>\n<h3>Examples per gesture</h3>\n");
  add_examples_chart(v.gestures, page);
}

// The codes 0 to kLastScaleCode, the scale from end to end.
void add_scale_legend(const char* low, const char* high, Page* page) {
  std::vector<uint8_t> codes;
  for (int c = 0; c <= kLastScaleCode; ++c) codes.push_back(static_cast<uint8_t>(c));
  page->add(std::string("<p class=\"legend\">") + low);
  add_canvas(codes, codes.size(), 1, "scale", "", page);
  page->add(std::string(high) + "<span class=\"swatch\"></span>not finite</p>\n");
}

// A red mark with the example's findings as its tooltip, and their kinds.
void add_mark(const ExampleView& e, Page* page) {
  if (!e.bad()) return;
  std::string tip, kinds;
  for (const Finding* f : e.findings) {
    tip += std::string(tip.empty() ? "" : "\n") + severity_name(f->severity) + " " + f->kind +
           ": " + f->message;
    if (kinds.find(f->kind) == std::string::npos) kinds += (kinds.empty() ? "" : ", ") + f->kind;
  }
  if (e.buildWarnings != nullptr) {
    for (const std::string& w : *e.buildWarnings) {
      tip += std::string(tip.empty() ? "" : "\n") + "build warning: " + w;
    }
    if (kinds.find("build-warning") == std::string::npos) {
      kinds += (kinds.empty() ? "" : ", ") + std::string("build-warning");
    }
  }
  const std::size_t all = e.errors + e.warnings;
  if (all > e.findings.size()) {
    tip += std::string(tip.empty() ? "" : "\n") + "and " +
           counted(all - e.findings.size(), "more finding", "more findings") +
           " (see the list to fix)";
  }
  page->add("<span class=\"mark\" title=\"");
  page->text(tip);
  page->add("\">&#9679;</span> ");
  page->add("<span class=\"kinds\">");
  page->text(kinds);
  page->add("</span><br>");
}

std::string length_text(const ExampleSummary& s) {
  return counted(static_cast<uint64_t>(std::max<int64_t>(s.frames, 0)), "frame", "frames") + ", " +
         format_number(s.seconds, "%.3f") + " s";
}

void add_gallery(const GestureView& g, htk::ParamReader* reader, Page* page) {
  page->add("<h3 id=\"" + g.anchor + "\">");
  page->text(gesture_label(g.summary->name));
  page->add(" (" + counted(g.examples.size(), "example", "examples") + ")</h3>\n");
  // Examples with errors first, then the suspects and those with warnings,
  // then the others; every suspect is drawn, past the usual number if need
  // be, so that a link to one lands on its thumbnail.
  std::vector<const ExampleView*> order = g.examples;
  const auto rank = [](const ExampleView* e) {
    return e->hasError ? 0 : e->bad() || e->grade != models::SuspectGrade::kNone ? 1 : 2;
  };
  std::stable_sort(order.begin(), order.end(), [&rank](const ExampleView* a,
                                                       const ExampleView* b) {
    return rank(a) < rank(b);
  });
  std::size_t shown = std::min(order.size(), kThumbnailsPerGesture);
  for (std::size_t i = shown; i < order.size(); ++i) {
    if (order[i]->grade != models::SuspectGrade::kNone) shown = i + 1;
  }
  page->add("<div class=\"gallery\">\n");
  for (std::size_t i = 0; i < shown; ++i) {
    const ExampleView& e = *order[i];
    const std::string grade = models::grade_name(e.grade);
    page->add("<figure class=\"ex" + std::string(e.bad() ? " bad" : "") +
              (grade.empty() ? "" : " " + grade) + "\" id=\"" + e.anchor + "\">");
    add_thumbnail(e, reader, page);
    page->add("<figcaption>");
    add_mark(e, page);
    page->add("<b>");
    page->text(e.summary->name);
    page->add("</b><br>" + length_text(*e.summary));
    if (!grade.empty()) {
      page->add("<br><span class=\"grade " + grade + "\">suspect: " + grade + "</span>");
    }
    page->add("</figcaption></figure>\n");
  }
  page->add("</div>\n");
  if (shown == order.size()) return;
  page->add("<details><summary>and " + std::to_string(order.size() - shown) +
            " more</summary><ul class=\"more\">\n");
  for (std::size_t i = shown; i < order.size(); ++i) {
    const ExampleView& e = *order[i];
    page->add("<li id=\"" + e.anchor + "\">");
    add_mark(e, page);
    page->text(e.summary->name);
    page->add(": " + length_text(*e.summary) + "</li>\n");
  }
  page->add("</ul></details>\n");
}

void add_unread(const Views& v, Page* page) {
  if (v.unread.empty()) return;
  page->add("<h3 id=\"unread\">Examples without a readable parameter file</h3>\n<ul>\n");
  for (std::size_t i = 0; i < v.unread.size(); ++i) {
    page->add("<li id=\"" + v.unread[i].anchor + "\">");
    add_mark(v.unread[i], page);
    page->text(v.unreadNames[i]);
    page->add("</li>\n");
  }
  page->add("</ul>\n");
}

// The colours of the codes 0 to 255 as the script's array: r, g, b a code.
template <typename Colour>
std::string palette_text(Colour colour) {
  std::string palette;
  for (int code = 0; code <= 255; ++code) {
    const Rgb c = colour(static_cast<uint8_t>(code));
    palette += (code == 0 ? "" : ",") + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
               std::to_string(c.b);
  }
  return palette;
}

// The script: draws every canvas from its codes (on the diverging scale
// where it says so), shows the mean and z-score under the pointer, and
// says on the body how many canvases it drew.
void add_script(Page* page) {
  page->add("<script>\n(function(){\nvar P=[" + palette_text(code_colour) + "];\nvar D=[" +
            palette_text(diverging_code_colour) + "];\n" + R"(function draw(c){
var q=atob(c.getAttribute('data-q')),w=c.width,h=c.height,x=c.getContext('2d');
var im=x.createImageData(w,h),d=im.data,p=c.getAttribute('data-palette')==='diverging'?D:P;
for(var i=0;i<w*h;i++){var k=q.charCodeAt(i)*3;d[4*i]=p[k];d[4*i+1]=p[k+1];d[4*i+2]=p[k+2];d[4*i+3]=255;}
x.putImageData(im,0,0);}
var cs=document.querySelectorAll('canvas[data-q]');
for(var i=0;i<cs.length;i++)draw(cs[i]);
var m=document.querySelector('canvas.mean');
if(m){var v=JSON.parse(m.getAttribute('data-v')),z=JSON.parse(m.getAttribute('data-z'));
var n=JSON.parse(m.getAttribute('data-names')),r=document.getElementById('mean-readout');
m.addEventListener('mousemove',function(ev){var b=m.getBoundingClientRect();
var col=Math.floor((ev.clientX-b.left)/b.width*m.width),row=Math.floor((ev.clientY-b.top)/b.height*m.height);
if(row<0||col<0||row>=m.height||col>=m.width)return;var val=v[row][col],s=z[row][col];
r.textContent=n[row]+', feature '+col+': '+(val===null?'no mean':'mean '+val.toPrecision(6)+
', z '+(s>=0?'+':'')+s.toFixed(2)+' SD');});}
function reveal(){if(!location.hash)return;var t=document.getElementById(decodeURIComponent(location.hash.slice(1)));
for(var d=t&&t.parentElement;d;d=d.parentElement){if(d.tagName==='DETAILS')d.open=true;}}
window.addEventListener('hashchange',reveal);reveal();
document.body.setAttribute('data-drawn',String(cs.length));
})();
</script>
)");
}

void write_page(const ReportOptions& o, const CheckResult& r,
                const SetEvaluation* evaluation, const htk::Error& evaluationFailure,
                Page* page) {
  Views v;
  make_views(r, &v);
  if (evaluation != nullptr) mark_suspects(*evaluation, &v);
  page->add(kHead);
  page->add("<title>");
  page->text("gestkit report: " + o.dir);
  page->add("</title>\n</head>\n<body>\n<h1>Training set ");
  page->text(o.dir);
  page->add("</h1>\n<p id=\"totals\">");
  page->text(totals_text(r));
  page->add(std::string("</p>\n<nav>") +
            (o.evaluate ? "<a href=\"#evaluation\">Evaluation</a>" : "") +
            "<a href=\"#findings\">To fix</a><a href=\"#gestures\">Gestures</a>"
            "<a href=\"#lengths\">Lengths</a><a href=\"#means\">Feature means</a>"
            "<a href=\"#examples\">Examples</a></nav>\n");
  htk::ParamReader reader;  // one for every thumbnail, so its buffer is made once
  if (o.evaluate) add_evaluation(evaluation, evaluationFailure, v, &reader, page);
  add_fix_list(r, v, evaluation, page);
  add_summary_table(r, v, page);
  page->add(
      "<h2 id=\"lengths\">Example lengths</h2>\n<p class=\"legend\">One dot an example "
      "(red: with a finding, or too long for the axis; click for its thumbnail); the box "
      "holds the middle half of its gesture, the line is the median.</p>\n");
  add_lengths_chart(v.gestures, page);
  page->add("<h2 id=\"means\">Mean of each feature per gesture, as z-scores</h2>\n");
  add_mean_map(r, v.gestures, page);
  page->add("<h2 id=\"examples\">Examples</h2>\n");
  add_scale_legend("each thumbnail from its own smallest value", "to its largest", page);
  for (const GestureView& g : v.gestures) add_gallery(g, &reader, page);
  add_unread(v, page);
  add_script(page);
  page->add("</body>\n</html>\n");
}

}  // namespace

// The example's thumbnail: its frames as gestkit plot draws them.
void add_thumbnail(const ExampleView& e, htk::ParamReader* reader, Page* page) {
  htk::Error why;
  HeatGrid grid;
  if (!reader->open(e.summary->extPath, &why, htk::Compressed::kDecode) ||
      !read_heat_grid(reader, kThumbnailCols, kThumbnailRows, &grid, &why)) {
    page->add("<div class=\"thumb\" title=\"");
    page->text(why.message);
    page->add("\">cannot be read</div>");
    return;
  }
  if (grid.cols == 0) {
    page->add("<div class=\"thumb\">no frames</div>");
    return;
  }
  std::vector<uint8_t> codes(grid.cells.size());
  colour_codes(grid.cells.data(), codes.size(), grid.range(), codes.data());
  add_canvas(codes, grid.cols, grid.rows, "thumb",
             "title=\"from " + significant_number(grid.min, 4) + " (dark) to " +
                 significant_number(grid.max, 4) + " (bright)\"",
             page);
}

void Page::add(const std::string& markup) {
  if (err_.failed()) return;
  buffer_ += markup;
  bytes_ += markup.size();
  if (buffer_.size() >= kPageChunk) flush();
}

void Page::text(const std::string& text) { add(html_escape(text)); }

void Page::flush() {
  // A write that fails is kept in err_; then nothing more is written.
  if (!err_.failed()) htk::write_all(fd_, buffer_.data(), buffer_.size(), &err_);
  buffer_.clear();
}

bool Page::finish(htk::Error* err) {
  flush();
  if (!err_.failed()) return true;
  *err = err_;
  return false;
}

void add_canvas(const std::vector<uint8_t>& codes, std::size_t width, std::size_t height,
                const std::string& cssClass, const std::string& extraAttributes, Page* page) {
  page->add("<canvas class=\"" + cssClass + "\" width=\"" + std::to_string(width) + "\" height=\"" +
            std::to_string(height) + "\" data-q=\"" + base64(codes.data(), codes.size()) + "\"" +
            (extraAttributes.empty() ? "" : " " + extraAttributes) + "></canvas>");
}

}  // namespace report_detail

namespace {

// "gestkit: report: cannot evaluate: REASON", a line a reason.
void print_evaluation_failure(const htk::Error& failure, std::FILE* err) {
  for (const std::string& reason : failure.lines()) {
    std::fprintf(err, "gestkit: report: cannot evaluate: %s\n", htk::printable(reason).c_str());
  }
}

}  // namespace

int run_report(const ReportOptions& o, std::FILE* out, std::FILE* err) {
  struct stat st;
  if (::stat(o.dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    std::fprintf(err, "gestkit: report: %s: not a folder; report reads a training set folder\n",
                 htk::printable(o.dir).c_str());
    return kExitTrouble;
  }
  CheckOptions check;
  check.inputs = {o.dir};
  CheckResult result;
  htk::Error why;
  if (!check_set(check, &result, &why)) {
    std::fprintf(err, "gestkit: %s\n", htk::printable(why.message).c_str());
    return kExitTrouble;
  }
  // The evaluation: a set it cannot read is trouble, and no page; folds it
  // cannot train on are said on the page.
  SetEvaluation evaluation;
  htk::Error evaluationFailure;
  bool evaluated = false;
  if (o.evaluate) {
    EvaluationFault fault = EvaluationFault::kNone;
    evaluated = o.trainedOn.empty()
                    ? evaluate_set(o.dir, o.evaluation, &evaluation, &fault, &evaluationFailure)
                    : evaluate_held_out(o.trainedOn, o.dir, o.evaluation, &evaluation, &fault,
                                        &evaluationFailure);
    if (!evaluated && fault == EvaluationFault::kSet) {
      print_evaluation_failure(evaluationFailure, err);
      return kExitTrouble;
    }
  }
  // The page never replaces a file it was made from.
  std::vector<std::string> inputs;
  for (const char* name : {htk::kLabelListName, htk::kMlfName, htk::kScriptName,
                           htk::kGestureListName}) {
    inputs.push_back(join_path(o.dir, name));
  }
  for (const ExampleSummary& e : result.examples) {
    inputs.push_back(e.extPath);
    inputs.push_back(label_path_of(e.extPath));
  }
  if (const std::string* input = htk::overwritten_input(o.output, inputs)) {
    std::fprintf(err, "gestkit: report: %s: %s; give another name\n",
                 htk::printable(o.output).c_str(),
                 input_named(o.output, *input, "the report").c_str());
    return kExitTrouble;
  }
  htk::TempOutput file;
  htk::Error reason;  // why the page is not written
  bool written = file.create(o.output, &reason);
  if (written) {
    report_detail::Page page(file.fd());
    report_detail::write_page(o, result, evaluated ? &evaluation : nullptr, evaluationFailure,
                              &page);
    written = page.finish(&reason) && file.commit(&reason);
  }
  if (!written) {
    std::fprintf(err, "gestkit: report: %s: %s\n", htk::printable(o.output).c_str(),
                 htk::printable(reason.message).c_str());
    return kExitTrouble;
  }
  std::string line = o.output + ": " + totals_text(result);
  if (evaluated) line += "; accuracy " + fixed_number(evaluation.hmm.accuracy, 3);
  std::fprintf(out, "%s\n", htk::printable(line).c_str());
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fputs("gestkit: report: cannot write to standard output\n", err);
    return kExitTrouble;
  }
  if (o.evaluate && !evaluated) {
    print_evaluation_failure(evaluationFailure, err);
    return kExitFound;
  }
  return result.errors > 0 ? kExitFound : kExitOk;
}

}  // namespace gestkit
