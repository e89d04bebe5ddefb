#include "gestkit/common/strings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "htk/htk_format.h"
#include "htk/text.h"

namespace gestkit {

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool ends_with_folded(const std::string& s, const std::string& lowerSuffix) {
  if (s.size() < lowerSuffix.size()) return false;
  const std::size_t from = s.size() - lowerSuffix.size();
  for (std::size_t i = 0; i < lowerSuffix.size(); ++i) {
    char c = s[from + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerSuffix[i]) return false;
  }
  return true;
}

std::string label_path_of(const std::string& paramPath) {
  const std::size_t slash = paramPath.rfind('/');
  const std::size_t dot = paramPath.rfind('.');
  const bool hasSuffix = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasSuffix ? paramPath.substr(0, dot) : paramPath) + htk::kLabelSuffix;
}

std::string counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string format_number(double v, const char* format) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, v);
  return buffer;
}

namespace {

// Drops the trailing zeros of the decimals of a "%f" text, and the point
// when none are left; "-0" becomes "0".
std::string trimmed_decimals(std::string text) {
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}


}  // namespace

std::string fixed_number(double v, int decimals) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  decimals = std::max(decimals, 0);
  const int n = std::snprintf(nullptr, 0, "%.*f", decimals, v);
  std::string text(static_cast<std::size_t>(n), '\0');
  std::snprintf(text.data(), text.size() + 1, "%.*f", decimals, v);
  // "-0.000" says nothing that "0.000" does not.
  if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

std::string plain_number(double v, int maxDecimals) {
  return trimmed_decimals(fixed_number(v, maxDecimals));
}

std::string significant_number(double v, int digits) {
  // Decimals beyond this are not shown: a value that small reads as 0.
  constexpr int kMostDecimals = 12;
  if (v == 0 || !std::isfinite(v)) return plain_number(v, 0);
  const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(v))));
  const int decimals = std::clamp(std::max(digits, 1) - 1 - exponent, 0, kMostDecimals);
  return trimmed_decimals(fixed_number(v, decimals));
}

std::string grouped_number(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string shell_word(const std::string& text) {
  const char kSafe[] = "-_./+,:=@%";
  bool plain = !text.empty();
  for (char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    plain = plain && (alnum || std::strchr(kSafe, c) != nullptr);
  }
  if (plain) return text;
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

std::string input_named(const std::string& output, const std::string& input, const char* reader) {
  if (output == input) return std::string("a file ") + reader + " reads";
  return "the file " + htk::printable(input) + ", which " + reader + " reads";
}

}  // namespace gestkit
