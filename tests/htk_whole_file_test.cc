// Files that appear whole or not at all.
#include "htk/whole_file.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "child_process.h"
#include "htk/signals.h"
#include "test_support.h"
#include "whole_file_faults.h"

namespace {

class WholeFile : public testing_support::TempDirTest {};

// Both ways a file waits for its name: nothing new shows under a real name
// before commit(), and nothing is left after it or after a discard.
const htk::TempOutput::Kind kKinds[] = {htk::TempOutput::Kind::kUnnamedWherePossible,
                                        htk::TempOutput::Kind::kNamed};

TEST_F(WholeFile, ReplacesTheFinalFileOnlyOnCommit) {
  for (htk::TempOutput::Kind kind : kKinds) {
    for (bool existed : {true, false}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + (existed ? " over a file" : " new"));
      std::remove(path("out").c_str());
      if (existed) write("out", "old");
      htk::TempOutput t;
      htk::Error err;
      ASSERT_TRUE(t.create(path("out"), &err, kind)) << err.message;
      ASSERT_TRUE(htk::write_all(t.fd(), "new", 3, &err)) << err.message;
      EXPECT_EQ(existed ? "old" : "", read("out"));  // nothing under the real name yet
      for (const std::string& name : testing_support::folder_names(dir())) {
        EXPECT_TRUE(name == "out" || htk::is_temp_name(name)) << name;
      }
      ASSERT_TRUE(t.close(&err)) << err.message;
      ASSERT_TRUE(t.commit(&err)) << err.message;
      EXPECT_EQ("new", read("out"));
      EXPECT_EQ((std::vector<std::string>{"out"}), testing_support::folder_names(dir()));
    }
  }
}

// A name as long as a folder takes (255 bytes) can be replaced, alone or
// in a pair: its temporaries are cut short to fit and still known as
// temporaries.
TEST_F(WholeFile, TheLongestNamesCanWaitUnderATemporaryName) {
  const std::string longest(htk::kMaxNameBytes, 'n');
  const std::string first(htk::kMaxNameBytes - 4, 'p');
  for (htk::TempOutput::Kind kind : kKinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    write(longest, "old");
    htk::TempOutput t;
    htk::Error err;
    ASSERT_TRUE(t.create(path(longest), &err, kind)) << err.message;
    if (!t.temp_path().empty()) {
      const std::string name = t.temp_path().substr(t.temp_path().rfind('/') + 1);
      EXPECT_EQ(htk::kMaxNameBytes, name.size());
      EXPECT_TRUE(htk::is_temp_name(name));
    }
    ASSERT_TRUE(htk::write_all(t.fd(), "new", 3, &err)) << err.message;
    ASSERT_TRUE(t.commit(&err)) << err.message;
    EXPECT_EQ("new", read(longest));

    write(first + ".ext", "old ext");
    write(first + ".lab", "old lab");
    htk::TempOutput a, b;
    ASSERT_TRUE(a.create(path(first + ".ext"), &err, kind)) << err.message;
    ASSERT_TRUE(b.create(path(first + ".lab"), &err, kind)) << err.message;
    ASSERT_TRUE(htk::write_all(a.fd(), "ext", 3, &err)) << err.message;
    ASSERT_TRUE(htk::write_all(b.fd(), "lab", 3, &err)) << err.message;
    const htk::TempOutput* failed = nullptr;
    ASSERT_TRUE(htk::commit_pair(&a, &b, &err, &failed)) << err.message;
    EXPECT_EQ("ext", read(first + ".ext"));
    EXPECT_EQ("lab", read(first + ".lab"));
    EXPECT_EQ(3u, testing_support::folder_names(dir()).size());
  }
}

