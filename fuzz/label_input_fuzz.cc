// A list file and a label file: the names read from the input, and the entry
// text that the label copier makes of it, checked against a byte-by-byte
// model of the master label file's spacing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "collate/collate.h"
#include "fuzz/input_bound.h"
#include "htk/mlf.h"
#include "legacy_model.h"

namespace {

// Room for lists of many names and label files of many lines, lines longer
// than the old program's 99-character pieces among them, while the work of
// an input, which grows with its length in every reader and model here,
// stays small. The bound on a name (kMaxNameBytes, 4095 bytes) needs longer
// inputs than libFuzzer's default length of 4096 bytes ever made; it is
// tested with lists made for it.
constexpr std::size_t kMaxInputBytes = 1024;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string expected_entry(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += ' ';
  }
  if (!text.empty() && text.back() != '\n') out += " \n";
  return out + ".\n";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_bound::default_max_len(argc, argv, kMaxInputBytes);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size = std::min(size, kMaxInputBytes);
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 128;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  // As a list: names are the runs of characters other than white space,
  // each kept to its first kMaxNameBytes + 1 characters.
  if (FILE* list = fmemopen(const_cast<char*>(text.data()), text.size() ? text.size() : 1, "r")) {
    std::string name, joined;
    while (collate::next_name(list, &name)) {
      if (name.size() > collate::kMaxNameBytes + 1) std::abort();
      for (char c : name) {
        if (is_space(c)) std::abort();
      }
      joined += name + " ";
    }
    std::fclose(list);
    std::string expected, run;
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || is_space(text[i])) {
        if (!run.empty()) expected += run.substr(0, collate::kMaxNameBytes + 1) + " ";
        run.clear();
      } else {
        run += text[i];
      }
    }
    if (!text.empty() && joined != expected) std::abort();
  }

  // As a label file.
  char* buffer = nullptr;
  std::size_t length = 0;
  FILE* out = open_memstream(&buffer, &length);
  if (out == nullptr) return 0;
  htk::MlfEntryWriter copier(out);
  for (std::size_t i = 0; i < text.size(); i += piece) {
    copier.feed(text.data() + i, std::min(piece, text.size() - i));
  }
  copier.finish();
  std::fclose(out);
  const std::string entry(buffer, length);
  if (entry != expected_entry(text)) std::abort();
  // Where the old output was sound (no NUL, lines of up to 98 characters, a
  // final line feed), it is the same byte for byte.
  bool sound = text.empty() || text.back() == '\n';
  std::size_t lineLength = 0;
  for (char c : text) {
    sound = sound && c != '\0' && lineLength <= 98;
    lineLength = c == '\n' ? 0 : lineLength + 1;
  }
  if (sound && entry != legacy::entry(text)) std::abort();
  std::free(buffer);
  return 0;
}
