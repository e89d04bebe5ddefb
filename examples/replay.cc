// framekeep_replay: a small capture program that replays frames through the
// framekeep library from a text stream, so the library can be driven and
// tested from the shell.
//
//   framekeep_replay [--store hist|img] [--vec N] [--buffers N] [FILE]
//
// Each line of FILE (standard input when it is missing or "-") is one of:
//   N numbers            one frame of --vec floats, queued
//   write CLASS MAJOR MINOR   ends a gesture: the store writes its example
//   # text, or nothing   ignored
// A bad line gets a message with its line number on standard error and the
// run goes on; the exit status is then 1.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "frame_store.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitBadLines = 1;
constexpr int kExitUsage = 2;

struct Options {
  bool hist = false;
  uint32_t vecSize = 16;
  uint32_t numBuffers = 60;
  std::string input = "-";
};

bool parse_u32(const std::string& text, uint32_t* value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

bool parse_options(int argc, char** argv, Options* opt) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool hasValue = i + 1 < argc;
    if (arg == "--store" && hasValue) {
      std::string store = argv[++i];
      if (store != "hist" && store != "img") return false;
      opt->hist = store == "hist";
    } else if (arg == "--vec" && hasValue) {
      if (!parse_u32(argv[++i], &opt->vecSize)) return false;
    } else if (arg == "--buffers" && hasValue) {
      if (!parse_u32(argv[++i], &opt->numBuffers)) return false;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      return false;
    } else {
      opt->input = arg;
    }
  }
  return true;
}

// Either frame store behind one pair of calls.
struct Store {
  std::unique_ptr<FreqHistData> hist;
  std::unique_ptr<RawImgData> img;

  void Queue(const float* vec) {
    if (hist) hist->QueueHistData(vec); else img->QueueImgData(vec);
  }
  int Write(uint32_t c, uint32_t major, uint32_t minor) {
    return hist ? hist->WriteHistData(c, major, minor) : img->WriteImgData(c, major, minor);
  }
};

void bad_line(std::size_t lineNo, const std::string& why) {
  std::fprintf(stderr, "framekeep_replay: line %zu: %s\n", lineNo, why.c_str());
}

// Handles "write CLASS MAJOR MINOR". Returns false for a malformed command.
bool replay_write(std::istringstream& words, Store* store, std::size_t lineNo) {
  std::string w[3], extra;
  uint32_t v[3];
  for (int i = 0; i < 3; ++i) {
    if (!(words >> w[i]) || !parse_u32(w[i], &v[i])) {
      bad_line(lineNo, "expected: write CLASS MAJOR MINOR (unsigned integers)");
      return false;
    }
  }
  if (words >> extra) {
    bad_line(lineNo, "unexpected text after: write CLASS MAJOR MINOR");
    return false;
  }
  int result = store->Write(v[0], v[1], v[2]);
  std::printf("%s %" PRIu32 " %" PRIu32 " %" PRIu32 "\n", result == 0 ? "written" : "refused",
              v[0], v[1], v[2]);
  std::fflush(stdout);
  return true;
}

// Handles a line of numbers. Returns false when it is not one whole frame.
bool replay_frame(const std::string& line, std::vector<float>* frame, std::size_t lineNo) {
  frame->clear();
  const char* p = line.c_str();
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    if (*p == '\0') break;
    char* end = nullptr;
    float value = std::strtof(p, &end);
    if (end == p || (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\r')) {
      bad_line(lineNo, "not a number: " + std::string(p, std::strcspn(p, " \t\r")));
      return false;
    }
    frame->push_back(value);
    p = end;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse_options(argc, argv, &opt)) {
    std::fprintf(stderr,
                 "usage: framekeep_replay [--store hist|img] [--vec N] [--buffers N] [FILE]\n");
    return kExitUsage;
  }
  std::ifstream file;
  if (opt.input != "-") {
    file.open(opt.input);
    if (!file) {
      std::fprintf(stderr, "framekeep_replay: %s: %s\n", opt.input.c_str(), std::strerror(errno));
      return kExitUsage;
    }
  }
  std::istream& in = opt.input == "-" ? std::cin : file;

  Store store;
  if (opt.hist) {
    store.hist = std::make_unique<FreqHistData>(opt.vecSize, opt.numBuffers);
  } else {
    store.img = std::make_unique<RawImgData>(opt.vecSize, opt.numBuffers);
  }

  int status = kExitOk;
  std::string line;
  std::vector<float> frame;
  for (std::size_t lineNo = 1; std::getline(in, line); ++lineNo) {
    std::istringstream words(line);
    std::string first;
    if (!(words >> first) || first[0] == '#') continue;
    bool ok;
    if (first == "write") {
      ok = replay_write(words, &store, lineNo);
    } else if ((ok = replay_frame(line, &frame, lineNo)) && frame.size() != opt.vecSize) {
      bad_line(lineNo, "expected " + std::to_string(opt.vecSize) + " numbers, found " +
                           std::to_string(frame.size()));
      ok = false;
    }
    if (ok && first != "write") store.Queue(frame.data());
    if (!ok) status = kExitBadLines;
  }
  return status;
}
