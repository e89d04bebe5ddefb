// Bytes read back as each kind of HTK file the suite reads: a parameter
// file through ParamReader, a label file and a master label file. No input
// may crash a reader or make it report success for what it refused; what a
// reader accepts must hold together. The parameter file is served from
// memory through the reader's calls (htk/read_calls.h), in reads of a size
// the input picks, and the master label file comes from a memory stream on
// a fixed buffer: the target touches no file system and allocates little
// per input, so it runs many thousand inputs a second. Every reader's work
// grows with the input, the label parser's most (a few microseconds a line
// under the sanitizers), so the target takes at most kMaxInputBytes of it.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/input_bound.h"
#include "htk/error.h"
#include "htk/label_file.h"
#include "htk/mlf.h"
#include "htk/param_file.h"
#include "htk/read_calls.h"

namespace {

// Room for every form the three readers know, several times over: a
// parameter file of a hundred samples of one value or several of a hundred,
// read in pieces of 1 to 64 bytes; a label file or a master label file of
// a dozen lines or more. No check of theirs depends on a longer file (the
// master label file's bound on a line is 1 MB). Grown with inputs of up to 4096
// bytes for an hour, the corpus ran under 6,000 inputs a second.
constexpr std::size_t kMaxInputBytes = 512;

// The input as the one file the reader's calls serve.
const uint8_t* gData = nullptr;
std::size_t gSize = 0;
std::size_t gAt = 0;
std::size_t gPiece = 1;  // the most bytes one read gives
constexpr int kFd = 1000;

int open_input(const char*, int) {
  gAt = 0;
  return kFd;
}

int stat_input(int fd, struct stat* st) {
  if (fd != kFd) std::abort();
  *st = {};
  st->st_mode = S_IFREG | 0644;
  st->st_size = static_cast<off_t>(gSize);
  return 0;
}

ssize_t read_input(int fd, void* buffer, std::size_t size) {
  if (fd != kFd) std::abort();
  const std::size_t n = std::min({size, gPiece, gSize - gAt});
  std::copy(gData + gAt, gData + gAt + n, static_cast<uint8_t*>(buffer));
  gAt += n;
  return static_cast<ssize_t>(n);
}

int close_input(int fd) {
  if (fd != kFd) std::abort();
  return 0;
}

void read_as_param_file(const uint8_t* data, size_t size) {
  gData = data;
  gSize = size;
  // Reads of 1 to 64 bytes, or whole, so that samples cross reads.
  gPiece = size == 0 || data[size - 1] >= 64 ? SIZE_MAX : data[size - 1] + 1u;
  htk::ParamReader r;
  htk::Error err;
  if (!r.open("input.ext", &err)) {
    if (!err.failed() || err.message.empty()) std::abort();  // every refusal says why
    return;
  }
  // An accepted header describes the file exactly.
  if (htk::expected_file_bytes(r.header()) != static_cast<int64_t>(size)) std::abort();
  std::vector<float> v(r.vector_size() + 1);
  int32_t samples = 0;
  while (r.next(v.data(), &err)) ++samples;
  if (err.failed() || samples != r.header().nSamples) std::abort();
}

void read_as_texts(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<htk::LabelLine> lines;
  std::vector<htk::LabelProblem> problems;
  const bool ok = htk::parse_labels(text, &lines, &problems);
  if (ok != problems.empty()) std::abort();
  for (const htk::LabelLine& l : lines) {
    if (!htk::is_label_name(l.name)) std::abort();
  }
  std::FILE* f = fmemopen(const_cast<char*>(text.data()), size ? size : 1, "r");
  if (f == nullptr) std::abort();
  // The stream's own buffer, so that it allocates none per input.
  static char buffer[1 << 12];
  std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
  if (size == 0) std::fgetc(f);  // an empty stream: read past the one byte
  htk::MlfReader reader(f);
  htk::MlfEntry entry;
  htk::Error err;
  while (reader.next(&entry, &err)) {
    // A pattern stands between two quotes on one line.
    if (entry.pattern.find_first_of("\"\n") != std::string::npos) std::abort();
    for (const htk::LabelLine& l : entry.lines) {
      if (!htk::is_label_name(l.name)) std::abort();
    }
  }
  if (!err.failed() && std::ferror(f)) std::abort();
  if (err.failed() && err.message.empty()) std::abort();  // every refusal says why
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_bound::default_max_len(argc, argv, kMaxInputBytes);
  htk::detail::gReaderCalls = {open_input, stat_input, read_input, close_input};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size = std::min(size, kMaxInputBytes);
  read_as_param_file(data, size);
  read_as_texts(data, size);
  return 0;
}
