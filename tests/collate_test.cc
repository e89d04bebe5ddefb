// collate's pieces in process, and the built program end to end.
#include "collate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "htk_reader.h"
#include "test_support.h"

using collate::next_name;
using testing_support::RunResult;

namespace {

const std::string kCollate = COLLATE_PATH;

std::vector<std::string> names_of(const std::string& list) {
  std::FILE* f = std::tmpfile();
  std::fwrite(list.data(), 1, list.size(), f);
  std::rewind(f);
  std::vector<std::string> names;
  std::string name;
  while (next_name(f, &name)) names.push_back(name);
  std::fclose(f);
  return names;
}

TEST(NextName, SplitsAtAnyWhiteSpace) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(Names{}, names_of(""));
  EXPECT_EQ(Names{}, names_of(" \n\t\r\n"));
  EXPECT_EQ((Names{"a.lab", "b.lab", "c.lab", "d/e.lab"}),
            names_of("a.lab b.lab\tc.lab\n\n  \td/e.lab"));
  EXPECT_EQ((Names{std::string(300, 'n')}), names_of(std::string(300, 'n') + "\n"));
}

class Collate : public testing_support::TempDirTest {
 protected:
  RunResult collate() { return testing_support::run(kCollate, {}, dir()); }
  std::string mlf() { return read("labels.mlf"); }
};

TEST_F(Collate, EmptyListGivesTheHeaderAlone) {
  for (const char* list : {"", " \n\t\n"}) {
    write("labfiles", list);
    RunResult r = collate();
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("#!MLF!#\n", mlf());
    EXPECT_EQ("", r.out + r.err);
  }
}

TEST_F(Collate, EntriesInListOrder) {
  ::mkdir(path("dir").c_str(), 0777);
  const std::string l98(98, 'a'), l99(99, 'b'), l120(120, 'c');
  write("one.lab", "0   7007007   lineup\n");
  write("two.lab", "0 1 x\n1 2 y\n");
  write("nolf.lab", "0 1000 x");
  write("empty.lab", "");
  write("dir/a.lab", "0 5 walk\n");
  write("long.lab", l98 + "\n" + l99 + "\n" + l120 + "\n");
  write("labfiles", "one.lab\ttwo.lab\n\n  nolf.lab empty.lab\ndir/a.lab long.lab one.lab");
  RunResult r = collate();
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.out + r.err);
  EXPECT_EQ("#!MLF!#\n"
            "\"*/one.lab\"\n0   7007007   lineup\n .\n"
            "\"*/two.lab\"\n0 1 x\n 1 2 y\n .\n"
            "\"*/nolf.lab\"\n0 1000 x \n.\n"
            "\"*/empty.lab\"\n.\n"
            "\"*/dir/a.lab\"\n0 5 walk\n .\n"
            "\"*/long.lab\"\n" + l98 + "\n " + l99 + "\n " + l120 + "\n .\n"
            "\"*/one.lab\"\n0   7007007   lineup\n .\n",
            mlf());
}

TEST_F(Collate, LargeLabelFileStreamedWhole) {
  std::string text, entry;
  for (int i = 0; i < 20000; ++i) {
    std::string line = std::to_string(i) + " " + std::to_string(i + 1) + " label" +
                       std::to_string(i % 7) + "\n";
    text += line;
    entry += (i ? " " : "") + line;
  }
  write("big.lab", text);
  write("labfiles", "big.lab\n");
  EXPECT_EQ(0, collate().status);
  EXPECT_EQ("#!MLF!#\n\"*/big.lab\"\n" + entry + " .\n", mlf());
}

TEST_F(Collate, ListThatCannotBeReadTouchesNothing) {
  write("labels.mlf", "earlier");
  RunResult r = collate();
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("collate: labfiles: No such file or directory\n", r.err);
  EXPECT_EQ("earlier", mlf());
  ::mkdir(path("labfiles").c_str(), 0777);  // opens, but cannot be read
  r = collate();
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("collate: labfiles: Is a directory\n", r.err);
  EXPECT_EQ("earlier", mlf());
}

TEST_F(Collate, SkipsLabelFilesThatCannotBeRead) {
  write("a.lab", "0 1 a\n");
  ::mkdir(path("adir").c_str(), 0777);
  write("labfiles", "missing.lab a.lab adir a.lab");
  RunResult r = collate();
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("collate: missing.lab: No such file or directory\ncollate: adir: Is a directory\n",
            r.err);
  EXPECT_EQ("#!MLF!#\n\"*/a.lab\"\n0 1 a\n .\n\"*/a.lab\"\n0 1 a\n .\n", mlf());
}

TEST_F(Collate, NeverReadsItsOwnOutput) {
  write("a.lab", "0 1 a\n");
  write("labfiles", "labels.mlf a.lab ./labels.mlf\n");
  RunResult r = collate();
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("collate: labels.mlf: is the output file labels.mlf\n"
            "collate: ./labels.mlf: is the output file labels.mlf\n",
            r.err);
  EXPECT_EQ("#!MLF!#\n\"*/a.lab\"\n0 1 a\n .\n", mlf());
}

TEST_F(Collate, OutputThatCannotBeWrittenIsAnError) {
  write("a.lab", "0 1 a\n");
  write("labfiles", "a.lab\n");
  ::mkdir(path("labels.mlf").c_str(), 0777);
  RunResult r = collate();
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("collate: labels.mlf: Is a directory\n", r.err);
  ::rmdir(path("labels.mlf").c_str());
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  ASSERT_EQ(0, ::symlink("/dev/full", path("labels.mlf").c_str()));
  r = collate();
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("collate: labels.mlf: cannot write: No space left on device\n", r.err);
}

TEST_F(Collate, NamesOfAnyLength) {
  const std::string name(250, 'n');
  write(name, "0 1 a\n");
  write("labfiles", name + "\n");
  EXPECT_EQ(0, collate().status);
  EXPECT_EQ("#!MLF!#\n\"*/" + name + "\"\n0 1 a\n .\n", mlf());
}

// Every entry of the master label file comes back whole through the
// independent reader.
TEST_F(Collate, IndependentReaderGetsEveryEntryBack) {
  const std::string chLab = testing_support::find_on_path("ch_lab");
  if (chLab.empty()) GTEST_SKIP() << "ch_lab (speech-tools) is not installed";
  struct Entry { std::string name; std::string text; };
  const std::vector<Entry> kEntries = {
      {"one.lab", "0   7007007   lineup\n"},
      {"two.lab", "0 1000 walk\n1000 2000 wave\n"},
      {"nolf.lab", "0 1000 point"},
      {"after.lab", "0 5000 other\n"},
      {"long.lab", "0 2147483000 " + std::string(120, 'g') + "\n"},
      {"neg.lab", "0 -1000 g\n"},
  };
  std::string list;
  for (const Entry& e : kEntries) {
    write(e.name, e.text);
    list += e.name + "\n";
  }
  write("labfiles", list);
  ASSERT_EQ(0, collate().status);
  for (const Entry& e : kEntries) {
    SCOPED_TRACE(e.name);
    RunResult r = testing_support::run(
        chLab, {"-itype", "mlf", "labels.mlf", "-extract", e.name, "-otype", "htk"}, dir());
    EXPECT_EQ(0, r.status);
    ASSERT_FALSE(r.out.empty()) << "entry missing: " << r.err;
    testing_support::expect_same_labels(e.text, r.out);
  }
}

}  // namespace
