// run_gestconv in process, as the benchmark and the corpus builder call it:
// every path out of a run closes what the run opened.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "converter/gestconv.h"
#include "test_support.h"

namespace {

int open_descriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

class GestconvRun : public testing_support::InTempDirTest {};

TEST_F(GestconvRun, ClosesEveryFileOnEveryPath) {
  const std::string row = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\n";
  struct Case { const char* name; const char* data; const char* time; int status; };
  const Case kCases[] = {
      {"converted", "row", "1000", gestconv::kExitConverted},
      {"no data file", nullptr, "1000", gestconv::kExitFailed},
      {"no time file", "row", nullptr, gestconv::kExitFailed},
      {"bad time file", "row", "x", gestconv::kExitFailed},
      {"bad data", "1 2 x", "1000", gestconv::kExitFailed},
      {"no frames", "", "1000", gestconv::kExitFailed},
  };
  std::FILE* out = std::tmpfile();
  const int before = open_descriptors();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::remove("ex");
    std::remove("time_ex");
    if (c.data) write("ex", std::string(c.data) == "row" ? row : c.data);
    if (c.time) write("time_ex", c.time);
    const char* argv[] = {"gestconv", "g", "ex", nullptr};
    EXPECT_EQ(c.status, gestconv::run_gestconv(3, argv, out));
    EXPECT_EQ(before, open_descriptors());
  }
  // A label file that cannot be made (its folder is missing).
  const char* argv[] = {"gestconv", "g", "a/b/c", nullptr};
  ::mkdir("a", 0777);
  ::mkdir("a/b", 0777);
  write("a/b/c", row);
  EXPECT_EQ(gestconv::kExitFailed, gestconv::run_gestconv(3, argv, out));
  EXPECT_EQ(before, open_descriptors());
  std::fclose(out);
}

}  // namespace
