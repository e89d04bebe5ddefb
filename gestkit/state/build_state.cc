#include "gestkit/state/build_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "gestkit/common/strings.h"
#include "htk/unique_file.h"
#include "htk/whole_file.h"

namespace gestkit {
namespace {

constexpr const char kMagic[] = "gestkit-build-state 1";

// Reads the whole file at path; *found false when there is none.
bool read_all(const std::string& path, std::string* text, bool* found, std::string* err) {
  text->clear();
  htk::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    *found = false;
    if (errno == ENOENT) return true;
    *err = path + ": " + std::strerror(errno);
    return false;
  }
  *found = true;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *err = path + ": not a regular file";
    return false;
  }
  text->reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *err = path + ": cannot read: " + std::strerror(errno);
      return false;
    }
    if (got == 0) return true;
    text->append(buffer, static_cast<std::size_t>(got));
  }
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return fields;
    from = tab + 1;
  }
}

std::string stamp_text(const FileStamp& s) {
  if (!s.present) return "-";
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%" PRIu64 ":%" PRId64 ":%" PRId64 ":%" PRIu64, s.size,
                s.mtimeNs, s.ctimeNs, s.inode);
  return buffer;
}

bool parse_stamp(const std::string& text, FileStamp* s) {
  *s = FileStamp();
  if (text == "-") return true;
  char tail;
  if (std::sscanf(text.c_str(), "%" SCNu64 ":%" SCNd64 ":%" SCNd64 ":%" SCNu64 "%c", &s->size,
                  &s->mtimeNs, &s->ctimeNs, &s->inode, &tail) != 4) {
    return false;
  }
  s->present = true;
  return true;
}

bool parse_verdict(const std::string& text, Verdict* v) {
  for (Verdict candidate : {Verdict::kConverted, Verdict::kWarned, Verdict::kFailed}) {
    if (text == verdict_name(candidate)) {
      *v = candidate;
      return true;
    }
  }
  return false;
}

bool parse_number(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 19) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

// The fields of one line, unescaped; false when an escape is unknown.
bool unescaped_fields(const std::string& line, std::vector<std::string>* fields) {
  *fields = split_tabs(line);
  for (std::string& f : *fields) {
    std::string plain;
    if (!unescape_field(f, &plain)) return false;
    f = std::move(plain);
  }
  return true;
}

bool parse_int32(const std::string& text, int32_t* value) {
  const bool negative = !text.empty() && text[0] == '-';
  uint64_t magnitude = 0;
  if (!parse_number(negative ? text.substr(1) : text, &magnitude) ||
      magnitude > (negative ? 0x80000000u : 0x7FFFFFFFu)) {
    return false;
  }
  *value = static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude)
                                         : static_cast<int64_t>(magnitude));
  return true;
}

bool parse_hash(const std::string& text, ExampleRecord* e) {
  e->hasHash = text != "-";
  if (!e->hasHash) return true;
  if (text.size() != 16 || !std::all_of(text.begin(), text.end(), is_hex)) return false;
  e->dataHash = std::stoull(text, nullptr, 16);
  return true;
}

constexpr std::size_t kExampleFields = 13;  // "example" to CONVERSION_NOTES

bool parse_example(const std::vector<std::string>& f, ExampleRecord* e) {
  if (f.size() < kExampleFields) return false;
  e->recording = f[1];
  e->gesture = f[2];
  e->outName = f[3];
  uint64_t conversionNotes = 0;
  if (!parse_verdict(f[4], &e->verdict) || !parse_int32(f[5], &e->duration) ||
      !parse_int32(f[6], &e->frames) || !parse_hash(f[7], e) || !parse_stamp(f[8], &e->data) ||
      !parse_stamp(f[9], &e->time) || !parse_stamp(f[10], &e->ext) ||
      !parse_stamp(f[11], &e->lab) || !parse_number(f[12], &conversionNotes) ||
      conversionNotes > f.size() - kExampleFields) {
    return false;
  }
  const auto setFrom = f.begin() + static_cast<std::ptrdiff_t>(kExampleFields + conversionNotes);
  e->notes.assign(f.begin() + kExampleFields, setFrom);
  e->setNotes.assign(setFrom, f.end());
  return true;
}

// One line of the state file into *state; false when it does not parse.
bool parse_line(const std::string& line, BuildState* state, std::string* why) {
  std::vector<std::string> f;
  if (!unescaped_fields(line, &f)) return *why = "an unknown escape", false;
  const std::string& kind = f[0];
  if (kind == "recordings" && f.size() == 2) {
    state->recordings = f[1];
  } else if (kind == "names" && f.size() == 2 &&
             (f[1] == "example" || f[1] == "gesture-example")) {
    state->names = f[1];
  } else if (kind == "generation" && f.size() == 2 && parse_number(f[1], &state->generation)) {
  } else if (kind == "note" && f.size() == 3) {
    state->tree.push_back({f[1], f[2]});
  } else if (kind == "example") {
    ExampleRecord e;
    if (!parse_example(f, &e)) return *why = "a malformed example record", false;
    state->examples.push_back(std::move(e));
  } else {
    *why = "an unknown record \"" + kind + "\"";
    return false;
  }
  return true;
}

}  // namespace

bool operator==(const FileStamp& a, const FileStamp& b) {
  return a.present == b.present && a.size == b.size && a.mtimeNs == b.mtimeNs &&
         a.ctimeNs == b.ctimeNs && a.inode == b.inode;
}

FileStamp stamp_of(const struct stat& st) {
  FileStamp s;
  s.present = true;
  s.size = static_cast<uint64_t>(st.st_size);
  s.mtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  s.ctimeNs = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  s.inode = static_cast<uint64_t>(st.st_ino);
  return s;
}

