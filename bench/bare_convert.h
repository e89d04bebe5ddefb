// The bare work of a conversion, for the baseline: read the whole file with
// one read, parse the integers with a minimal loop, and write the same bytes
// gestconv writes (header space and 16 big-endian floats a row) with one write.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

inline bool bare_convert(const char* inPath, const char* outPath, int rows) {
  int fd = ::open(inPath, O_RDONLY);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  std::vector<char> text(static_cast<std::size_t>(st.st_size));
  bool ok = ::read(fd, text.data(), text.size()) == st.st_size;
  ::close(fd);
  std::vector<unsigned char> bytes(12 + 64 * static_cast<std::size_t>(rows));
  unsigned char* p = bytes.data() + 12;
  unsigned char* const end = bytes.data() + bytes.size();
  int position = 0;
  for (std::size_t i = 0; i < text.size();) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
    if (i == text.size()) break;
    int v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') v = v * 10 + (text[i++] - '0');
    if (position < 16 && p != end) {
      float f = static_cast<float>(v);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      u = __builtin_bswap32(u);
      std::memcpy(p, &u, 4);
      p += 4;
    }
    position = position == 17 ? 0 : position + 1;
  }
  fd = ::open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ok;
  return (::close(fd) == 0) && ok;
}
