#include "recorder/frame_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "htk/byte_order.h"
#include "htk/error.h"
#include "htk/htk_format.h"
#include "htk/label_file.h"
#include "htk/param_file.h"
#include "recorder/example_files.h"

// Where the two writers differ; everything else they share.
//                         most frames accepted   says why it refuses
// WriteHistData           any number              no
// WriteImgData            60                      yes
struct framekeep::detail::WriterRules {
  uint32_t maxFrames;
  bool reportsRefusals;
};

namespace {

using framekeep::FrameStore;
using framekeep::detail::ExampleFile;
using framekeep::detail::WriterRules;
constexpr WriterRules kHistWriter{UINT32_MAX, false};
constexpr WriterRules kImgWriter{60, true};

// Examples of 20 frames or fewer are refused by both writers.
constexpr uint32_t kMinFrames = 21;
constexpr int kExitWriteFailed = 1;
constexpr std::size_t kNameBytes = 256;

// The files on disk: a temporary file beside the final name, written through
// a stream on a second descriptor, so that the temporary's own descriptor,
// closed and checked by commit, stays the TempOutput's. A folder under the
// final name could never be replaced by the file: it is refused here, as
// opening that name for writing would refuse it, before anything is
// written or printed.
bool open_on_disk(ExampleFile* file, htk::Error* err) {
  struct stat st;
  if (::lstat(file->path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return htk::fail(err, htk::ErrorCode::kNotRegular, std::strerror(EISDIR), EISDIR);
  }
  if (!file->temp.create(file->path, err)) return false;
  const int fd = ::fcntl(file->temp.fd(), F_DUPFD_CLOEXEC, 0);
  file->stream = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (file->stream == nullptr) {
    const int cause = errno;
    if (fd >= 0) ::close(fd);
    file->temp.discard();
    return htk::fail_errno(err, cause, std::strerror(cause));
  }
  return true;
}

bool close_on_disk(ExampleFile* file, htk::Error* err) {
  std::FILE* stream = file->stream;
  file->stream = nullptr;
  bool ok = !std::ferror(stream);
  int cause = errno;  // the failed write's, when the stream already failed
  if (std::fclose(stream) != 0) {
    if (ok) cause = errno;
    ok = false;
  }
  if (!ok) return htk::fail_errno(err, cause, std::strerror(cause));
  return true;
}

bool commit_on_disk(ExampleFile* file, htk::Error* err) {
  file->committed = file->temp.commit(err);
  return file->committed;
}

void discard_on_disk(ExampleFile* file) {
  if (file->stream != nullptr) std::fclose(file->stream);
  file->stream = nullptr;
  if (file->committed) ::unlink(file->path.c_str());
  file->committed = false;
  file->temp.discard();
}

}  // namespace

framekeep::detail::ExampleFiles framekeep::detail::gExampleFiles = {
    open_on_disk, close_on_disk, commit_on_disk, discard_on_disk};

namespace {

using framekeep::detail::gExampleFiles;

// Drops both files of the example, so that no half of it is left, prints the
// fixed message and a line naming the file and the reason, and ends the
// process.
[[noreturn]] void fail(ExampleFile* param, ExampleFile* label, const char* message,
                       const ExampleFile& failed, const htk::Error& reason) {
  gExampleFiles.discard(param);
  gExampleFiles.discard(label);
  std::fputs(message, stderr);
  std::fprintf(stderr, "framekeep: %s: %s\n", failed.path.c_str(), reason.message.c_str());
  std::exit(kExitWriteFailed);
}

// Finishes one file whose writes succeeded when written is true: closes it,
// and on failure says why in *err (the failed write's reason first).
bool finish(ExampleFile* file, bool written, htk::Error* err) {
  const int writeError = errno;
  const bool closed = gExampleFiles.close(file, err);
  if (!written) return htk::fail_errno(err, writeError, std::strerror(writeError));
  return closed;
}

// "C_MMMMM_mmmmmm", the name of both files of an example without their
// suffixes: the class, seqMajor with at least five digits and seqMinor with
// at least six; longer numbers are never cut.
std::string example_stem(uint32_t gestureClass, uint32_t seqMajor, uint32_t seqMinor) {
  char name[kNameBytes];
  std::snprintf(name, sizeof name, "%1.1" PRIu32 "_%5.5" PRIu32 "_%6.6" PRIu32, gestureClass,
                seqMajor, seqMinor);
  return name;
}

// True when a writer with these rules takes n frames of this class; else
// false, with the reason on standard error when the rules say so.
bool accepts(const WriterRules& rules, uint32_t n, uint32_t gestureClass) {
  if (n < kMinFrames || n > rules.maxFrames) {
    if (rules.reportsRefusals) {
      std::fprintf(stderr, "wrong number of examples in gesture:%d\n", static_cast<int>(n));
    }
    return false;
  }
  if (gestureClass != 0 && gestureClass != 1) {
    if (rules.reportsRefusals) std::fputs("unrecognized gesture\n", stderr);
    return false;
  }
  return true;
}

// Writes the header and the queued frames to param, class 0 oldest first
// and class 1 newest first, and closes it. Class 0 prints its diagnostic
// line once the file is open. On failure ends the process through fail().
void write_param_file(FrameStore& store, ExampleFile* param, ExampleFile* label,
                      uint32_t gestureClass, uint32_t seqMinor) {
  htk::Error err;
  if (!gExampleFiles.open(param, &err)) {
    fail(param, label, "could not open binary file\n", *param, err);
  }
  const uint32_t n = static_cast<uint32_t>(store.frameQueue.size());
  store.nSamples = n;
  store.nSamplesBE = n;
  swap(reinterpret_cast<unsigned char*>(&store.nSamplesBE), 4);
  const bool lineup = gestureClass == 0;
  if (lineup) {
    std::fprintf(stderr, "%" PRIu32 " %" PRIu32 ":%" PRIu32 " %" PRIu32 " %u %u\n",
                 gestureClass, seqMinor, store.nSamples, store.sampPeriod,
                 unsigned{store.sampSize}, unsigned{store.parmKind});
  }

  unsigned char header[htk::kHeaderBytes];
  htk::encode_header({static_cast<int32_t>(store.nSamples),
                      static_cast<int32_t>(store.sampPeriod), store.sampSize, store.parmKind},
                     header);
  bool ok = std::fwrite(header, 1, sizeof header, param->stream) == sizeof header;
  const std::size_t bytes = store.sampSize;
  for (uint32_t i = 0; ok && i < n; ++i) {
    const float* frame = store.frameQueue[lineup ? i : n - 1 - i];
    ok = std::fwrite(frame, 1, bytes, param->stream) == bytes;
  }
  if (!finish(param, ok, &err)) fail(param, label, "could not write binary file\n", *param, err);
}

// Moves the count oldest queued buffers to the spare ones. Each is appended
// before it is removed, so none is lost to bad_alloc.
void hand_back(FrameStore& store, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    store.freeQueue.push_back(store.frameQueue.front());
    store.frameQueue.pop_front();
  }
}

// Writes the label file's one line and closes it; on failure ends the
// process through fail().
void write_label_file(ExampleFile* param, ExampleFile* label, const std::string& line) {
  htk::Error err;
  if (!gExampleFiles.open(label, &err)) {
    fail(param, label, "could not open label file\n", *label, err);
  }
  const bool ok = std::fwrite(line.data(), 1, line.size(), label->stream) == line.size();
  if (!finish(label, ok, &err)) fail(param, label, "could not write label file\n", *label, err);
}

// Renames both files into place, the label file last. A final name that
// cannot take its file (a folder of that name) is one that could not be
// opened.
void commit_example(ExampleFile* param, ExampleFile* label) {
  htk::Error err;
  if (!gExampleFiles.commit(param, &err)) {
    fail(param, label, "could not open binary file\n", *param, err);
  }
  if (!gExampleFiles.commit(label, &err)) {
    fail(param, label, "could not open label file\n", *label, err);
  }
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
  if (!accepts(rules, n, gestureClass)) return 1;
  const bool lineup = gestureClass == 0;
  // Both files are written under temporary names and renamed into place
  // only once both are complete, the label file last: a failure or a kill
  // leaves an earlier example of the same name as it was, and a label file
  // never stands without its whole parameter file.
  ExampleFile param, label;
  const std::string stem = example_stem(gestureClass, seqMajor, seqMinor);
  param.path = stem + htk::kParamSuffix;
  label.path = stem + htk::kLabelSuffix;
  // The end time in 64 bits: more than 12872 frames overflow 32.
  const std::string line = htk::framekeep_label_line(
      uint64_t{n} * htk::kFramePeriod, lineup ? htk::kLineupLabel : htk::kOtherLabel);

  write_param_file(*this, &param, &label, gestureClass, seqMinor);
  // Class 0 hands back every buffer written, class 1 the oldest.
  hand_back(*this, lineup ? n : 1);
  write_label_file(&param, &label, line);
  commit_example(&param, &label);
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