FileStamp stamp_path(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? stamp_of(st) : FileStamp();
}

const char* verdict_name(Verdict v) {
  switch (v) {
    case Verdict::kConverted:
      return "converted";
    case Verdict::kWarned:
      return "warned";
    case Verdict::kFailed:
      break;
  }
  return "failed";
}

std::string state_folder(const std::string& out) { return join_path(out, kStateFolder); }
std::string state_file(const std::string& out) {
  return join_path(state_folder(out), kStateFileName);
}
std::string lists_mark_file(const std::string& out) {
  return join_path(state_folder(out), kListsMarkName);
}
std::string lock_file(const std::string& out) {
  return join_path(state_folder(out), kLockFileName);
}
std::string journal_file(const std::string& out) {
  return join_path(state_folder(out), kJournalName);
}

std::string escape_field(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool unescape_field(const std::string& field, std::string* text) {
  text->clear();
  text->reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      *text += field[i];
      continue;
    }
    if (++i == field.size()) return false;
    const char c = field[i];
    if (c == '\\') {
      *text += '\\';
    } else if (c == 't') {
      *text += '\t';
    } else if (c == 'n') {
      *text += '\n';
    } else if (c == 'x' && i + 2 < field.size() && is_hex(field[i + 1]) && is_hex(field[i + 2])) {
      *text += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

std::string example_line(const ExampleRecord& e) {
  char hash[24] = "-";
  if (e.hasHash) std::snprintf(hash, sizeof hash, "%016" PRIx64, e.dataHash);
  std::string text = "example\t" + escape_field(e.recording) + "\t" + escape_field(e.gesture) +
                     "\t" + escape_field(e.outName) + "\t" + verdict_name(e.verdict) + "\t" +
                     std::to_string(e.duration) + "\t" + std::to_string(e.frames) + "\t" + hash +
                     "\t" + stamp_text(e.data) + "\t" + stamp_text(e.time) + "\t" +
                     stamp_text(e.ext) + "\t" + stamp_text(e.lab) + "\t" +
                     std::to_string(e.notes.size());
  for (const std::string& note : e.notes) text += "\t" + escape_field(note);
  for (const std::string& note : e.setNotes) text += "\t" + escape_field(note);
  return text + "\n";
}

bool parse_example_line(const std::string& line, ExampleRecord* record) {
  std::vector<std::string> f;
  *record = ExampleRecord();
  return unescaped_fields(line, &f) && f[0] == "example" && parse_example(f, record);
}

bool read_journal(const std::string& out, std::vector<ExampleRecord>* records, bool* found,
                  std::string* err) {
  records->clear();
  const std::string path = journal_file(out);
  std::string text;
  if (!read_all(path, &text, found, err)) return false;
  std::size_t from = 0, lineNo = 0;
  for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
    ++lineNo;
    ExampleRecord r;
    if (!parse_example_line(text.substr(from, end - from), &r)) {
      *err = path + ": line " + std::to_string(lineNo) + ": a malformed example record";
      return false;
    }
    records->push_back(std::move(r));
  }
  return true;
}

std::string build_state_text(const BuildState& state) {
  std::string text = std::string(kMagic) + "\n";
  text += "recordings\t" + escape_field(state.recordings) + "\n";
  text += "names\t" + escape_field(state.names) + "\n";
  text += "generation\t" + std::to_string(state.generation) + "\n";
  for (const TreeNote& n : state.tree) {
    text += "note\t" + escape_field(n.path) + "\t" + escape_field(n.what) + "\n";
  }
  for (const ExampleRecord& e : state.examples) text += example_line(e);
  return text;
}

bool read_build_state(const std::string& out, BuildState* state, bool* found, std::string* err) {
  *state = BuildState();
  const std::string path = state_file(out);
  std::string text;
  if (!read_all(path, &text, found, err)) return false;
  if (!*found) return true;
  std::size_t from = 0, lineNo = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string::npos) {
      *err = path + ": line " + std::to_string(lineNo + 1) + ": cut short";
      return false;
    }
    const std::string line = text.substr(from, end - from);
    from = end + 1;
    ++lineNo;
    std::string why;
    if (lineNo == 1) {
      if (line != kMagic) {
        *err = path + ": line 1: not a gestkit build state (expected \"" + kMagic + "\")";
        return false;
      }
    } else if (!parse_line(line, state, &why)) {
      *err = path + ": line " + std::to_string(lineNo) + ": " + why;
      return false;
    }
  }
  if (lineNo == 0) {
    *err = path + ": empty";
    return false;
  }
  return true;
}

bool write_build_state(const std::string& out, const BuildState& state, std::string* err) {
  return htk::write_whole(state_file(out), build_state_text(state), err);
}

bool read_lists_mark(const std::string& out, ListsMark* mark, bool* found, std::string* err) {
  *mark = ListsMark();
  const std::string path = lists_mark_file(out);
  std::string text;
  if (!read_all(path, &text, found, err)) return false;
  if (!*found) return true;
  uint64_t generation = 0;
  const std::size_t space = text.find(' ');
  const std::string word = text.substr(0, space);
  if (space == std::string::npos || text.back() != '\n' ||
      !parse_number(text.substr(space + 1, text.size() - space - 2), &generation) ||
      (word != "writing" && word != "complete")) {
    *err = path + ": not \"writing N\" or \"complete N\"";
    return false;
  }
  mark->complete = word == "complete";
  mark->generation = generation;
  return true;
}

bool write_lists_mark(const std::string& out, const ListsMark& mark, std::string* err) {
  const std::string text =
      std::string(mark.complete ? "complete " : "writing ") + std::to_string(mark.generation) + "\n";
  return htk::write_whole(lists_mark_file(out), text, err);
}

}  // namespace gestkit
