// Strings that every verb makes the same way: suffixes and names of paths,
// counted words ("1 warning", "2 warnings") and numbers as text.
#pragma once

#include <cstdint>
#include <string>

namespace gestkit {

// True when s ends with suffix.
bool ends_with(const std::string& s, const std::string& suffix);

// True when s ends with lowerSuffix in any case of ASCII letters
// (lowerSuffix given in lower case): ".PNG" ends with ".png".
bool ends_with_folded(const std::string& s, const std::string& lowerSuffix);

// The last component of path: what follows its last "/", or path itself.
std::string base_name(const std::string& path);

// dir and name joined by one "/".
std::string join_path(const std::string& dir, const std::string& name);

// The label file that HTK looks for beside a parameter file: the path with
// the suffix of its last component (from its last ".") replaced by ".lab",
// or with ".lab" added when that component has none.
std::string label_path_of(const std::string& paramPath);

// n and the word for n of them: "1 frame", "0 frames", "2 frames".
std::string counted(uint64_t n, const char* one, const char* many);

// v as printf's format (one double conversion, such as "%.3f") writes it.
std::string format_number(double v, const char* format);

}  // namespace gestkit