// What a caller may keep instead of replacing: only a regular file under
// the final name with exactly the bytes written.
TEST_F(WholeFile, TellsWhetherTheFinalFileHoldsTheSameBytes) {
  struct Case {
    const char* what;
    const char* final;  // nullptr: no file; "->": a link to a file of the same bytes
    bool same;
  };
  const Case kCases[] = {
      {"the same bytes", "0 100 walk\n", true},
      {"one byte more", "0 100 walk\n\n", false},
      {"the same size, another byte", "0 100 wabk\n", false},
      {"no file", nullptr, false},
      {"a link to the same bytes", "->", false},
  };
  for (htk::TempOutput::Kind kind : kKinds) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.what);
      std::remove(path("out").c_str());
      if (c.final != nullptr && std::string(c.final) == "->") {
        write("elsewhere", "0 100 walk\n");
        ASSERT_EQ(0, ::symlink("elsewhere", path("out").c_str()));
      } else if (c.final != nullptr) {
        write("out", c.final);
      }
      htk::TempOutput t;
      htk::Error err;
      ASSERT_TRUE(t.create(path("out"), &err, kind)) << err.message;
      ASSERT_TRUE(htk::write_all(t.fd(), "0 100 walk\n", 11, &err)) << err.message;
      bool same = !c.same;
      ASSERT_TRUE(t.same_as_final(&same, &err)) << err.message;
      EXPECT_EQ(c.same, same);
    }
  }
}

TEST_F(WholeFile, DiscardedOrDestroyedLeavesTheOldFileAndNoTemporary) {
  for (htk::TempOutput::Kind kind : kKinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    write("out", "old");
    {
      htk::TempOutput t;
      htk::Error err;
      ASSERT_TRUE(t.create(path("out"), &err, kind)) << err.message;
      ASSERT_TRUE(htk::write_all(t.fd(), "half", 4, &err));
    }
    EXPECT_EQ("old", read("out"));
    EXPECT_EQ((std::vector<std::string>{"out"}), testing_support::folder_names(dir()));
  }
}

TEST_F(WholeFile, NewFilesGetTheModeOfAnyNewFile) {
  for (htk::TempOutput::Kind kind : kKinds) {
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " mask " + std::to_string(mask));
      const mode_t old = ::umask(mask);
      htk::TempOutput t;
      htk::Error err;
      EXPECT_TRUE(t.create(path("m"), &err, kind) && t.commit(&err)) << err.message;
      ::umask(old);
      struct stat st;
      ASSERT_EQ(0, ::stat(path("m").c_str(), &st));
      EXPECT_EQ(0666 & ~mask, st.st_mode & 0777);
      std::remove(path("m").c_str());
    }
  }
}

TEST_F(WholeFile, AFolderThatTakesNoFileIsAnError) {
  htk::Error err;
  EXPECT_FALSE(htk::write_whole(path("missing/out"), "x", &err));
  EXPECT_EQ("No such file or directory", err.message);
  EXPECT_EQ(ENOENT, err.errnum);
}

