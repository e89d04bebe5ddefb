// The old programs' reading, done with the C library as they did it, as an
// oracle for inputs on which the new readers must agree with them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace legacy {

// The rows that the old converter's formatted reads make of gesture data
// text, after its trailing-row test: the loop reads 18 integers at a time
// until a read meets the end of the file, counts every read, and drops the
// last counted row when all its values are 0. Stops at maxRows reads.
inline std::vector<std::vector<int32_t>> rows(const std::string& text, std::size_t maxRows) {
  std::vector<std::vector<int32_t>> table;
  if (text.empty()) return table;  // one read, nothing in it, dropped
  std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (f == nullptr) return table;
  while (!std::feof(f) && table.size() < maxRows) {
    std::vector<int32_t> row(18, 0);
    int* v = reinterpret_cast<int*>(row.data());
    if (std::fscanf(f, "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d", &v[0], &v[1],
                    &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11],
                    &v[12], &v[13], &v[14], &v[15], &v[16], &v[17]) == 0) {
      break;  // a character that is not part of a number: outside what we compare
    }
    table.push_back(row);
  }
  std::fclose(f);
  if (!table.empty()) {
    bool allZero = true;
    for (int32_t v : table.back()) allZero = allZero && v == 0;
    if (allZero) table.pop_back();
  }
  return table;
}

// The entry text the old collate wrote for a label file: pieces of at most
// 99 characters up to and including a line feed, each followed by a space,
// then ".\n".
inline std::string entry(const std::string& text) {
  std::string out;
  std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size() ? text.size() : 1, "r");
  if (f == nullptr) return out;
  char piece[100];
  while (!text.empty() && std::fgets(piece, sizeof piece, f) != nullptr) {
    out += piece;
    out += ' ';
  }
  std::fclose(f);
  return out + ".\n";
}

}  // namespace legacy
