#include "frame_store.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "byte_order.h"
#include "example_files.h"
#include "htk_format.h"
#include "label_file.h"

// Where the two writers differ; everything else they share.
//                         most frames accepted   says why it refuses
// WriteHistData           any number              no
// WriteImgData            60                      yes
struct framekeep::detail::WriterRules {
  uint32_t maxFrames;
  bool reportsRefusals;
};

framekeep::detail::ExampleFiles framekeep::detail::gExampleFiles = {
    [](const char* path, const char* mode) { return std::fopen(path, mode); },
    [](std::FILE* file) { return std::fclose(file); },
    [](const char* path) { return std::remove(path); },
};

namespace {

using framekeep::FrameStore;
using framekeep::detail::gExampleFiles;
using framekeep::detail::WriterRules;
constexpr WriterRules kHistWriter{UINT32_MAX, false};
constexpr WriterRules kImgWriter{60, true};

// Examples of 20 frames or fewer are refused by both writers.
constexpr uint32_t kMinFrames = 21;
constexpr int kExitWriteFailed = 1;
constexpr std::size_t kNameBytes = 256;

[[noreturn]] void die(const char* message) {
  std::fputs(message, stderr);
  std::exit(kExitWriteFailed);
}

// "C_MMMMM_mmmmmm" and the suffix: the class, seqMajor with at least five
// digits and seqMinor with at least six; longer numbers are never cut.
void example_name(char (&name)[kNameBytes], uint32_t gestureClass, uint32_t seqMajor,
                  uint32_t seqMinor, const char* suffix) {
  std::snprintf(name, sizeof name, "%1.1" PRIu32 "_%5.5" PRIu32 "_%6.6" PRIu32 "%s",
                gestureClass, seqMajor, seqMinor, suffix);
}

// Closes f and reports whether every write to it reached the file.
bool close_checked(std::FILE* f) {
  bool ok = !std::ferror(f);
  return (gExampleFiles.close(f) == 0) && ok;
}

}  // namespace

