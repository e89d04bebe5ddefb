// Text that goes into pictures, pages and terminals: names and messages
// from the data (file names may hold any bytes) made safe for a UTF-8
// renderer and for HTML, measured in terminal columns, and bytes as base64
// for a page's embedded numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gestkit {

// text with every byte that is not part of valid UTF-8, and every control
// character but tab and line feed, replaced by U+FFFD, so that a text
// renderer or a browser shows it instead of failing on it.
std::string clean_utf8(const std::string& text);

// clean_utf8(text) with &, <, >, " and ' as character references: safe
// as HTML text and as a quoted attribute value.
std::string html_escape(const std::string& text);

// True when text is valid UTF-8 (no stray or cut-off sequence, no overlong
// form, no surrogate, nothing past U+10FFFF).
bool is_utf8(const std::string& text);

// text with every byte that is not part of valid UTF-8 replaced by U+FFFD;
// control characters are kept.
std::string replace_bad_utf8(const std::string& text);

// The columns a terminal gives text in UTF-8: most characters take one,
// East Asian wide and fullwidth characters and most emoji two, combining
// marks and zero-width characters none; a byte that is not part of valid
// UTF-8 counts as one (a terminal shows one replacement character for it).
std::size_t display_width(const std::string& text);

// The base64 text (RFC 4648, with padding) of size bytes at data.
std::string base64(const unsigned char* data, std::size_t size);

// rows as text in aligned columns two spaces apart, by display width, each line ending in a
// line feed; columns whose rightAligned[c] is true (numbers) are aligned on
// the right, the rest on the left. The last column carries no padding.
std::string aligned_table(const std::vector<std::vector<std::string>>& rows,
                          const std::vector<bool>& rightAligned);

}  // namespace gestkit
