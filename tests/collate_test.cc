// collate's pieces in process, and the built program end to end.
#include "collate/collate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "collate/collate_calls.h"
#include "htk/whole_file.h"
#include "htk_reader.h"
#include "test_support.h"

using collate::next_name;
using testing_support::folder_names;
using testing_support::RunResult;
using Names = std::vector<std::string>;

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
  EXPECT_EQ(Names{}, names_of(""));
  EXPECT_EQ(Names{}, names_of(" \n\t\r\n"));
  EXPECT_EQ((Names{"a.lab", "b.lab", "c.lab", "d/e.lab"}),
            names_of("a.lab b.lab\tc.lab\n\n  \td/e.lab"));
  EXPECT_EQ((Names{std::string(300, 'n')}), names_of(std::string(300, 'n') + "\n"));
  // A name beyond the 4095 bytes of a path is kept to 4096, the rest skipped.
  EXPECT_EQ((Names{std::string(4096, 'n'), "b"}), names_of(std::string(100000, 'n') + " b"));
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
  write("labels.mlf", "earlier");
  write("a.lab", "0 1 a\n");
  write("labfiles", "labels.mlf a.lab ./labels.mlf\n");
  RunResult r = collate();
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("collate: labels.mlf: is the output file labels.mlf\n"
            "collate: ./labels.mlf: is the output file labels.mlf\n",
            r.err);
  EXPECT_EQ("#!MLF!#\n\"*/a.lab\"\n0 1 a\n .\n", mlf());
}