namespace framekeep {

FrameStore::FrameStore() : numBuffers(0), vecSize(0) {}

FrameStore::FrameStore(uint32_t vecSize_, uint32_t numBuffers_)
    : HTKDataVector(0, htk::kFramePeriod, static_cast<uint16_t>(4u * vecSize_),
                    htk::kParmKindUser),
      numBuffers(numBuffers_), vecSize(vecSize_) {
  if (vecSize > htk::kMaxVecSize) {
    std::fprintf(stderr,
                 "framekeep: vector length %" PRIu32
                 " is above 16383 and cannot fit an HTK sample; no buffers allocated\n",
                 vecSize);
    numBuffers = 0;
    return;
  }
  try {
    for (uint32_t i = 0; i < numBuffers; ++i) {
      std::unique_ptr<float[]> buffer(new float[vecSize]);
      freeQueue.push_back(buffer.get());
      buffer.release();
    }
  } catch (...) {
    ReleaseBuffers();  // the destructor does not run for a failed constructor
    throw;
  }
}

FrameStore::~FrameStore() { ReleaseBuffers(); }

void FrameStore::ReleaseBuffers() {
  for (float* buffer : freeQueue) delete[] buffer;
  freeQueue.clear();
  for (float* buffer : frameQueue) delete[] buffer;
  frameQueue.clear();
}

void FrameStore::Queue(const float* vec) {
  std::deque<float*>& source = freeQueue.empty() ? frameQueue : freeQueue;
  if (source.empty()) return;  // no buffers at all: the frame is dropped
  float* buffer = source.front();
  // Append before removing, so running out of memory leaves both queues as
  // they were; a full pool moves its oldest buffer from front to back.
  frameQueue.push_back(buffer);
  source.pop_front();
  htk::copy_reversed32(buffer, vec, vecSize);
}

int FrameStore::Write(const WriterRules& rules, uint32_t gestureClass, uint32_t seqMajor,
                      uint32_t seqMinor) {
  const uint32_t n = static_cast<uint32_t>(frameQueue.size());
  if (n < kMinFrames || n > rules.maxFrames) {
    if (rules.reportsRefusals) {
      std::fprintf(stderr, "wrong number of examples in gesture:%d\n", static_cast<int>(n));
    }
    return 1;
  }
  if (gestureClass != 0 && gestureClass != 1) {
    if (rules.reportsRefusals) std::fputs("unrecognized gesture\n", stderr);
    return 1;
  }
  const bool lineup = gestureClass == 0;

  char name[kNameBytes];
  example_name(name, gestureClass, seqMajor, seqMinor, htk::kParamSuffix);
  std::FILE* param = gExampleFiles.open(name, "wb");
  if (param == nullptr) die("could not open binary file\n");

  nSamples = n;
  nSamplesBE = n;
  swap(reinterpret_cast<unsigned char*>(&nSamplesBE), 4);
  if (lineup) {
    std::fprintf(stderr, "%" PRIu32 " %" PRIu32 ":%" PRIu32 " %" PRIu32 " %u %u\n",
                 gestureClass, seqMinor, nSamples, sampPeriod, unsigned{sampSize},
                 unsigned{parmKind});
  }

  unsigned char header[htk::kHeaderBytes];
  std::memcpy(header + htk::kOffsetNSamples, &nSamplesBE, 4);
  std::memcpy(header + htk::kOffsetSampPeriod, &sampPeriodBE, 4);
  std::memcpy(header + htk::kOffsetSampSize, &sampSizeBE, 2);
  std::memcpy(header + htk::kOffsetParmKind, &parmKindBE, 2);
  bool ok = std::fwrite(header, 1, sizeof header, param) == sizeof header;
  // Class 0 stores the frames oldest first, class 1 newest first.
  if (lineup) {
    for (auto it = frameQueue.begin(); ok && it != frameQueue.end(); ++it) {
      ok = std::fwrite(*it, 1, sampSize, param) == sampSize;
    }
  } else {
    for (auto it = frameQueue.rbegin(); ok && it != frameQueue.rend(); ++it) {
      ok = std::fwrite(*it, 1, sampSize, param) == sampSize;
    }
  }
  ok = close_checked(param) && ok;
  if (!ok) {
    gExampleFiles.remove(name);
    die("could not write binary file\n");
  }

  // Hand written buffers back: all of them for class 0, the oldest for class
  // 1. Each is appended before it is removed, so none is lost to bad_alloc.
  const uint32_t handBack = lineup ? n : 1;
  for (uint32_t i = 0; i < handBack; ++i) {
    freeQueue.push_back(frameQueue.front());
    frameQueue.pop_front();
  }

  example_name(name, gestureClass, seqMajor, seqMinor, htk::kLabelSuffix);
  std::FILE* label = gExampleFiles.open(name, "w");
  if (label == nullptr) die("could not open label file\n");
  // The end time in 64 bits: more than 12872 frames overflow 32.
  const uint64_t endTime = uint64_t{n} * htk::kFramePeriod;
  const std::string line =
      htk::framekeep_label_line(endTime, lineup ? htk::kLineupLabel : htk::kOtherLabel);
  ok = std::fwrite(line.data(), 1, line.size(), label) == line.size();
  ok = close_checked(label) && ok;
  if (!ok) {
    gExampleFiles.remove(name);
    die("could not write label file\n");
  }
  return 0;
}

}  // namespace framekeep

FreqHistData::FreqHistData() {
  std::fputs("default constructor called, for no good reason\n", stderr);
  std::exit(1);
}

FreqHistData::FreqHistData(uint32_t vecSize_, uint32_t numBuffers_)
    : FrameStore(vecSize_, numBuffers_) {}

void FreqHistData::QueueHistData(const float* vec) { Queue(vec); }

int FreqHistData::WriteHistData(uint32_t gestureClass, uint32_t seqMajor, uint32_t seqMinor) {
  return Write(kHistWriter, gestureClass, seqMajor, seqMinor);
}

RawImgData::RawImgData() = default;

RawImgData::RawImgData(uint32_t vecSize_, uint32_t numBuffers_)
    : FrameStore(vecSize_, numBuffers_) {}

void RawImgData::QueueImgData(const float* vec) { Queue(vec); }

int RawImgData::WriteImgData(uint32_t gestureClass, uint32_t seqMajor, uint32_t seqMinor) {
  return Write(kImgWriter, gestureClass, seqMajor, seqMinor);
}
