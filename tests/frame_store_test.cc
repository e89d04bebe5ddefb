// The frame stores: which buffer holds which frame, the bytes queued, and
// the exact files, messages and results of the writers.
#include "recorder/frame_store.h"

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "child_process.h"
#include "htk/whole_file.h"
#include "recorder/example_files.h"
#include "test_support.h"

using testing_support::folder_names;
using testing_support::hex;
using testing_support::InTempDirTest;
using testing_support::read_file;

namespace {

using Names = std::vector<std::string>;

static_assert(!std::is_copy_constructible_v<FreqHistData>, "buffers would be freed twice");
static_assert(!std::is_copy_assignable_v<FreqHistData>, "buffers would be freed twice");
static_assert(!std::is_copy_constructible_v<RawImgData>, "buffers would be freed twice");
static_assert(!std::is_copy_assignable_v<RawImgData>, "buffers would be freed twice");

// A frame of n floats all equal to v.
std::vector<float> frame(uint32_t n, float v) { return std::vector<float>(n, v); }

// The file-order bytes of the float v, built from its bits by shifts.
std::string be_float(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((u >> shift) & 0xFF);
  return s;
}

std::string buffer_bytes(const float* b, uint32_t n) {
  return std::string(reinterpret_cast<const char*>(b), 4 * n);
}

TEST(FrameStore, ValueConstructorSetsHeaderAndPool) {
  RawImgData s(16, 30);
  EXPECT_EQ(0u, s.nSamples);
  EXPECT_EQ(333667u, s.sampPeriod);
  EXPECT_EQ(64u, s.sampSize);
  EXPECT_EQ(9u, s.parmKind);
  EXPECT_TRUE(s.frameQueue.empty());
  EXPECT_EQ(30u, s.freeQueue.size());
  EXPECT_EQ(30u, s.numBuffers);
  EXPECT_EQ(16u, s.vecSize);
  FreqHistData h(100, 2);
  EXPECT_EQ(400u, h.sampSize);
  EXPECT_EQ("01 90", hex(std::string(reinterpret_cast<char*>(&h.sampSizeBE), 2)));
}

TEST(FrameStore, QueueReusesTheOldestBufferWhenFull) {
  FreqHistData s(2, 3);
  float* pool[3] = {s.freeQueue[0], s.freeQueue[1], s.freeQueue[2]};
  std::vector<float> a = frame(2, 1), b = frame(2, 2), c = frame(2, 3), d = frame(2, 4),
                     e = frame(2, 5);
  s.QueueHistData(a.data());
  s.QueueHistData(b.data());
  s.QueueHistData(c.data());
  EXPECT_TRUE(s.freeQueue.empty());
  EXPECT_EQ((std::deque<float*>{pool[0], pool[1], pool[2]}), s.frameQueue);
  s.QueueHistData(d.data());  // D goes into the buffer that held A
  EXPECT_EQ((std::deque<float*>{pool[1], pool[2], pool[0]}), s.frameQueue);
  EXPECT_EQ(be_float(4) + be_float(4), buffer_bytes(pool[0], 2));
  s.QueueHistData(e.data());
  EXPECT_EQ((std::deque<float*>{pool[2], pool[0], pool[1]}), s.frameQueue);
  EXPECT_EQ(be_float(3) + be_float(3), buffer_bytes(pool[2], 2));
  EXPECT_EQ(be_float(5) + be_float(5), buffer_bytes(pool[1], 2));
}

TEST(FrameStore, QueuedFramesAreInFileOrder) {
  RawImgData s(5, 1);
  const std::vector<float> v = {1.0f, -1.0f, 255.0f, -2.5f, 0.0f};
  s.QueueImgData(v.data());
  ASSERT_EQ(1u, s.frameQueue.size());
  EXPECT_EQ("3F 80 00 00 BF 80 00 00 43 7F 00 00 C0 20 00 00 00 00 00 00",
            hex(buffer_bytes(s.frameQueue.front(), 5)));
  EXPECT_EQ(1.0f, v[0]);  // the caller's vector is only read
}

TEST(FrameStore, ZeroLengthVectorStillMovesABuffer) {
  RawImgData s(0, 2);
  EXPECT_EQ(0u, s.sampSize);
  float dummy = 0;
  s.QueueImgData(&dummy);
  EXPECT_EQ(1u, s.frameQueue.size());
  EXPECT_EQ(1u, s.freeQueue.size());
}

TEST(FrameStore, ObjectsWithoutBuffersDropFrames) {
  std::vector<float> v = frame(4, 1);
  RawImgData none(4, 0);
  none.QueueImgData(v.data());
  EXPECT_TRUE(none.frameQueue.empty() && none.freeQueue.empty());
  RawImgData byDefault;
  byDefault.QueueImgData(v.data());
  EXPECT_TRUE(byDefault.frameQueue.empty() && byDefault.freeQueue.empty());
  EXPECT_EQ(0u, byDefault.sampSize);
  FreqHistData hist(4, 0);
  hist.QueueHistData(v.data());
  EXPECT_TRUE(hist.frameQueue.empty());
  EXPECT_EQ(1, hist.WriteHistData(0, 1, 1));
}

TEST(FrameStore, VectorTooLongForAnHtkSampleGetsNoBuffers) {
  testing::internal::CaptureStderr();
  FreqHistData s(16384, 30);
  std::vector<float> v = frame(16384, 1);
  for (int i = 0; i < 25; ++i) s.QueueHistData(v.data());
  EXPECT_EQ(1, s.WriteHistData(0, 1, 1));
  EXPECT_EQ("framekeep: vector length 16384 is above 16383 and cannot fit an HTK sample; "
            "no buffers allocated\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(0u, s.numBuffers);
  EXPECT_TRUE(s.frameQueue.empty() && s.freeQueue.empty());
  RawImgData largest(16383, 1);  // the longest that fits: 65532 bytes a sample
  EXPECT_EQ(65532u, largest.sampSize);
  EXPECT_EQ(1u, largest.freeQueue.size());
}

TEST(FrameStoreDeathTest, FreqHistDataDefaultConstructorEndsTheProcess) {
  EXPECT_EXIT({ FreqHistData s; }, testing::ExitedWithCode(1),
              "^default constructor called, for no good reason\n$");
}

// Writers, run in a temporary working directory.
class Writer : public InTempDirTest {
 protected:
  // Queues frames 1..n of vecSize floats, frame i holding the value i.
  template <typename Store, typename Queue>
  void fill(Store& s, uint32_t n, Queue queue) {
    for (uint32_t i = 1; i <= n; ++i) {
      std::vector<float> v = frame(s.vecSize, static_cast<float>(i));
      (s.*queue)(v.data());
    }
  }
  void fill(FreqHistData& s, uint32_t n) { fill(s, n, &FreqHistData::QueueHistData); }
  void fill(RawImgData& s, uint32_t n) { fill(s, n, &RawImgData::QueueImgData); }

  // The samples expected for frames in the given order, vecSize floats each.
  static std::string samples(const std::vector<int>& order, uint32_t vecSize) {
    std::string s;
    for (int i : order) {
      for (uint32_t k = 0; k < vecSize; ++k) s += be_float(static_cast<float>(i));
    }
    return s;
  }
  static std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1) v.push_back(i);
    return v;
  }
};

