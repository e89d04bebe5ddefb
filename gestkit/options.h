// gestkit's verbs and what each takes from the command line. main.cc fills
// these; each verb's run_ function (one file per verb) does the work, so
// tests call the verbs in process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gestkit {

// Exit statuses of every verb, as diff and grep have them.
constexpr int kExitOk = 0;       // all well
constexpr int kExitFound = 1;    // something found (check) or failed (build)
constexpr int kExitTrouble = 2;  // usage error, or nothing could be done

// gestkit build [--jobs N] [--force] [--names example|gesture-example]
//               [--strict] [--quiet] RECORDINGS OUT
struct BuildOptions {
  enum class Names { kExample, kGestureExample };
  unsigned jobs = 0;  // examples converted at once; 0: the number of CPUs
  bool force = false;
  Names names = Names::kExample;
  bool strict = false;
  bool quiet = false;
  std::string recordings;
  std::string out;
};

// gestkit check [--json] [--min-frames N] DIR | FILE...
struct CheckOptions {
  bool json = false;
  int64_t minFrames = 1;
  std::vector<std::string> inputs;  // one training set folder, or files
};

// gestkit show [--header] [--start N] [--end N] [--json] FILE
struct ShowOptions {
  bool headerOnly = false;
  int64_t start = 0;
  int64_t end = -1;  // -1: to the last frame
  bool json = false;
  std::string file;
};

// gestkit plot [--title TEXT] [--size WxH] FILE.ext -o OUT.png|OUT.svg
struct PlotOptions {
  std::string title;  // empty: the file's name and its label
  int width = 1200;
  int height = 700;
  std::string file;
  std::string output;
};

// gestkit report DIR -o report.html
struct ReportOptions {
  std::string dir;
  std::string output;
};

}  // namespace gestkit
