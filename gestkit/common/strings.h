// Strings that every verb makes the same way: suffixes and names of paths,
// counted words ("1 warning", "2 warnings") and numbers as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "corpus/folder.h"

namespace gestkit {

// True when s ends with suffix.
bool ends_with(const std::string& s, const std::string& suffix);

// True when s ends with lowerSuffix in any case of ASCII letters
// (lowerSuffix given in lower case): ".PNG" ends with ".png".
bool ends_with_folded(const std::string& s, const std::string& lowerSuffix);

// The last component of path, and dir and name joined by one "/": the set's
// file room has them, for models/ and python/ too.
using corpus::base_name;
using corpus::join_path;

// The label file that HTK looks for beside a parameter file: the path with
// the suffix of its last component (from its last ".") replaced by ".lab",
// or with ".lab" added when that component has none.
std::string label_path_of(const std::string& paramPath);

// n and the word for n of them: "1 frame", "0 frames", "2 frames".
std::string counted(uint64_t n, const char* one, const char* many);

// v as printf's format (one double conversion, such as "%.3f") writes it.
std::string format_number(double v, const char* format);

// v with exactly decimals decimals (rounded as printf rounds), never with
// an exponent: "-1234567.250", and "0.000" for a "-0.000"; values that are
// not finite as "nan", "inf", "-inf".
std::string fixed_number(double v, int decimals);

// v in plain decimal form, never with an exponent: at most maxDecimals
// decimals (rounded as printf rounds), trailing zeros and a trailing point
// dropped, so 11930500 is "11930500" and 27.5 "27.5"; "-0" is "0". Values
// that are not finite as "nan", "inf", "-inf".
std::string plain_number(double v, int maxDecimals);

// v in plain decimal form with about digits significant digits (at least
// 1): as "%.4g" would give it, but never with an exponent, so 11930500 is
// "11930500", 0.000123456 with 4 digits "0.0001235" and 1234.5 "1235"
// (every digit before the point is kept).
std::string significant_number(double v, int digits);

// n with its digits in groups of three: "999,990", "1,000", "999".
std::string grouped_number(uint64_t n);

// text as one word for a POSIX shell: as it is when it holds only letters,
// digits and "-_./+,:=@%", else in single quotes ("it's" as 'it'\''s').
std::string shell_word(const std::string& text);

// Why output may not be written, when it is the input file named input
// that reader reads: "a file the report reads", or, under another name,
// "the file DIR/labels.mlf, which the report reads" (names escaped).
std::string input_named(const std::string& output, const std::string& input, const char* reader);

}  // namespace gestkit
