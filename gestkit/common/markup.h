// Text that goes into pictures and pages: names and messages from the data
// (file names may hold any bytes) made safe for a UTF-8 renderer and for
// HTML, and bytes as base64 for a page's embedded numbers.
#pragma once

#include <string>

namespace gestkit {

// text with every byte that is not part of valid UTF-8, and every control
// character but tab and line feed, replaced by U+FFFD, so that a text
// renderer or a browser shows it instead of failing on it.
std::string clean_utf8(const std::string& text);

// clean_utf8(text) with &, <, >, " and ' as character references: safe
// as HTML text and as a quoted attribute value.
std::string html_escape(const std::string& text);

// The base64 text (RFC 4648, with padding) of size bytes at data.
std::string base64(const unsigned char* data, std::size_t size);

}  // namespace gestkit
