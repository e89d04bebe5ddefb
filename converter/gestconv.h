// gestconv: converts one recorded gesture example (a text file of integers,
// 18 to a row, and a time file holding its duration) into an HTK parameter
// file and a one-line HTK label file in the working directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace gestconv {

// Exit statuses of gestconv.
constexpr int kExitConverted = 1;  // a conversion ends with status 1, not 0
constexpr int kExitFailed = 255;   // main's -1: nothing usable was written

// The file names that follow from an example path.
struct OutputNames {
  std::string dataName;   // the path after its first "/", else all of it
  std::string labelPath;  // dataName + ".lab", relative to the working directory
  std::string paramPath;  // dataName + ".ext", relative to the working directory
  std::string timePath;   // "time_" before dataName, beside the data file
};

// Splits examplePath at its first "/" only; later slashes stay in dataName.
OutputNames derive_output_names(const std::string& examplePath);

// Reads the duration from the start of a time file: optional white space, then
// an optionally signed decimal integer within the signed 32-bit range; what
// follows it is not read. On failure returns false and says why in *err.
bool read_duration(std::FILE* timeFile, int32_t* duration, std::string* err);

// Turns gesture data text into the parameter file image, fed in pieces of
// any size. Integers are taken 18 to a row; positions 0 to 15 of each row
// become big-endian floats (nearest, ties to even), positions 16 and 17 only
// count for the trailing-row test. The frame count follows the converter's
// row counting: a file that ends in white space after a full row counts one
// more, empty row; finish() then drops the last counted row when all 18 of
// its values are 0. Anything but white space and integers, and an integer
// outside the signed 32-bit range, is an error.
class RowReader {
 public:
  RowReader();

  // Makes room for the samples of a file of about this many bytes, so the
  // image is not regrown while it is read.
  void expect_input_bytes(std::size_t bytes);

  // Parses the next piece of the file. Returns false, with the reason in
  // *err, at the first character that cannot belong to the data.
  bool feed(const char* data, std::size_t size, std::string* err);

  // Ends the input and applies the trailing-row test. Returns false when the
  // input ends inside a number or no frame remains.
  bool finish(std::string* err);

  // The frame count after finish(): the number of samples in image().
  int32_t frame_count() const { return frameCount_; }

  // kHeaderBytes reserved for the header, then frame_count() samples of 64
  // bytes, big-endian. Valid after a successful finish().
  std::vector<unsigned char>& image() { return image_; }

 private:
  // Where the rows stand; feed() works on a local copy that the compiler
  // can keep in registers.
  struct RowState {
    unsigned char* sample = nullptr;  // the current row's sample in image_
    int position = 0;                 // position in the current row, 0 to 17
    int64_t fullRows = 0;             // rows that got all 18 values
    bool nonZero = false;             // the current row holds a value other than 0
    bool lastFullNonZero = false;     // so did the last row that got all 18
  };

  void take_value(RowState& row, int64_t value);
  // Ends the number in progress: stores it, or names what is wrong with it.
  const char* end_number(RowState& row, bool sawDigit, bool negative, int64_t magnitude);
  bool fail(const char* what, std::string* err) const;

  std::vector<unsigned char> image_;
  int32_t frameCount_ = 0;
  std::size_t line_ = 1;      // line of the next character, for messages
  RowState row_;
  // The integer being read, kept across pieces.
  bool inNumber_ = false;
  bool negative_ = false;
  bool sawDigit_ = false;
  int64_t magnitude_ = 0;
};

// The whole program: argv[1] is the gesture name, argv[2] the example path.
// Progress and error lines go to out. Returns the exit status.
int run_gestconv(int argc, const char* const* argv, std::FILE* out);

}  // namespace gestconv
