#include "gestkit/state/build_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "corpus/text_files.h"
#include "gestkit/common/strings.h"
#include "htk/whole_file.h"

namespace gestkit {
namespace {

constexpr const char kMagic[] = "gestkit-build-state 1";

// The most a state or a journal may hold: a line an example, some
// hundreds of bytes each, for millions of examples. A larger one is no
// file build wrote, refused before it fills the memory.
constexpr std::size_t kMaxRecordsBytes = std::size_t{1} << 30;
// The most the lists mark or the boot id may hold: a word and a number.
constexpr std::size_t kMaxWordBytes = 4096;

// Reads the whole file at path, of at most maxBytes; true with *found
// false when there is none. Failures name the path: "PATH: REASON", and
// "PATH: not a regular file" for a folder, FIFO or device (kNotRegular).
bool read_all(const std::string& path, std::size_t maxBytes, std::string* text, bool* found,
              htk::Error* err) {
  htk::Error why;
  *found = true;
  if (corpus::read_small_file(path, maxBytes, text, &why)) return true;
  text->clear();
  if (why.code == htk::ErrorCode::kSystem && why.errnum == ENOENT) {
    *found = false;
    return true;
  }
  if (why.code == htk::ErrorCode::kNotRegular) why.message = "not a regular file";
  why.add_context(path);
  if (err != nullptr) *err = std::move(why);
  return false;
}

bool malformed(htk::Error* err, const std::string& message) {
  return htk::fail(err, htk::ErrorCode::kMalformed, message);
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Appends v in decimal.
template <typename Int>
void append_number(Int v, std::string* out) {
  char buffer[24];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, v);
  out->append(buffer, r.ptr);
}

void append_stamp(const FileStamp& s, std::string* out) {
  if (!s.present) {
    *out += '-';
    return;
  }
  append_number(s.size, out);
  *out += ':';
  append_number(s.mtimeNs, out);
  *out += ':';
  append_number(s.ctimeNs, out);
  *out += ':';
  append_number(s.inode, out);
}

// Reads one decimal number of text from *at up to the separator sep (or
// the end when sep is 0); false when there is none, or anything else.
template <typename Int>
bool take_number(const std::string& text, std::size_t* at, char sep, Int* value) {
  const char* begin = text.data() + *at;
  const char* end = text.data() + text.size();
  const std::from_chars_result r = std::from_chars(begin, end, *value);
  if (r.ec != std::errc() || r.ptr == begin) return false;
  if (sep == 0 ? r.ptr != end : (r.ptr == end || *r.ptr != sep)) return false;
  *at = static_cast<std::size_t>(r.ptr - text.data()) + (sep == 0 ? 0 : 1);
  return true;
}

bool parse_stamp(const std::string& text, FileStamp* s) {
  *s = FileStamp();
  if (text == "-") return true;
  std::size_t at = 0;
  if (text.empty() || text[0] == '-' || !take_number(text, &at, ':', &s->size) ||
      !take_number(text, &at, ':', &s->mtimeNs) || !take_number(text, &at, ':', &s->ctimeNs) ||
      text[at] == '-' || !take_number(text, &at, 0, &s->inode)) {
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

// The fields of one line, unescaped. Kept from line to line, so that the
// strings keep their storage.
struct Fields {
  std::vector<std::string> items;
  std::size_t count = 0;
  const std::string& operator[](std::size_t i) const { return items[i]; }
};

// Splits line at its tabs into *fields, each unescaped; false when an
// escape is unknown.
bool split_fields(std::string_view line, Fields* fields) {
  fields->count = 0;
  for (std::size_t from = 0;;) {
    const std::size_t tab = line.find('\t', from);
    const std::string_view field =
        line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
    if (fields->count == fields->items.size()) fields->items.emplace_back();
    std::string& out = fields->items[fields->count++];
    if (field.find('\\') == std::string_view::npos) {
      out.assign(field.data(), field.size());
    } else if (!unescape_field(std::string(field), &out)) {
      return false;
    }
    if (tab == std::string_view::npos) return true;
    from = tab + 1;
  }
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

bool parse_example(const Fields& f, ExampleRecord* e) {
  if (f.count < kExampleFields) return false;
  e->recording = f[1];
  e->gesture = f[2];
  e->outName = f[3];
  uint64_t conversionNotes = 0;
  if (!parse_verdict(f[4], &e->verdict) || !parse_int32(f[5], &e->duration) ||
      !parse_int32(f[6], &e->frames) || !parse_hash(f[7], e) || !parse_stamp(f[8], &e->data) ||
      !parse_stamp(f[9], &e->time) || !parse_stamp(f[10], &e->ext) ||
      !parse_stamp(f[11], &e->lab) || !parse_number(f[12], &conversionNotes) ||
      conversionNotes > f.count - kExampleFields) {
    return false;
  }
  const auto first = f.items.begin() + static_cast<std::ptrdiff_t>(kExampleFields);
  const auto setFrom = first + static_cast<std::ptrdiff_t>(conversionNotes);
  e->notes.assign(first, setFrom);
  e->setNotes.assign(setFrom, f.items.begin() + static_cast<std::ptrdiff_t>(f.count));
  return true;
}

// One line of the state file into *state; false when it does not parse.
bool parse_line(std::string_view line, Fields* f, BuildState* state, std::string* why) {
  if (!split_fields(line, f)) return *why = "an unknown escape", false;
  const std::string& kind = (*f)[0];
  const std::size_t n = f->count;
  if (kind == "example") {
    state->examples.emplace_back();
    if (!parse_example(*f, &state->examples.back())) {
      return *why = "a malformed example record", false;
    }
  } else if (kind == "recordings" && n == 2) {
    state->recordings = (*f)[1];
  } else if (kind == "names" && n == 2 && ((*f)[1] == "example" || (*f)[1] == "gesture-example")) {
    state->names = (*f)[1];
  } else if (kind == "generation" && n == 2 && parse_number((*f)[1], &state->generation)) {
  } else if (kind == "lists" && n == 5) {
    for (int i = 0; i < 4; ++i) {
      if (!parse_stamp((*f)[1 + i], &state->lists[i])) return *why = "a malformed stamp", false;
    }
  } else if (kind == "note" && n == 3) {
    state->tree.push_back({(*f)[1], (*f)[2]});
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

bool operator==(const ExampleRecord& a, const ExampleRecord& b) {
  return a.recording == b.recording && a.gesture == b.gesture && a.outName == b.outName &&
         a.verdict == b.verdict && a.duration == b.duration && a.frames == b.frames &&
         a.hasHash == b.hasHash && a.dataHash == b.dataHash && a.data == b.data &&
         a.time == b.time && a.ext == b.ext && a.lab == b.lab && a.notes == b.notes &&
         a.setNotes == b.setNotes;
}

bool operator==(const TreeNote& a, const TreeNote& b) { return a.path == b.path && a.what == b.what; }

bool operator==(const BuildState& a, const BuildState& b) {
  return a.recordings == b.recordings && a.names == b.names && a.generation == b.generation &&
         std::equal(a.lists, a.lists + 4, b.lists) && a.tree == b.tree &&
         a.examples == b.examples;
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
  std::string text = "example\t" + escape_field(e.recording) + "\t" + escape_field(e.gesture) +
                     "\t" + escape_field(e.outName) + "\t" + verdict_name(e.verdict) + "\t";
  append_number(e.duration, &text);
  text += '\t';
  append_number(e.frames, &text);
  text += '\t';
  if (e.hasHash) {
    char hash[17];
    for (int i = 0; i < 16; ++i) hash[i] = "0123456789abcdef"[(e.dataHash >> (60 - 4 * i)) & 15];
    text.append(hash, 16);
  } else {
    text += '-';
  }
  for (const FileStamp* s : {&e.data, &e.time, &e.ext, &e.lab}) {
    text += '\t';
    append_stamp(*s, &text);
  }
  text += '\t';
  append_number(e.notes.size(), &text);
  for (const std::string& note : e.notes) text += "\t" + escape_field(note);
  for (const std::string& note : e.setNotes) text += "\t" + escape_field(note);
  return text + "\n";
}

bool parse_example_line(const std::string& line, ExampleRecord* record) {
  Fields f;
  *record = ExampleRecord();
  return split_fields(line, &f) && f[0] == "example" && parse_example(f, record);
}

std::string journal_header(const std::string& bootId) {
  return std::string(kJournalMagic) + "\nboot\t" + escape_field(bootId) + "\n";
}

std::string boot_id() {
  std::string text;
  bool found = false;
  if (!read_all("/proc/sys/kernel/random/boot_id", kMaxWordBytes, &text, &found, nullptr) ||
      !found) {
    return "";
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool read_journal(const std::string& out, JournalContents* journal, bool* found,
                  htk::Error* err) {
  *journal = JournalContents();
  const std::string path = journal_file(out);
  std::string text;
  if (!read_all(path, kMaxRecordsBytes, &text, found, err)) return false;
  if (!*found) return true;
  std::size_t from = 0, lineNo = 0;
  for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
    ++lineNo;
    const std::string line = text.substr(from, end - from);
    const std::string at = path + ": line " + std::to_string(lineNo) + ": ";
    if (lineNo == 1) {
      if (line != kJournalMagic) {
        return malformed(err, at + "not a gestkit build journal (expected \"" + kJournalMagic +
                                  "\")");
      }
    } else if (lineNo == 2) {
      Fields f;
      if (!split_fields(line, &f) || f.count != 2 || f[0] != "boot") {
        return malformed(err, at + "not a boot line");
      }
      journal->boot = f[1];
    } else {
      ExampleRecord r;
      if (!parse_example_line(line, &r)) return malformed(err, at + "a malformed example record");
      journal->records.push_back(std::move(r));
    }
    journal->completeBytes = end + 1;
  }
  // A first line cut short must still be the start of one.
  if (lineNo == 0 && std::string(kJournalMagic).compare(0, text.size(), text) != 0) {
    return malformed(err, path + ": line 1: not a gestkit build journal (expected \"" +
                              kJournalMagic + "\")");
  }
  return true;
}

std::string build_state_text(const BuildState& state) {
  std::string text = std::string(kMagic) + "\n";
  text += "recordings\t" + escape_field(state.recordings) + "\n";
  text += "names\t" + escape_field(state.names) + "\n";
  text += "generation\t" + std::to_string(state.generation) + "\n";
  text += "lists";
  for (const FileStamp& s : state.lists) {
    text += '\t';
    append_stamp(s, &text);
  }
  text += '\n';
  for (const TreeNote& n : state.tree) {
    text += "note\t" + escape_field(n.path) + "\t" + escape_field(n.what) + "\n";
  }
  for (const ExampleRecord& e : state.examples) text += example_line(e);
  return text;
}

bool read_build_state(const std::string& out, BuildState* state, bool* found, htk::Error* err) {
  *state = BuildState();
  const std::string path = state_file(out);
  std::string text;
  if (!read_all(path, kMaxRecordsBytes, &text, found, err)) return false;
  if (!*found) return true;
  state->examples.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  const std::string_view all(text);
  std::size_t from = 0, lineNo = 0;
  Fields fields;
  std::string why;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string::npos) {
      return malformed(err, path + ": line " + std::to_string(lineNo + 1) + ": cut short");
    }
    const std::string_view line = all.substr(from, end - from);
    from = end + 1;
    ++lineNo;
    if (lineNo == 1) {
      if (line != kMagic) {
        return malformed(err, path + ": line 1: not a gestkit build state (expected \"" + kMagic +
                                  "\")");
      }
    } else if (!parse_line(line, &fields, state, &why)) {
      return malformed(err, path + ": line " + std::to_string(lineNo) + ": " + why);
    }
  }
  if (lineNo == 0) return malformed(err, path + ": empty");
  return true;
}

bool write_build_state(const std::string& out, const BuildState& state, htk::Error* err) {
  if (htk::write_whole(state_file(out), build_state_text(state), err, htk::Durability::kDisk)) {
    return true;
  }
  if (err != nullptr) err->add_context(state_file(out));
  return false;
}

bool read_lists_mark(const std::string& out, ListsMark* mark, bool* found, htk::Error* err) {
  *mark = ListsMark();
  const std::string path = lists_mark_file(out);
  std::string text;
  if (!read_all(path, kMaxWordBytes, &text, found, err)) return false;
  if (!*found) return true;
  uint64_t generation = 0;
  const std::size_t space = text.find(' ');
  const std::string word = text.substr(0, space);
  if (space == std::string::npos || text.back() != '\n' ||
      !parse_number(text.substr(space + 1, text.size() - space - 2), &generation) ||
      (word != "writing" && word != "complete")) {
    return malformed(err, path + ": not \"writing N\" or \"complete N\"");
  }
  mark->complete = word == "complete";
  mark->generation = generation;
  return true;
}

bool write_lists_mark(const std::string& out, const ListsMark& mark, htk::Error* err) {
  const std::string text =
      std::string(mark.complete ? "complete " : "writing ") + std::to_string(mark.generation) + "\n";
  if (htk::write_whole(lists_mark_file(out), text, err, htk::Durability::kDisk)) return true;
  if (err != nullptr) err->add_context(lists_mark_file(out));
  return false;
}

}  // namespace gestkit
