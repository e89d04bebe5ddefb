// The readers of gestconv's two input files: the duration at the start of a
// time file, and the rows of a gesture data file turned into parameter file
// samples as the text streams past, in memory that does not grow with the
// file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "htk/error.h"

namespace gestconv {

// Reads the duration from the start of a time file: optional white space, then
// an optionally signed decimal integer within the signed 32-bit range; what
// follows it is not read. On failure returns false and says why in *err:
// kMalformed for a file that does not begin with an integer, kLimit for one
// outside the range, kSystem (with the errno) for a read that failed.
bool read_duration(std::FILE* timeFile, int32_t* duration, htk::Error* err);

// Turns gesture data text into parameter file samples, fed in pieces of any
// size. Integers are taken 18 to a row; positions 0 to 15 of each row become
// big-endian floats (nearest, ties to even), positions 16 and 17 only count
// for the trailing-row test. The frame count follows the converter's row
// counting: a file that ends in white space after a full row counts one
// more, empty row; finish() then drops the last counted row when all 18 of
// its values are 0. Anything but white space and integers, and an integer
// outside the signed 32-bit range, is an error.
//
// Samples come out as they are made: after each feed(), every sample but the
// last (which the trailing-row test may still drop) is ready; after
// finish(), all that remain are. The caller stores the ready bytes and calls
// release_ready(), so memory stays within a few pieces' worth of samples
// whatever the length of the file. Serves one caller.
class RowReader {
 public:
  RowReader() = default;

  // Parses the next piece of the file. Returns false, with the reason in
  // *err ("line N: ..."), at the first character that cannot belong to the
  // data (kMalformed), or an integer outside the signed 32-bit range or a
  // row beyond the count nSamples holds (kLimit).
  bool feed(const char* data, std::size_t size, htk::Error* err);

  // Ends the input and applies the trailing-row test. Returns false when the
  // input ends inside a number that feed() would refuse, or no frame
  // remains (kMalformed).
  bool finish(htk::Error* err);

  // Samples that are final, 64 bytes each, in file order.
  const unsigned char* ready_data() const { return samples_.data(); }
  std::size_t ready_bytes() const { return readyBytes_; }
  // Forgets the ready samples: the caller has stored them.
  void release_ready();

  // The frame count after finish(): the number of samples made in all.
  int32_t frame_count() const { return frameCount_; }

  // After finish(): the last value of the last sample, as the 32 bits of
  // its float.
  uint32_t last_value_bits() const { return lastValueBits_; }

  // After finish(): when the data is laid out one row a line but some line
  // holds other than 18 values (which shifts every later frame, as rows are
  // read across line breaks), the first such line and how many values it
  // holds. Line 0 when there is nothing to warn about.
  std::size_t uneven_line() const { return unevenLine_; }
  std::size_t uneven_line_values() const { return unevenLineValues_; }

  // After finish(): when the last row got fewer than 18 values, not all 0,
  // and was kept with the others taken as 0, how many it got; else 0.
  int partial_row_values() const { return partialRowValues_; }

  // After finish(): the last line that holds a value, counted from 1.
  std::size_t last_value_line() const { return lastValueLine_; }

 private:
  // Where the rows stand; feed() works on a local copy that the compiler
  // can keep in registers.
  struct RowState {
    unsigned char* sample = nullptr;  // the current row's sample, in samples_
    int position = 0;              // position in the current row, 0 to 17
    int64_t fullRows = 0;          // rows that got all 18 values
    bool nonZero = false;          // the current row holds a value other than 0
    bool lastFullNonZero = false;  // so did the last row that got all 18
    int64_t lineStart = 0;         // values read before the current line
    uint32_t lastFullBits = 0;     // float bits at position 15 of the last full row
    uint32_t previousFullBits = 0;  // the same of the full row before it
  };

  void take_value(RowState& row, int64_t value);
  // Ends the number in progress: stores it, or returns false and names
  // what is wrong with it in *problem.
  bool end_number(RowState& row, bool sawDigit, bool negative, int64_t magnitude,
                  const char** problem, htk::ErrorCode* code);
  void end_line(RowState& row, std::size_t line);
  bool fail(const char* what, htk::ErrorCode code, htk::Error* err) const;

  std::vector<unsigned char> samples_;  // samples made and not yet released
  std::size_t readyBytes_ = 0;
  int32_t frameCount_ = 0;
  uint32_t lastValueBits_ = 0;
  std::size_t line_ = 1;  // line of the next character, for messages
  RowState row_;
  // The integer being read, kept across pieces.
  bool inNumber_ = false;
  bool negative_ = false;
  bool sawDigit_ = false;
  int64_t magnitude_ = 0;
  // For the warning about uneven lines.
  bool sawRowLine_ = false;  // a line of exactly 18 values
  std::size_t firstOtherLine_ = 0;
  std::size_t firstOtherLineValues_ = 0;
  std::size_t unevenLine_ = 0;
  std::size_t unevenLineValues_ = 0;
  int partialRowValues_ = 0;
  std::size_t lastValueLine_ = 0;
};

}  // namespace gestconv
