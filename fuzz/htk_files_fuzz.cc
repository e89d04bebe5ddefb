// Bytes read back as each kind of HTK file the suite reads: a parameter
// file through ParamReader (via a temporary file, as it reads from disk), a
// label file and a master label file. No input may crash a reader or make
// it report success for what it refused; what a reader accepts must hold
// together.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "htk/label_file.h"
#include "htk/mlf.h"
#include "htk/param_file.h"

namespace {

std::string scratch_path() {
  static const std::string path = [] {
    std::string p = "/tmp/htk_files_fuzz.XXXXXX";
    const int fd = ::mkstemp(p.data());
    if (fd < 0) std::abort();
    ::close(fd);
    return p;
  }();
  return path;
}

void read_as_param_file(const uint8_t* data, size_t size) {
  const std::string path = scratch_path();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
  htk::ParamReader r;
  std::string err;
  if (!r.open(path, &err)) {
    if (err.empty()) std::abort();  // every refusal says why
    return;
  }
  // An accepted header describes the file exactly.
  if (htk::expected_file_bytes(r.header()) != static_cast<int64_t>(size)) std::abort();
  std::vector<float> v(r.vector_size() + 1);
  int32_t samples = 0;
  while (r.next(v.data(), &err)) ++samples;
  if (!err.empty() || samples != r.header().nSamples) std::abort();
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
  if (size == 0) std::fgetc(f);  // an empty stream: read past the one byte
  htk::MlfReader reader(f);
  htk::MlfEntry entry;
  std::string err;
  while (reader.next(&entry, &err)) {
    // A pattern stands between two quotes on one line.
    if (entry.pattern.find_first_of("\"\n") != std::string::npos) std::abort();
    for (const htk::LabelLine& l : entry.lines) {
      if (!htk::is_label_name(l.name)) std::abort();
    }
  }
  if (err.empty() && std::ferror(f)) std::abort();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  read_as_param_file(data, size);
  read_as_texts(data, size);
  return 0;
}