// What is not a file under the final name is never replaced: a FIFO or a
// device (/dev/null, as root) would be gone after the rename, a folder
// cannot take it. The commit refuses each, which stays, and leaves no
// temporary.
TEST_F(WholeFile, WhatIsNotAFileUnderTheNameIsRefusedAndStays) {
  ASSERT_EQ(0, ::mkfifo(path("fifo").c_str(), 0666));
  ASSERT_EQ(0, ::mkdir(path("folder").c_str(), 0777));
  const bool device = ::mknod(path("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  const struct {
    std::string name;
    mode_t type;
    const char* why;
    int errNo;
  } kCases[] = {
      {"fifo", S_IFIFO, "is a FIFO, not a regular file", EINVAL},
      {"folder", S_IFDIR, "Is a directory", EISDIR},
      {"folder/", S_IFDIR, "Is a directory", EISDIR},
      {"null", S_IFCHR, "is a device, not a regular file", EINVAL},
  };
  for (const auto& c : kCases) {
    if (c.type == S_IFCHR && !device) continue;  // mknod needs root
    for (htk::TempOutput::Kind kind : kKinds) {
      SCOPED_TRACE(c.name + " " + std::to_string(static_cast<int>(kind)));
      htk::TempOutput t;
      htk::Error err;
      ASSERT_TRUE(t.create(path(c.name), &err, kind)) << err.message;
      ASSERT_TRUE(htk::write_all(t.fd(), "new", 3, &err)) << err.message;
      errno = 0;
      EXPECT_FALSE(t.commit(&err));
      EXPECT_EQ(c.why, err.message);
      EXPECT_EQ(htk::ErrorCode::kNotRegular, err.code);
      EXPECT_EQ(c.errNo, err.errnum);
      EXPECT_EQ(c.errNo, errno);
      EXPECT_FALSE(htk::write_whole(path(c.name), "x", &err));
      struct stat st;
      ASSERT_EQ(0, ::lstat(path(c.name).c_str(), &st));
      EXPECT_EQ(c.type, st.st_mode & S_IFMT);
    }
  }
  std::vector<std::string> expected = {"fifo", "folder"};
  if (device) expected.push_back("null");
  EXPECT_EQ(expected, testing_support::folder_names(dir()));  // no temporary left
}

TEST_F(WholeFile, AFullDiskLeavesTheOldFile) {
  const std::string mnt = path("small");
  ::mkdir(mnt.c_str(), 0777);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  htk::Error err;
  ASSERT_TRUE(htk::write_whole(mnt + "/out", "old", &err)) << err.message;
  EXPECT_FALSE(htk::write_whole(mnt + "/out", std::string(1 << 20, 'x'), &err));
  EXPECT_EQ("cannot write: No space left on device", err.message);
  EXPECT_EQ(htk::ErrorCode::kSystem, err.code);
  EXPECT_EQ(ENOSPC, err.errnum);
  EXPECT_EQ("old", testing_support::read_file(mnt + "/out"));
  ::umount(mnt.c_str());
}

// Two outputs committed as a pair: the first named first; a failure to name
// the second gives the first's name back what it held (the earlier file, or
// none), a failure to name the first changes nothing; no temporary is left.
TEST_F(WholeFile, APairIsCommittedWholeOrNotAtAll) {
  struct Case {
    const char* failName;  // the name whose naming fails, or none
    bool earlier;          // an earlier pair stands under the final names
    const char* failed;    // the one commit_pair says failed
    const char* a;         // what a and b hold afterwards (nullptr: no file)
    const char* b;
  };
  const Case kCases[] = {
      {"", true, nullptr, "new a", "new b"},
      {"", false, nullptr, "new a", "new b"},
      {"b", true, "b", "old a", "old b"},
      {"b", false, "b", nullptr, nullptr},
      {"a", true, "a", "old a", "old b"},
      {"a", false, "a", nullptr, nullptr},
  };
  for (htk::TempOutput::Kind kind : kKinds) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string("kind ") + std::to_string(static_cast<int>(kind)) + ", fail at " +
                   c.failName + (c.earlier ? ", over an earlier pair" : ", new"));
      for (const char* name : {"a", "b"}) {
        std::remove(path(name).c_str());
        if (c.earlier) write(name, std::string("old ") + name);
      }
      htk::TempOutput a, b;
      htk::Error err;
      ASSERT_TRUE(a.create(path("a"), &err, kind) && b.create(path("b"), &err, kind))
          << err.message;
      ASSERT_TRUE(htk::write_all(a.fd(), "new a", 5, &err) &&
                  htk::write_all(b.fd(), "new b", 5, &err));
      const htk::TempOutput* failed = nullptr;
      bool ok;
      {
        testing_support::NamingCalls calls(c.failName);
        ok = htk::commit_pair(&a, &b, &err, &failed);
      }
      EXPECT_EQ(c.failed == nullptr, ok);
      if (c.failed != nullptr) {
        EXPECT_EQ(c.failed[0] == 'a' ? &a : &b, failed);
        EXPECT_EQ("Input/output error", err.message);
      }
      std::vector<std::string> left;
      for (const char* name : {c.a, c.b}) {
        if (name == nullptr) continue;
        left.push_back(std::string(name).substr(4));
        EXPECT_EQ(name, read(left.back()));
      }
      EXPECT_EQ(left, testing_support::folder_names(dir()));
    }
  }
}