TEST_F(Collate, FolderInThePlaceOfTheOutputIsAnError) {
  write("a.lab", "0 1 a\n");
  write("labfiles", "a.lab\n");
  ::mkdir(path("labels.mlf").c_str(), 0777);
  RunResult r = collate();
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("collate: labels.mlf: Is a directory\n", r.err);
  EXPECT_EQ((Names{"a.lab", "labels.mlf", "labfiles"}), folder_names(dir()));  // no temporary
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

// The entry of a label file of one line that ends in a line feed.
std::string entry(const std::string& name, const std::string& line) {
  return "\"*/" + name + "\"\n" + line + " .\n";
}

// Files that a run may leave besides its inputs: temporary outputs only.
void expect_only_temporaries_besides(const std::string& dir, const Names& kept) {
  for (const std::string& name : folder_names(dir)) {
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    EXPECT_TRUE(htk::is_temp_name(name)) << "left behind: " << name;
  }
}

// A failed write replaces nothing: labels.mlf keeps its old text, and the
// temporary is gone.
TEST_F(Collate, OutputThatCannotBeWrittenLeavesTheOldOne) {
  struct Case {
    const char* what;
    std::size_t labelBytes;  // of the one listed file
    int freePages;           // left on the file system; -1 makes it read-only
    const char* message;
  };
  const Case kCases[] = {
      {"full before the header", 10, 0,
       "collate: labels.mlf: cannot write: No space left on device\n"},
      {"full after two pages", 100000, 2,
       "collate: labels.mlf: cannot write: No space left on device\n"},
      {"read-only", 10, -1, "collate: labels.mlf: Read-only file system\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    testing_support::SmallTmpfs fs(path(std::string("fs") + std::to_string(&c - kCases)),
                                   "size=256k");
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    std::string text;
    while (text.size() < c.labelBytes) text += "0 1000 walk\n";
    testing_support::write_file(fs.path() + "/a.lab", text);
    testing_support::write_file(fs.path() + "/labfiles", "a.lab a.lab\n");
    testing_support::write_file(fs.path() + "/labels.mlf", "earlier");
    ASSERT_TRUE(c.freePages < 0 ? fs.make_read_only() : fs.fill_leaving(c.freePages));
    RunResult r = testing_support::run(kCollate, {}, fs.path());
    EXPECT_EQ(255, r.status);
    EXPECT_EQ(c.message, r.err);
    EXPECT_EQ("earlier", testing_support::read_file(fs.path() + "/labels.mlf"));
    Names expected = {"a.lab", "labels.mlf", "labfiles"};
    if (c.freePages >= 0) expected.insert(expected.begin() + 1, "filler");
    EXPECT_EQ(expected, fs.names());
  }
}

// collate killed at several points: while it waits for more of the list
// (entries already written), and at random points of a long run once the list
// is whole. labels.mlf is then its old text or the whole new output, nothing
// else, and a later run completes it.
TEST_F(Collate, KilledRunLeavesTheOldOrTheWholeNewOutput) {
  constexpr int kFiles = 3000;
  std::string list, expected = "#!MLF!#\n";
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "ex" + std::to_string(i) + ".lab";
    const std::string line = "0   " + std::to_string(7007007 + i) + "   lineup\n";
    write(name, line);
    list += name + "\n";
    expected += entry(name, line);
  }
  struct Case {
    std::size_t namesFed;  // of the list, before the kill
    bool listWhole;        // the end of the list given too
    int delayUs;           // then waited before the kill
  };
  const Case kCases[] = {
      {0, false, 0}, {1, false, 0}, {kFiles / 2, false, 0}, {kFiles - 1, false, 0},
      {kFiles, true, 0}, {kFiles, true, 500}, {kFiles, true, 2000}, {kFiles, true, 5000},
  };
  const std::string fifo = path("labfiles");
  for (const Case& c : kCases) {
    SCOPED_TRACE("names fed " + std::to_string(c.namesFed) + ", delay " +
                 std::to_string(c.delayUs));
    write("labels.mlf", "earlier");
    ::unlink(fifo.c_str());
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0666));
    testing_support::Child run(kCollate, {}, dir());
    // Read-write, so that opening never waits for collate; collate sees the
    // end of the list only once this end is closed.
    int feed = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.namesFed; ++i) at = list.find('\n', at) + 1;
    ASSERT_EQ(static_cast<ssize_t>(at), ::write(feed, list.data(), at));
    if (c.listWhole) {
      ::close(feed);
      feed = -1;
      if (c.delayUs > 0) ::usleep(c.delayUs);
    } else {
      ASSERT_TRUE(testing_support::wait_until_blocked_on_pipe(run.pid(), feed));
    }
    run.kill(SIGKILL);
    run.wait();
    if (feed >= 0) ::close(feed);
    const std::string after = mlf();
    if (c.listWhole) {
      EXPECT_TRUE(after == "earlier" || after == expected) << after.substr(0, 200);
    } else {
      EXPECT_EQ("earlier", after);
    }
  }
  ::unlink(fifo.c_str());
  write("labfiles", list);
  ASSERT_EQ(0, collate().status);
  EXPECT_EQ(expected, mlf());
  Names inputs = {"labels.mlf", "labfiles"};
  for (int i = 0; i < kFiles; ++i) inputs.push_back("ex" + std::to_string(i) + ".lab");
  expect_only_temporaries_besides(dir(), inputs);
}

