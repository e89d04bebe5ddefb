// Gesture data and time file text, fed to the converter's readers in pieces
// of a size the input chooses. Checks the image the row reader produces.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "converter/row_reader.h"
#include "fuzz/input_bound.h"
#include "htk/byte_order.h"
#include "htk/error.h"
#include "legacy_model.h"

namespace {

// Dozens of rows of 18 numbers, fed in pieces of 1 to 64 bytes: every form
// the readers know. At this length (libFuzzer's default, now fixed, so that
// a longer file in a corpus cannot raise it) a corpus grown for a quarter of
// an hour still ran over 20,000 inputs a second.
constexpr std::size_t kMaxInputBytes = 4096;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_bound::default_max_len(argc, argv, kMaxInputBytes);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size = std::min(size, kMaxInputBytes);
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;

  gestconv::RowReader rows;
  htk::Error err;
  bool ok = true;
  std::string samples;
  for (std::size_t i = 0; ok && i < length; i += piece) {
    ok = rows.feed(text + i, std::min(piece, length - i), &err);
    samples.append(reinterpret_cast<const char*>(rows.ready_data()), rows.ready_bytes());
    rows.release_ready();
  }
  if (ok) ok = rows.finish(&err);
  if (ok) {
    samples.append(reinterpret_cast<const char*>(rows.ready_data()), rows.ready_bytes());
    if (rows.frame_count() <= 0) std::abort();
    if (samples.size() != 64u * rows.frame_count()) std::abort();
    // The scratch file's value is the last one written.
    const auto* last = reinterpret_cast<const unsigned char*>(samples.data() + samples.size() - 4);
    if (rows.last_value_bits() != htk::get_be32(last)) std::abort();
    // Text that the reader takes is read the same way by the old formatted reads.
    const auto old = legacy::rows(std::string(text, length), 1u << 20);
    if (old.size() != static_cast<std::size_t>(rows.frame_count())) std::abort();
    const unsigned char* sample = reinterpret_cast<const unsigned char*>(samples.data());
    for (const auto& row : old) {
      for (int i = 0; i < 16; ++i, sample += 4) {
        if (htk::get_be_float(sample) != static_cast<float>(row[i])) std::abort();
      }
    }
  } else if (!err.failed() || err.message.empty()) {
    std::abort();  // every refusal says why
  }

  // The same bytes as a time file.
  if (FILE* f = fmemopen(const_cast<char*>(text), length ? length : 1, "r")) {
    int32_t duration = 0;
    err.clear();
    if (!gestconv::read_duration(f, &duration, &err) && (!err.failed() || err.message.empty())) {
      std::abort();
    }
    std::fclose(f);
  }
  return 0;
}