// A pair gives its first file its final name first, whichever way the
// files wait and whatever stood there.
TEST_F(WholeFile, APairNamesItsFirstFileFirst) {
  for (htk::TempOutput::Kind kind : kKinds) {
    for (bool earlier : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + (earlier ? " earlier" : " new"));
      for (const char* name : {"a", "b"}) {
        std::remove(path(name).c_str());
        if (earlier) write(name, "old");
      }
      htk::TempOutput a, b;
      htk::Error err;
      ASSERT_TRUE(a.create(path("a"), &err, kind) && b.create(path("b"), &err, kind))
          << err.message;
      const htk::TempOutput* failed = nullptr;
      testing_support::NamingCalls calls;
      ASSERT_TRUE(htk::commit_pair(&a, &b, &err, &failed)) << err.message;
      EXPECT_EQ((std::vector<std::string>{"a", "b"}), calls.named());
    }
  }
}

// Commits count temporaries in turn over the earlier files f0, f1, ... of
// dir, then holds one more named temporary and takes a SIGTERM as a
// program does (htk/signals.h). Each commit claims a signal slot
// on its way: a named temporary, a file with no name linked in under a
// temporary name (over an earlier file), or a pair's kept earlier file.
void commit_then_raise(const std::string& dir, int count) {
  htk::Error err;
  for (int i = 0; i < count; ++i) {
    const std::string name = dir + "/f" + std::to_string(i);
    htk::TempOutput t;
    htk::TempOutput u;
    bool ok;
    if (i % 3 == 2) {
      const htk::TempOutput* failed;
      ok = t.create(name, &err) && u.create(dir + "/pair", &err) &&
           htk::commit_pair(&t, &u, &err, &failed);
    } else {
      ok = t.create(name, &err, kKinds[i % 3]) && t.commit(&err);
    }
    if (!ok) ::_exit(2);
  }
  htk::TempOutput last;
  if (!last.create(dir + "/last", &err, htk::TempOutput::Kind::kNamed)) ::_exit(3);
  htk::hold_stop_signals(nullptr);
  ::raise(SIGTERM);  // held: it waits until the process asks
  htk::stop_requested();
  ::_exit(4);
}

// Temporaries committed one after another give their signal slots back: a
// signal after 300 commits still finds the named temporary then held, and
// removes it.
TEST_F(WholeFile, CommitsGiveTheirSignalSlotsBack) {
  constexpr int kCommits = 300;
  for (int i = 0; i < kCommits; ++i) write("f" + std::to_string(i), "old");
  EXPECT_EXIT(commit_then_raise(dir(), kCommits), testing::KilledBySignal(SIGTERM), "");
  const std::vector<std::string> names = testing_support::folder_names(dir());
  EXPECT_EQ(static_cast<std::size_t>(kCommits + 1), names.size());  // f0 to f299 and pair
  for (const std::string& name : names) EXPECT_FALSE(htk::is_temp_name(name)) << name;
}

TEST(TempName, RecognisesOnlyItsOwnNames) {
  struct Case { const char* name; bool temp; };
  const Case kCases[] = {
      {"ex01.ext.tmpA1b2C3", true},  {"labels.mlf.tmpzzzzzz", true},
      {"ex01.ext", false},           {"ex01.ext.tmpA1b2C", false},
      {"ex01.ext.tmpA1b2C3D", false}, {"ex01.ext.tmpA1-2C3", false},
      {".tmpabcdef", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.temp, htk::is_temp_name(c.name));
  }
}

}  // namespace