TEST_F(Writer, LineupWritesOldestFirstAndHandsBackEveryBuffer) {
  FreqHistData s(16, 40);
  fill(s, 30);
  const std::deque<float*> queued = s.frameQueue;
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, s.WriteHistData(0, 12, 345));
  EXPECT_EQ("0 345:30 333667 64 9\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ("0   10010010   lineup\n", read_file("0_00012_000345.lab"));
  const std::string ext = read_file("0_00012_000345.ext");
  ASSERT_EQ(1932u, ext.size());
  EXPECT_EQ("00 00 00 1E 00 05 17 63 00 40 00 09", hex(ext.substr(0, 12)));
  EXPECT_EQ("3F 80 00 00", hex(ext.substr(12, 4)));          // frame 1 first
  EXPECT_EQ("41 F0 00 00", hex(ext.substr(1932 - 4, 4)));   // frame 30 (30.0) last
  EXPECT_EQ(samples(range(1, 30), 16), ext.substr(12));
  EXPECT_TRUE(s.frameQueue.empty());
  ASSERT_EQ(40u, s.freeQueue.size());
  // The ten spare buffers, then the thirty written ones in the order written.
  EXPECT_TRUE(std::equal(queued.begin(), queued.end(), s.freeQueue.begin() + 10));
  EXPECT_EQ(30u, s.nSamples);
  EXPECT_EQ("00 00 00 1E", hex(std::string(reinterpret_cast<char*>(&s.nSamplesBE), 4)));
}

