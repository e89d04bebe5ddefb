// Small text helpers that every program of the suite shares: white space as
// the C library's formatted input sees it, trimming, and names made safe to
// show on one line of a message.
#pragma once

#include <string>

namespace htk {

// Space, tab, line feed, vertical tab, form feed, carriage return: the
// white space of the C locale, which separates numbers and names.
inline bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// text without the blanks (spaces, tabs, carriage returns) around it.
std::string trim_blanks(const std::string& text);

// A name (a path, a gesture, anything from outside) as a message shows it:
// every control character (bytes 0x00 to 0x1F and 0x7F) as "\xNN" in upper
// case hex, so a name holding a line feed or an escape sequence cannot
// split a message or drive a terminal. Other bytes stand as they are.
std::string printable(const std::string& name);

}  // namespace htk