// A run started with SIGHUP ignored (nohup, a shell's background job) keeps
// ignoring it: a hangup while collate waits for the rest of its list
// changes nothing. Started without, the same hangup ends the run and the
// old output stays.
TEST_F(Collate, ARunStartedWithHangupIgnoredKeepsIgnoringIt) {
  std::string list, expected = "#!MLF!#\n";
  for (int i = 0; i < 100; ++i) {
    const std::string name = "h" + std::to_string(i) + ".lab";
    const std::string line = "0 " + std::to_string(1000 + i) + " wave\n";
    write(name, line);
    list += name + "\n";
    expected += entry(name, line);
  }
  const std::size_t half = list.find('\n', list.size() / 2) + 1;
  for (bool ignored : {true, false}) {
    SCOPED_TRACE(ignored ? "hangup ignored" : "hangup by default");
    write("labels.mlf", "earlier");
    ::unlink(path("labfiles").c_str());
    ASSERT_EQ(0, ::mkfifo(path("labfiles").c_str(), 0666));
    testing_support::ChildSetup setup;
    setup.ignoreHangup = ignored;
    testing_support::Child run(kCollate, {}, dir(), setup);
    const int feed = ::open(path("labfiles").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    ASSERT_EQ(static_cast<ssize_t>(half), ::write(feed, list.data(), half));
    ASSERT_TRUE(testing_support::wait_until_blocked_on_pipe(run.pid(), feed));
    run.kill(SIGHUP);
    if (ignored) {
      const std::string rest = list.substr(half);
      ASSERT_EQ(static_cast<ssize_t>(rest.size()), ::write(feed, rest.data(), rest.size()));
    }
    ::close(feed);
    if (ignored) {
      EXPECT_EQ(0, run.wait()) << run.err();
      EXPECT_EQ(expected, mlf());
    } else {
      EXPECT_EQ(128 + SIGHUP, run.wait());
      EXPECT_EQ("earlier", mlf());
    }
  }
}

// A message that meets a closed pipe kills collate with SIGPIPE, after some
// entries are written: the old output stays.
TEST_F(Collate, BrokenPipeLeavesTheOldOutput) {
  write("labels.mlf", "earlier");
  write("a.lab", "0 1 a\n");
  write("labfiles", "a.lab missing.lab a.lab\n");
  testing_support::ChildSetup setup;
  setup.errorToClosedPipe = true;
  testing_support::Child run(kCollate, {}, dir(), setup);
  EXPECT_EQ(128 + SIGPIPE, run.wait());
  EXPECT_EQ("earlier", mlf());
}

// Two runs at once with the list replaced between their starts: the first
// waits for the rest of its list (a pipe) while the second, on the new list,
// runs to its end. Each leaves its own whole output, never a mix.
TEST_F(Collate, RunsAtOnceLeaveOneWholeOutputEach) {
  // Label lines of 400 bytes, so that the half of the first run's entries
  // fill more than the 64 KiB that a writer may hold before it writes.
  std::string firstList, secondList, firstMlf = "#!MLF!#\n", secondMlf = "#!MLF!#\n";
  for (int i = 0; i < 400; ++i) {
    const std::string name = "g" + std::to_string(i) + ".lab";
    const std::string line = "0 " + std::to_string(1000 + i) + " " + std::string(400, 'w') + "\n";
    write(name, line);
    firstList += name + "\n";
    firstMlf += entry(name, line);
    if (i % 3 == 0) {
      secondList += name + " ";
      secondMlf += entry(name, line);
    }
  }
  write("labels.mlf", "earlier");
  ASSERT_EQ(0, ::mkfifo(path("labfiles").c_str(), 0666));
  testing_support::Child first(kCollate, {}, dir());
  const int feed = ::open(path("labfiles").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  const std::size_t half = firstList.find('\n', firstList.size() / 2) + 1;
  ASSERT_EQ(static_cast<ssize_t>(half), ::write(feed, firstList.data(), half));
  ASSERT_TRUE(testing_support::wait_until_blocked_on_pipe(first.pid(), feed));

  write("labfiles.new", secondList);
  ASSERT_EQ(0, ::rename(path("labfiles.new").c_str(), path("labfiles").c_str()));
  RunResult second = collate();
  EXPECT_EQ(0, second.status) << second.err;
  EXPECT_EQ(secondMlf, mlf());

  const std::string rest = firstList.substr(half);
  ASSERT_EQ(static_cast<ssize_t>(rest.size()), ::write(feed, rest.data(), rest.size()));
  ::close(feed);
  EXPECT_EQ(0, first.wait()) << first.err();
  EXPECT_EQ(firstMlf, mlf());
}

// labfiles and labels.mlf one file (through a link): writing would replace
// the list, so nothing is written and both stay as they are.
TEST_F(Collate, RefusesAListThatIsTheOutput) {
  struct Case {
    const char* what;
    int (*link)(const char*, const char*);
    const char* from;
    const char* to;
  };
  const Case kCases[] = {
      {"labfiles a symbolic link to labels.mlf", ::symlink, "labels.mlf", "labfiles"},
      {"labels.mlf a symbolic link to labfiles", ::symlink, "labfiles", "labels.mlf"},
      {"one file, two hard links", ::link, "labfiles", "labels.mlf"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ::unlink(path("labfiles").c_str());
    ::unlink(path("labels.mlf").c_str());
    write("a.lab", "0 1 a\n");
    // The real file is the one the link points to; a hard link's first name.
    write(c.from, "a.lab\n");
    ASSERT_EQ(0, c.link(c.link == ::link ? path(c.from).c_str() : c.from, path(c.to).c_str()));
    struct stat before;
    ASSERT_EQ(0, ::lstat(path(c.to).c_str(), &before));
    RunResult r = collate();
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("collate: labfiles: is the output file labels.mlf; nothing written\n", r.err);
    EXPECT_EQ("a.lab\n", read("labfiles"));
    EXPECT_EQ("a.lab\n", read("labels.mlf"));
    struct stat after;
    ASSERT_EQ(0, ::lstat(path(c.to).c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);  // the link itself untouched
    EXPECT_EQ((Names{"a.lab", "labels.mlf", "labfiles"}), folder_names(dir()));
  }
}

// labels.mlf a symbolic link to another file: the link is replaced by the
// new output, and the file it pointed to is never written.
TEST_F(Collate, ReplacesASymlinkedOutputInsteadOfWritingThroughIt) {
  write("elsewhere", "precious");
  ASSERT_EQ(0, ::symlink("elsewhere", path("labels.mlf").c_str()));
  write("a.lab", "0 1 a\n");
  write("labfiles", "a.lab\n");
  EXPECT_EQ(0, collate().status);
  EXPECT_EQ("precious", read("elsewhere"));
  struct stat st;
  ASSERT_EQ(0, ::lstat(path("labels.mlf").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ("#!MLF!#\n\"*/a.lab\"\n0 1 a\n .\n", mlf());
}

// Listed names that are not regular files are never read: a FIFO would
// block for ever, /dev/zero never ends. Each is skipped with a message.
TEST_F(Collate, SkipsListedFilesThatAreNotRegularFiles) {
  write("a.lab", "0 1 a\n");
  ASSERT_EQ(0, ::mkfifo(path("fifo").c_str(), 0666));
  ASSERT_EQ(0, ::symlink("fifo", path("tofifo").c_str()));
  ASSERT_EQ(0, ::mkdir(path("adir").c_str(), 0777));
  struct Case { const char* name; const char* message; };
  const Case kCases[] = {
      {"fifo", "collate: fifo: is a FIFO, not a regular file\n"},
      {"tofifo", "collate: tofifo: is a FIFO, not a regular file\n"},
      {"/dev/zero", "collate: /dev/zero: is a device, not a regular file\n"},
      {"/dev/null", "collate: /dev/null: is a device, not a regular file\n"},
      {"adir", "collate: adir: Is a directory\n"},
  };
  std::string list = "a.lab\n", messages;
  for (const Case& c : kCases) {
    if (::access(c.name[0] == '/' ? c.name : path(c.name).c_str(), F_OK) != 0) continue;
    list += std::string(c.name) + "\na.lab\n";
    messages += c.message;
  }
  write("labfiles", list);
  testing_support::Child run(kCollate, {}, dir());
  EXPECT_EQ(1, run.wait(10000));
  EXPECT_FALSE(run.timed_out()) << "collate hung on a listed file";
  EXPECT_EQ(messages, run.err());
  std::string expected = "#!MLF!#\n";
  const long aLabs = 1 + std::count(list.begin(), list.end(), '\n') / 2;
  for (long i = 0; i < aLabs; ++i) expected += entry("a.lab", "0 1 a\n");
  EXPECT_EQ(expected, mlf());
}

// A name that holds a NUL would open a shorter name; one with a double
// quote would write a pattern line that no reader parses back; one too long
// for a path names no file. Each is skipped with a message, the name's
// control characters escaped as in every message of the suite.
TEST_F(Collate, SkipsNamesThatCannotNameALabelFile) {
  write("a.lab", "0 1 a\n");
  write("q\"uote.lab", "0 2 q\n");  // the names that the old run read instead
  const std::string longName(5000, 'n');
  const std::string list = std::string("a.lab\0b.lab q\"uote.lab a.lab ", 29) + longName +
                           " \x1b[31m.lab\n";
  write("labfiles", list);
  RunResult r = collate();
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("collate: a.lab\\x00b.lab: the name holds a NUL byte\n"
            "collate: q\"uote.lab: the name holds a double quote, which cannot stand in a "
            "pattern line\n"
            "collate: " + std::string(64, 'n') + "...: the name is longer than 4095 bytes\n"
            "collate: \\x1B[31m.lab: No such file or directory\n",
            r.err);
  EXPECT_EQ("#!MLF!#\n\"*/a.lab\"\n0 1 a\n .\n", mlf());
}

// Points collate's reads at failures for the life of the object: the list
// gives its first listBytes bytes, then its next read fails with EIO; reads
// of the label file failFile fail with EIO once it has given fileBytes.
class ReadFaults {
 public:
  ReadFaults(std::size_t listBytes, std::string failFile, std::size_t fileBytes) {
    saved_ = gReal = collate::detail::gReadCalls;
    gListBytes = listBytes;
    gFailFile = std::move(failFile);
    gFileBytes = fileBytes;
    collate::detail::gReadCalls = {open_list, read};
  }
  ~ReadFaults() { collate::detail::gReadCalls = saved_; }
  ReadFaults(const ReadFaults&) = delete;
  ReadFaults& operator=(const ReadFaults&) = delete;

 private:
  struct Cookie {
    std::FILE* real;
    std::size_t left;
  };
  static ssize_t read_list(void* c, char* buffer, std::size_t size) {
    Cookie* cookie = static_cast<Cookie*>(c);
    if (cookie->left == 0) {
      errno = EIO;
      return -1;
    }
    const std::size_t got = std::fread(buffer, 1, std::min(size, cookie->left), cookie->real);
    cookie->left -= got;
    return static_cast<ssize_t>(got);
  }
  static int close_list(void* c) {
    Cookie* cookie = static_cast<Cookie*>(c);
    const int closed = std::fclose(cookie->real);
    delete cookie;
    return closed;
  }
  static std::FILE* open_list(const char* path) {
    std::FILE* real = gReal.open_list(path);
    if (real == nullptr) return nullptr;
    return fopencookie(new Cookie{real, gListBytes}, "r",
                       {read_list, nullptr, nullptr, close_list});
  }
  static ssize_t read(int fd, void* buffer, std::size_t size) {
    char target[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target,
                                 sizeof target - 1);
    const std::string file = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
    if (file.size() < gFailFile.size() + 1 ||
        file.compare(file.size() - gFailFile.size() - 1, std::string::npos, "/" + gFailFile)) {
      return gReal.read(fd, buffer, size);
    }
    if (gFileBytes == 0) {
      errno = EIO;
      return -1;
    }
    const ssize_t got = gReal.read(fd, buffer, std::min(size, gFileBytes));
    if (got > 0) gFileBytes -= static_cast<std::size_t>(got);
    return got;
  }

  collate::detail::ReadCalls saved_;
  static inline collate::detail::ReadCalls gReal;
  static inline std::size_t gListBytes, gFileBytes;
  static inline std::string gFailFile;
};

// An entry cut after the first bytes of a label file's text: every line
// feed followed by a space, then the space and line feed a last line
// without its own gets, and the terminator.
std::string cut_entry(const std::string& name, const std::string& text) {
  std::string e = "\"*/" + name + "\"\n";
  for (char c : text) {
    e += c;
    if (c == '\n') e += ' ';
  }
  return e + (text.back() == '\n' ? ".\n" : " \n.\n");
}

// A read that fails: in the list, nothing is written and the earlier
// labels.mlf stays (a name the failure cut short is not tried); in a label
// file, at its first read the file gets no entry, later its entry is cut
// short; either way the rest of the list is collated and the run says so.
TEST_F(Collate, AReadThatFailsSaysWhereAndKeepsWhatItMust) {
  std::string big;
  while (big.size() < 100000) big += "0 1000 walk\n";
  write("a.lab", "0 1 a\n");
  write("b.lab", "0 2 b\n");
  write("big.lab", big);
  const std::string list = "a.lab b.lab big.lab a.lab\n";
  const std::string whole = "#!MLF!#\n" + entry("a.lab", "0 1 a\n") + entry("b.lab", "0 2 b\n");
  struct Case {
    const char* what;
    std::size_t listBytes;
    const char* failFile;
    std::size_t fileBytes;
    int status;
    std::string messages;
    std::string mlf;
  };
  const Case kCases[] = {
      {"the list at once", 0, "", 0, 255, "collate: labfiles: Input/output error\n", "earlier"},
      {"the list after two names", 12, "", 0, 255,
       "collate: labfiles: read failed: Input/output error\n", "earlier"},
      {"the list inside a name", 9, "", 0, 255,
       "collate: labfiles: read failed: Input/output error\n", "earlier"},
      {"a label file at once", std::string::npos, "b.lab", 0, 1,
       "collate: b.lab: Input/output error\n",
       "#!MLF!#\n" + entry("a.lab", "0 1 a\n") + cut_entry("big.lab", big) +
           entry("a.lab", "0 1 a\n")},
      {"a label file after its first 64 KiB", std::string::npos, "big.lab", 65536, 1,
       "collate: big.lab: read failed, entry cut short: Input/output error\n",
       whole + cut_entry("big.lab", big.substr(0, 65536)) + entry("a.lab", "0 1 a\n")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    write("labfiles", list);
    write("labels.mlf", "earlier");
    std::FILE* messages = std::tmpfile();
    int status;
    {
      ReadFaults faults(c.listBytes, c.failFile, c.fileBytes);
      status = collate::run_collate_in(dir(), messages);
    }
    EXPECT_EQ(c.status, status);
    std::string said(static_cast<std::size_t>(std::ftell(messages)), '\0');
    std::rewind(messages);
    said.resize(std::fread(said.data(), 1, said.size(), messages));
    std::fclose(messages);
    EXPECT_EQ(c.messages, said);
    EXPECT_TRUE(c.mlf == mlf()) << mlf().substr(0, 300);
    EXPECT_EQ((Names{"a.lab", "b.lab", "big.lab", "labels.mlf", "labfiles"}), folder_names(dir()));
  }
}

// --help and -h print the usage on standard output; any other argument is a
// usage error. Neither writes labels.mlf.
TEST_F(Collate, HelpAndOtherArguments) {
  const std::string usage = "usage: collate [--help]\n";
  const std::string help =
      usage +
      "Reads the label file names listed in labfiles (separated by white space) and writes\n"
      "their text, as entries of one HTK master label file, to labels.mlf; both files are\n"
      "in the working directory. labels.mlf is replaced only once it is complete.\n"
      "Exit status: 0 every listed file collated; 1 labels.mlf written, but a listed file\n"
      "was skipped or cut short; 255 labfiles unusable or labels.mlf not written.\n";
  struct Case { std::vector<std::string> args; int status; std::string out; std::string err; };
  const Case kCases[] = {
      {{"--help"}, 0, help, ""},
      {{"-h"}, 0, help, ""},
      {{"labfiles"}, 255, "",
       "collate: labfiles: unexpected argument; collate takes none\n" + usage},
      {{"--help", "x"}, 255, "", "collate: x: unexpected argument; collate takes none\n" + usage},
      {{"-v"}, 255, "", "collate: -v: unexpected argument; collate takes none\n" + usage},
      {{""}, 255, "", "collate: : unexpected argument; collate takes none\n" + usage},
  };
  write("a.lab", "0 1 a\n");
  write("labfiles", "a.lab\n");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    RunResult r = testing_support::run(kCollate, c.args, dir());
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ((Names{"a.lab", "labfiles"}), folder_names(dir()));
  }
}

// The entry point for a builder: DIR/labels.mlf from DIR/labfiles, names
// taken relative to DIR, the bytes of collate run in DIR, and the messages
// where the caller says; the working directory never changes.
class CollateIn : public testing_support::TempDirTest {
 protected:
  void make_corpus(const std::string& sub, const std::string& absolute) {
    ::mkdir(path(sub).c_str(), 0777);
    ::mkdir(path(sub + "/g").c_str(), 0777);
    write(sub + "/a.lab", "0 1 a\n");
    write(sub + "/g/b.lab", "0 2 b\n1 3 c");
    write(sub + "/labfiles", "a.lab g/b.lab missing.lab " + absolute + "\n");
  }
  static std::string expected(const std::string& absolute) {
    // The absolute name's own slash follows the "*".
    return "#!MLF!#\n\"*/a.lab\"\n0 1 a\n .\n\"*/g/b.lab\"\n0 2 b\n 1 3 c \n.\n\"*" + absolute +
           "\"\n0 9 z\n .\n";
  }
};

TEST_F(CollateIn, WritesTheFolderGivenAsTheProgramRunThere) {
  write("abs.lab", "0 9 z\n");
  const std::string absolute = path("abs.lab");
  make_corpus("corpus", absolute);
  const std::string cwd = std::filesystem::current_path();
  std::FILE* messages = std::tmpfile();
  EXPECT_EQ(1, collate::run_collate_in(path("corpus"), messages));
  EXPECT_EQ(cwd, std::filesystem::current_path().string());
  std::rewind(messages);
  char text[200] = {};
  EXPECT_EQ(std::string("collate: missing.lab: No such file or directory\n"),
            std::string(text, std::fread(text, 1, sizeof text, messages)));
  std::fclose(messages);
  const std::string inProcess = read("corpus/labels.mlf");
  EXPECT_EQ(expected(absolute), inProcess);

  RunResult program = testing_support::run(kCollate, {}, path("corpus"));
  EXPECT_EQ(1, program.status);
  EXPECT_EQ("collate: missing.lab: No such file or directory\n", program.err);
  EXPECT_EQ(inProcess, read("corpus/labels.mlf"));
  EXPECT_EQ((Names{"a.lab", "g", "labels.mlf", "labfiles"}), folder_names(path("corpus")));
}

TEST_F(CollateIn, ThreadsAtOnceEachWriteTheirOwnFolder) {
  write("abs.lab", "0 9 z\n");
  const std::string absolute = path("abs.lab");
  constexpr int kThreads = 8;
  for (int i = 0; i < kThreads; ++i) make_corpus("c" + std::to_string(i), absolute);
  std::vector<std::thread> threads;
  std::vector<int> statuses(kThreads, -1);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      std::FILE* sink = std::tmpfile();
      for (int round = 0; round < 20; ++round) {
        statuses[i] = collate::run_collate_in(path("c" + std::to_string(i)), sink);
      }
      std::fclose(sink);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(1, statuses[i]);
    EXPECT_EQ(expected(absolute), read("c" + std::to_string(i) + "/labels.mlf"));
  }
}

}  // namespace