TEST_F(Writer, OtherWritesNewestFirstAndHandsBackTheOldest) {
  RawImgData s(2, 25);
  fill(s, 25);
  float* oldest = s.frameQueue.front();
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, s.WriteImgData(1, 123456, 345));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ("0   8341675   other\n", read_file("1_123456_000345.lab"));
  const std::string ext = read_file("1_123456_000345.ext");
  EXPECT_EQ("00 00 00 19 00 05 17 63 00 08 00 09", hex(ext.substr(0, 12)));
  EXPECT_EQ(samples(range(25, 1), 2), ext.substr(12));
  ASSERT_EQ(24u, s.frameQueue.size());  // frames 2 to 25 stay queued
  EXPECT_EQ(be_float(2) + be_float(2), buffer_bytes(s.frameQueue.front(), 2));
  EXPECT_EQ(be_float(25) + be_float(25), buffer_bytes(s.frameQueue.back(), 2));
  ASSERT_EQ(1u, s.freeQueue.size());
  EXPECT_EQ(oldest, s.freeQueue.back());
}

TEST_F(Writer, OtherTwiceThenRefused) {
  FreqHistData s(1, 30);
  fill(s, 22);
  EXPECT_EQ(0, s.WriteHistData(1, 0, 1));
  EXPECT_EQ(samples(range(22, 1), 1), read_file("1_00000_000001.ext").substr(12));
  EXPECT_EQ(0, s.WriteHistData(1, 0, 2));
  EXPECT_EQ(samples(range(22, 2), 1), read_file("1_00000_000002.ext").substr(12));
  EXPECT_EQ("0   7007007   other\n", read_file("1_00000_000002.lab"));
  EXPECT_EQ(1, s.WriteHistData(1, 0, 3));  // only 20 frames remain
  EXPECT_FALSE(testing_support::file_exists("1_00000_000003.ext"));
}

TEST_F(Writer, RefusalsChangeNothing) {
  struct Case { bool img; uint32_t frames; uint32_t cls; int result; const char* message; };
  const Case kCases[] = {
      {false, 20, 0, 1, ""},
      {false, 21, 0, 0, "0 7:21 333667 4 9\n"},
      {false, 70, 1, 0, ""},
      {false, 30, 2, 1, ""},
      {true, 20, 0, 1, "wrong number of examples in gesture:20\n"},
      {true, 21, 1, 0, ""},
      {true, 60, 0, 0, "0 7:60 333667 4 9\n"},
      {true, 61, 0, 1, "wrong number of examples in gesture:61\n"},
      {true, 30, 2, 1, "unrecognized gesture\n"},
      {true, 10, 2, 1, "wrong number of examples in gesture:10\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.img ? "WriteImgData" : "WriteHistData") + " frames " +
                 std::to_string(c.frames) + " class " + std::to_string(c.cls));
    FreqHistData hist(1, 80);
    RawImgData img(1, 80);
    c.img ? fill(img, c.frames) : fill(hist, c.frames);
    framekeep::FrameStore& s = c.img ? static_cast<framekeep::FrameStore&>(img) : hist;
    const std::deque<float*> queued = s.frameQueue, spare = s.freeQueue;
    testing::internal::CaptureStderr();
    int result = c.img ? img.WriteImgData(c.cls, 0, 7) : hist.WriteHistData(c.cls, 0, 7);
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.message, testing::internal::GetCapturedStderr());
    const std::string stem = std::to_string(c.cls) + "_00000_000007";
    EXPECT_EQ(c.result == 0, testing_support::file_exists(stem + ".ext"));
    EXPECT_EQ(c.result == 0, testing_support::file_exists(stem + ".lab"));
    if (c.result != 0) {
      EXPECT_EQ(queued, s.frameQueue);
      EXPECT_EQ(spare, s.freeQueue);
      EXPECT_EQ(0u, s.nSamples);
    }
    std::remove((stem + ".ext").c_str());
    std::remove((stem + ".lab").c_str());
  }
}

