// Files that appear whole or not at all.
#include "whole_file.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

class WholeFile : public testing_support::TempDirTest {};

TEST_F(WholeFile, ReplacesTheFinalFileOnlyOnCommit) {
  write("out", "old");
  htk::TempOutput t;
  std::string err;
  ASSERT_TRUE(t.create(path("out"), &err)) << err;
  ASSERT_TRUE(htk::write_all(t.fd(), "new", 3, &err)) << err;
  EXPECT_EQ("old", read("out"));  // nothing under the real name yet
  const std::string tempPath = t.temp_path();
  EXPECT_TRUE(htk::is_temp_name(tempPath.substr(dir().size() + 1)));
  ASSERT_TRUE(t.commit(&err)) << err;
  EXPECT_EQ("new", read("out"));
  EXPECT_FALSE(testing_support::file_exists(tempPath));
}

TEST_F(WholeFile, DiscardedOrDestroyedLeavesTheOldFileAndNoTemporary) {
  write("out", "old");
  std::string tempPath;
  {
    htk::TempOutput t;
    std::string err;
    ASSERT_TRUE(t.create(path("out"), &err)) << err;
    tempPath = t.temp_path();
    ASSERT_TRUE(htk::write_all(t.fd(), "half", 4, &err));
  }
  EXPECT_EQ("old", read("out"));
  EXPECT_FALSE(testing_support::file_exists(tempPath));
}

TEST_F(WholeFile, NewFilesGetTheModeOfAnyNewFile) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    const mode_t old = ::umask(mask);
    std::string err;
    EXPECT_TRUE(htk::write_whole(path("m"), "x", &err)) << err;
    ::umask(old);
    struct stat st;
    ASSERT_EQ(0, ::stat(path("m").c_str(), &st));
    EXPECT_EQ(0666 & ~mask, st.st_mode & 0777);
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
