// Files that appear whole or not at all.
#include "htk/whole_file.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "test_support.h"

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
      std::string err;
      ASSERT_TRUE(t.create(path("out"), &err, kind)) << err;
      ASSERT_TRUE(htk::write_all(t.fd(), "new", 3, &err)) << err;
      EXPECT_EQ(existed ? "old" : "", read("out"));  // nothing under the real name yet
      for (const std::string& name : testing_support::folder_names(dir())) {
        EXPECT_TRUE(name == "out" || htk::is_temp_name(name)) << name;
      }
      ASSERT_TRUE(t.close(&err)) << err;
      ASSERT_TRUE(t.commit(&err)) << err;
      EXPECT_EQ("new", read("out"));
      EXPECT_EQ((std::vector<std::string>{"out"}), testing_support::folder_names(dir()));
    }
  }
}

TEST_F(WholeFile, DiscardedOrDestroyedLeavesTheOldFileAndNoTemporary) {
  for (htk::TempOutput::Kind kind : kKinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    write("out", "old");
    {
      htk::TempOutput t;
      std::string err;
      ASSERT_TRUE(t.create(path("out"), &err, kind)) << err;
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
      std::string err;
      EXPECT_TRUE(t.create(path("m"), &err, kind) && t.commit(&err)) << err;
      ::umask(old);
      struct stat st;
      ASSERT_EQ(0, ::stat(path("m").c_str(), &st));
      EXPECT_EQ(0666 & ~mask, st.st_mode & 0777);
      std::remove(path("m").c_str());
    }
  }
}

TEST_F(WholeFile, AFolderThatTakesNoFileIsAnError) {
  std::string err;
  EXPECT_FALSE(htk::write_whole(path("missing/out"), "x", &err));
  EXPECT_EQ("No such file or directory", err);
}

TEST_F(WholeFile, AFullDiskLeavesTheOldFile) {
  const std::string mnt = path("small");
  ::mkdir(mnt.c_str(), 0777);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  std::string err;
  ASSERT_TRUE(htk::write_whole(mnt + "/out", "old", &err)) << err;
  EXPECT_FALSE(htk::write_whole(mnt + "/out", std::string(1 << 20, 'x'), &err));
  EXPECT_EQ("cannot write: No space left on device", err);
  EXPECT_EQ("old", testing_support::read_file(mnt + "/out"));
  ::umount(mnt.c_str());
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