TEST_F(Writer, SecondLineupAtOnceIsRefused) {
  RawImgData s(1, 60);
  fill(s, 60);
  EXPECT_EQ(0, s.WriteImgData(0, 1, 1));
  EXPECT_EQ("0   20020020   lineup\n", read_file("0_00001_000001.lab"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, s.WriteImgData(0, 1, 2));
  EXPECT_EQ("wrong number of examples in gesture:0\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(60u, s.nSamples);  // kept from the accepted call
}

TEST_F(Writer, LongestNamesAreNotCut) {
  FreqHistData s(1, 21);
  fill(s, 21);
  EXPECT_EQ(0, s.WriteHistData(1, 4294967295u, 4294967295u));
  EXPECT_TRUE(testing_support::file_exists("1_4294967295_4294967295.ext"));
  EXPECT_EQ("0   7007007   other\n", read_file("1_4294967295_4294967295.lab"));
}

TEST_F(Writer, EndTimeBeyondThirtyTwoBits) {
  FreqHistData s(1, 12873);
  fill(s, 12873);
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, s.WriteHistData(0, 0, 0));
  testing::internal::GetCapturedStderr();
  // 12873 x 333667 = 4295295291, above 2^32 - 1
  EXPECT_EQ("0   4295295291   lineup\n", read_file("0_00000_000000.lab"));
}

// The example of the failure and kill tests: class 1, 21 frames, and an
// earlier example of the same name that must survive a failed write.
constexpr const char kExt[] = "1_00001_000002.ext";
constexpr const char kLab[] = "1_00001_000002.lab";

// The regular expression of exactly these lines on standard error.
std::string exactly(const std::string& text) {
  std::string re = "^";
  for (char c : text) {
    if (c == '.') re += "\\";
    re += c;
  }
  return re + "$";
}

// A file that cannot be made, written or put in place removes both files
// of the example and says which and why; an earlier example of the same
// name stays whole.
TEST_F(Writer, AFailedFileRemovesBothAndSaysWhy) {
  enum Setup { kExtFolder, kLabFolder, kReadOnly, kFull, kOneInodeLeft, kOnePageLeft };
  struct Case {
    const char* what;
    Setup setup;
    const char* tmpfs;  // mount options, or nullptr for a plain folder
    std::string message;
    Names left;  // the folder afterwards
  };
  const std::string kept = "earlier";
  const Case kCases[] = {
      {"a folder named as the parameter file", kExtFolder, nullptr,
       "could not open binary file\nframekeep: 1_00001_000002.ext: Is a directory\n",
       {kExt, kLab}},
      // The label file cannot be opened before anything is renamed: the
      // earlier parameter file stays.
      {"a folder named as the label file", kLabFolder, nullptr,
       "could not open label file\nframekeep: 1_00001_000002.lab: Is a directory\n",
       {kExt, kLab}},
      {"a read-only file system", kReadOnly, "size=256k",
       "could not open binary file\nframekeep: 1_00001_000002.ext: Read-only file system\n",
       {kExt, kLab}},
      {"no space at all", kFull, "size=256k",
       "could not write binary file\nframekeep: 1_00001_000002.ext: No space left on device\n",
       {kExt, kLab, "filler"}},
      {"no file left for the label file", kOneInodeLeft, "size=256k,nr_inodes=4",
       "could not open label file\nframekeep: 1_00001_000002.lab: No space left on device\n",
       {kExt, kLab}},
      {"space for the parameter file only", kOnePageLeft, "size=256k",
       "could not write label file\nframekeep: 1_00001_000002.lab: No space left on device\n",
       {kExt, kLab, "filler"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string where = path("case" + std::to_string(&c - kCases));
    std::unique_ptr<testing_support::SmallTmpfs> fs;
    if (c.tmpfs != nullptr) {
      fs = std::make_unique<testing_support::SmallTmpfs>(where, c.tmpfs);
      if (!fs->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    } else {
      ASSERT_EQ(0, ::mkdir(where.c_str(), 0777));
    }
    for (const char* name : {kExt, kLab}) {
      const bool folder = (c.setup == kExtFolder && name == kExt) ||
                          (c.setup == kLabFolder && name == kLab);
      if (folder) {
        ASSERT_EQ(0, ::mkdir((where + "/" + name).c_str(), 0777));
      } else {
        testing_support::write_file(where + "/" + name, kept + " " + name);
      }
    }
    if (c.setup == kReadOnly) {
      ASSERT_TRUE(fs->make_read_only());
    } else if (c.setup == kFull || c.setup == kOnePageLeft) {
      ASSERT_TRUE(fs->fill_leaving(c.setup == kFull ? 0 : 1));
    }
    RawImgData s(16, 30);
    fill(s, 21);
    EXPECT_EXIT(
        {
          if (::chdir(where.c_str()) != 0) std::abort();
          s.WriteImgData(1, 1, 2);
        },
        testing::ExitedWithCode(1), exactly(c.message));
    EXPECT_EQ(c.left, folder_names(where));
    for (const std::string& name : c.left) {
      if (name != "filler" && !testing_support::is_folder(where + "/" + name)) {
        EXPECT_EQ(kept + " " + name, read_file(where + "/" + name));
      }
    }
  }
}

// Class 0 prints its diagnostic line once its parameter file is open: not
// when that file cannot be opened, but still when the label file then
// fails. Either way the earlier example stays whole.
TEST_F(Writer, LineupPrintsItsLineOnlyOnceTheParameterFileIsOpen) {
  const char* const ext = "0_00001_000002.ext";
  const char* const lab = "0_00001_000002.lab";
  struct Case { const char* folder; std::string message; };
  const Case kCases[] = {
      {ext, "could not open binary file\nframekeep: 0_00001_000002.ext: Is a directory\n"},
      {lab, "0 2:21 333667 64 9\ncould not open label file\n"
            "framekeep: 0_00001_000002.lab: Is a directory\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.folder);
    const std::string where = path(std::string("in_") + c.folder);
    ASSERT_EQ(0, ::mkdir(where.c_str(), 0777));
    for (const char* name : {ext, lab}) {
      if (name == c.folder) {
        ASSERT_EQ(0, ::mkdir((where + "/" + name).c_str(), 0777));
      } else {
        testing_support::write_file(where + "/" + name, "earlier");
      }
    }
    RawImgData s(16, 30);
    fill(s, 21);
    EXPECT_EXIT(
        {
          if (::chdir(where.c_str()) != 0) std::abort();
          s.WriteImgData(0, 1, 2);
        },
        testing::ExitedWithCode(1), exactly(c.message));
    EXPECT_EQ((Names{ext, lab}), folder_names(where));
    const char* const kept = c.folder == ext ? lab : ext;
    EXPECT_EQ("earlier", read_file(where + "/" + kept));
  }
}

// The writer killed at each point before the files are renamed into place:
// the earlier example of the name stays as it was; what the kill leaves
// besides are temporary files only.
enum KillPoint { kWritingParam, kParamClosed, kWritingLabel, kBothClosed };
KillPoint gKillAt;
framekeep::detail::ExampleFiles gOnDisk;

bool is_param(const framekeep::detail::ExampleFile* f) {
  return f->path.size() > 4 && f->path.compare(f->path.size() - 4, 4, ".ext") == 0;
}
void kill_at(KillPoint point) {
  if (gKillAt == point) ::raise(SIGKILL);
}

// Points the writers' file calls at the ones on disk, with a kill first
// at the given point.
void kill_at_point(KillPoint point) {
  gKillAt = point;
  gOnDisk = framekeep::detail::gExampleFiles;
  framekeep::detail::gExampleFiles = {
      [](framekeep::detail::ExampleFile* f, htk::Error* err) {
        if (!is_param(f)) kill_at(kParamClosed);
        return gOnDisk.open(f, err);
      },
      [](framekeep::detail::ExampleFile* f, htk::Error* err) {
        kill_at(is_param(f) ? kWritingParam : kWritingLabel);
        return gOnDisk.close(f, err);
      },
      [](framekeep::detail::ExampleFile* f, htk::Error* err) {
        if (is_param(f)) kill_at(kBothClosed);
        return gOnDisk.commit(f, err);
      },
      gOnDisk.discard};
}

TEST_F(Writer, KilledWriteLeavesTheEarlierExample) {
  const KillPoint kPoints[] = {kWritingParam, kParamClosed, kWritingLabel, kBothClosed};
  for (KillPoint point : kPoints) {
    SCOPED_TRACE(point);
    const std::string where = path("point" + std::to_string(point));
    ASSERT_EQ(0, ::mkdir(where.c_str(), 0777));
    testing_support::write_file(where + "/" + kExt, "earlier parameters");
    testing_support::write_file(where + "/" + kLab, "earlier label");
    RawImgData s(1000, 60);  // 60 frames of 4000 bytes: the buffer of a stream holds less
    fill(s, 60);
    EXPECT_EXIT(
        {
          if (::chdir(where.c_str()) != 0) std::abort();
          kill_at_point(point);
          s.WriteImgData(1, 1, 2);
        },
        testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ("earlier parameters", read_file(where + "/" + kExt));
    EXPECT_EQ("earlier label", read_file(where + "/" + kLab));
    std::size_t temporaries = 0;
    for (const std::string& name : folder_names(where)) {
      if (name == kExt || name == kLab) continue;
      EXPECT_TRUE(htk::is_temp_name(name)) << name;
      ++temporaries;
      const std::size_t size = read_file(where + "/" + name).size();
      // Killed while writing the parameter file: only a part of it is there.
      if (point == kWritingParam) {
        EXPECT_LT(size, 12u + 60 * 4000);
      } else if (point == kBothClosed) {
        EXPECT_TRUE(size == 12u + 60 * 4000 || size == 21) << size;  // "0   20020020   other\n"
      }
    }
    // Unfinished files have no name where the file system can do that;
    // elsewhere the temporaries stay behind, as only a kill can leave them.
    const int probe = ::open(where.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (probe >= 0) {
      ::close(probe);
      EXPECT_EQ(0u, temporaries);
    } else {
      EXPECT_EQ(point < kWritingLabel ? 1u : 2u, temporaries);
    }
  }
}

// A write replaces an earlier example whole, a symbolic link under either
// name included (the file it points to is not written), and leaves no
// temporary file.
TEST_F(Writer, ReplacesAnEarlierExampleAndLinksWhole) {
  write("elsewhere", "precious");
  write(kExt, "earlier parameters");
  ASSERT_EQ(0, ::symlink("elsewhere", kLab));
  RawImgData s(1, 30);
  fill(s, 21);
  EXPECT_EQ(0, s.WriteImgData(1, 1, 2));
  EXPECT_EQ("precious", read("elsewhere"));
  EXPECT_EQ("0   7007007   other\n", read(kLab));
  EXPECT_EQ(12u + 21 * 4, read(kExt).size());
  struct stat st;
  ASSERT_EQ(0, ::lstat(kLab, &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ((Names{kExt, kLab, "elsewhere"}), folder_names(dir()));
}

}  // namespace
