// The build state of a training set: written and read back, its text
// pinned, and the files that are not a state refused with the line.
#include "gestkit/state/build_state.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

class BuildStateTest : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(0, ::mkdir(path("out").c_str(), 0777));
    ASSERT_EQ(0, ::mkdir(path("out/.gestkit").c_str(), 0777));
  }
  std::string out() const { return path("out"); }
};

gestkit::FileStamp stamp(uint64_t size, int64_t mtime, int64_t ctime, uint64_t inode) {
  gestkit::FileStamp s;
  s.present = true;
  s.size = size;
  s.mtimeNs = mtime;
  s.ctimeNs = ctime;
  s.inode = inode;
  return s;
}

TEST(StateFields, EscapesAreReadBack) {
  struct Case {
    std::string text;
    const char* field;
  };
  const Case kCases[] = {
      {"walk/ex01", "walk/ex01"},
      {"a\tb", "a\\tb"},
      {"line\nfeed", "line\\nfeed"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0esc\x1B\x7F", 9), "nul\\x00esc\\x1B\\x7F"},
      {"caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xFF"},  // other bytes stand as they are
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(c.field, gestkit::escape_field(c.text));
    std::string back;
    ASSERT_TRUE(gestkit::unescape_field(c.field, &back));
    EXPECT_EQ(c.text, back);
  }
  std::string back;
  for (const char* bad : {"a\\", "\\q", "\\x4", "\\xG0"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(gestkit::unescape_field(bad, &back));
  }
}

TEST_F(BuildStateTest, WrittenAndReadBack) {
  gestkit::BuildState s;
  s.recordings = "rec\tordings";
  s.names = "gesture-example";
  s.generation = 7;
  s.lists[1] = stamp(40, 11, 12, 46);
  s.tree.push_back({"rec/README", "warning: not a gesture folder; skipped"});
  gestkit::ExampleRecord a;
  a.recording = "walk/ex01";
  a.gesture = "walk";
  a.outName = "walk_ex01";
  a.verdict = gestkit::Verdict::kWarned;
  a.duration = 10000000;
  a.frames = 25;
  a.hasHash = true;
  a.dataHash = 0x00ABCDEF01234567;
  a.data = stamp(1234, 1700000000123456789, 1700000000987654321, 42);
  a.time = stamp(9, 5, 6, 43);
  a.ext = stamp(1612, 7, 8, 44);
  a.lab = stamp(16, 9, 10, 45);
  a.notes = {"line 3 holds 17 values", "a second\nline"};
  a.setNotes = {"frame rate"};
  gestkit::ExampleRecord b;
  b.recording = "walk/bad";
  b.gesture = "walk";
  b.outName = "walk_bad";
  b.verdict = gestkit::Verdict::kFailed;
  b.duration = -5;
  b.data = stamp(1, 2, 3, 4);
  b.notes = {"no time file rec/walk/time_bad"};
  s.examples = {a, b};
  htk::Error err;
  ASSERT_TRUE(gestkit::write_build_state(out(), s, &err)) << err.message;
  EXPECT_EQ(
      "gestkit-build-state 1\n"
      "recordings\trec\\tordings\n"
      "names\tgesture-example\n"
      "generation\t7\n"
      "lists\t-\t40:11:12:46\t-\t-\n"
      "note\trec/README\twarning: not a gesture folder; skipped\n"
      "example\twalk/ex01\twalk\twalk_ex01\twarned\t10000000\t25\t00abcdef01234567\t"
      "1234:1700000000123456789:1700000000987654321:42\t9:5:6:43\t1612:7:8:44\t16:9:10:45\t2\t"
      "line 3 holds 17 values\ta second\\nline\tframe rate\n"
      "example\twalk/bad\twalk\twalk_bad\tfailed\t-5\t0\t-\t1:2:3:4\t-\t-\t-\t1\t"
      "no time file rec/walk/time_bad\n",
      read("out/.gestkit/state"));

  gestkit::BuildState r;
  bool found = false;
  ASSERT_TRUE(gestkit::read_build_state(out(), &r, &found, &err)) << err.message;
  ASSERT_TRUE(found);
  EXPECT_EQ(gestkit::build_state_text(s), gestkit::build_state_text(r));
  ASSERT_EQ(2u, r.examples.size());
  EXPECT_EQ(a.data, r.examples[0].data);
  EXPECT_FALSE(r.examples[1].time.present);
  EXPECT_EQ(a.notes, r.examples[0].notes);
  EXPECT_EQ(a.setNotes, r.examples[0].setNotes);
  EXPECT_EQ(0x00ABCDEF01234567u, r.examples[0].dataHash);
}

TEST_F(BuildStateTest, NoStateIsFoundNothingAndABadOneNamesItsLine) {
  gestkit::BuildState s;
  bool found = true;
  htk::Error err;
  ASSERT_TRUE(gestkit::read_build_state(out(), &s, &found, &err)) << err.message;
  EXPECT_FALSE(found);
  struct Case {
    const char* text;
    const char* error;
  };
  const Case kCases[] = {
      {"", "empty"},
      {"something else\n", "line 1: not a gestkit build state"},
      {"gestkit-build-state 1\nnames\tboth\n", "line 2: an unknown record \"names\""},
      {"gestkit-build-state 1\nexample\ta\tb\tc\tmaybe\t1\t1\t-\t-\t-\t-\t-\t0\n",
       "line 2: a malformed example record"},
      {"gestkit-build-state 1\nexample\ta\tb\tc\tfailed\t1\t1\t-\t1:2:3\t-\t-\t-\t0\n",
       "line 2: a malformed example record"},
      {"gestkit-build-state 1\nexample\ta\tb\tc\tfailed\t1\t1\t-\t-\t-\t-\t-\t2\tone\n",
       "line 2: a malformed example record"},  // 2 conversion notes, 1 note
      {"gestkit-build-state 1\nexample\ta\tb\tc\tfailed\t1\t1\tXYZ\t-\t-\t-\t-\t0\n",
       "line 2: a malformed example record"},
      {"gestkit-build-state 1\nnote\ta\\q\tb\n", "line 2: an unknown escape"},
      {"gestkit-build-state 1\ngeneration\t3", "line 2: cut short"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    write("out/.gestkit/state", c.text);
    EXPECT_FALSE(gestkit::read_build_state(out(), &s, &found, &err));
    EXPECT_NE(std::string::npos, err.message.find(c.error)) << err.message;
    EXPECT_NE(std::string::npos, err.message.find("out/.gestkit/state")) << err.message;
  }
}

// What is no file build wrote is refused with its code, never waited on:
// a folder or a FIFO in the place of the state, the journal or the mark,
// and a mark longer than a word and a number.
TEST_F(BuildStateTest, WhatIsNoFileIsRefusedWithItsCode) {
  struct Case {
    const char* name;
    const char* what;  // "folder", "fifo", or the bytes of a file
    htk::ErrorCode code;
    int errnum;
    const char* why;
  };
  const std::string longMark = "writing " + std::string(4096, '1') + "\n";
  const Case kCases[] = {
      {"state", "folder", htk::ErrorCode::kNotRegular, EISDIR, "not a regular file"},
      {"journal", "fifo", htk::ErrorCode::kNotRegular, EINVAL, "not a regular file"},
      {"lists", "fifo", htk::ErrorCode::kNotRegular, EINVAL, "not a regular file"},
      {"lists", longMark.c_str(), htk::ErrorCode::kLimit, 0, "larger than 4096 bytes"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::string(c.what).substr(0, 10));
    const std::string file = "out/.gestkit/" + std::string(c.name);
    if (std::string(c.what) == "folder") {
      ASSERT_EQ(0, ::mkdir(path(file).c_str(), 0777));
    } else if (std::string(c.what) == "fifo") {
      ASSERT_EQ(0, ::mkfifo(path(file).c_str(), 0666));
    } else {
      write(file, c.what);
    }
    bool found = false;
    htk::Error err;
    gestkit::BuildState state;
    gestkit::JournalContents journal;
    gestkit::ListsMark mark;
    const std::string n = c.name;
    EXPECT_FALSE(n == "state"     ? gestkit::read_build_state(out(), &state, &found, &err)
                 : n == "journal" ? gestkit::read_journal(out(), &journal, &found, &err)
                                  : gestkit::read_lists_mark(out(), &mark, &found, &err));
    EXPECT_EQ(path(file) + ": " + c.why, err.message);
    EXPECT_EQ(c.code, err.code);
    EXPECT_EQ(c.errnum, err.errnum);
    std::remove(path(file).c_str());
    ::rmdir(path(file).c_str());
  }
}

TEST_F(BuildStateTest, ListsMark) {
  gestkit::ListsMark m;
  bool found = true;
  htk::Error err;
  ASSERT_TRUE(gestkit::read_lists_mark(out(), &m, &found, &err)) << err.message;
  EXPECT_FALSE(found);
  ASSERT_TRUE(gestkit::write_lists_mark(out(), {false, 12}, &err)) << err.message;
  EXPECT_EQ("writing 12\n", read("out/.gestkit/lists"));
  ASSERT_TRUE(gestkit::read_lists_mark(out(), &m, &found, &err)) << err.message;
  EXPECT_TRUE(found);
  EXPECT_FALSE(m.complete);
  EXPECT_EQ(12u, m.generation);
  write("out/.gestkit/lists", "complete 13\n");
  ASSERT_TRUE(gestkit::read_lists_mark(out(), &m, &found, &err)) << err.message;
  EXPECT_TRUE(m.complete);
  EXPECT_EQ(13u, m.generation);
  write("out/.gestkit/lists", "done\n");
  EXPECT_FALSE(gestkit::read_lists_mark(out(), &m, &found, &err));
}

// The journal's first line names it and its version, the second the boot
// it was begun in; a journal cut short anywhere, by a kill as it was
// written, holds exactly its whole lines.
TEST_F(BuildStateTest, AJournalCutShortAnywhereHoldsItsWholeLines) {
  gestkit::ExampleRecord a;
  a.recording = "walk/ex01";
  a.gesture = "walk";
  a.outName = "ex01";
  a.verdict = gestkit::Verdict::kConverted;
  a.duration = 1000;
  a.frames = 3;
  a.ext = stamp(204, 1, 2, 3);
  gestkit::ExampleRecord b = a;
  b.recording = "run/ex02";
  b.gesture = "run";
  b.outName = "ex02";
  b.verdict = gestkit::Verdict::kFailed;
  b.notes = {"no time file"};
  EXPECT_EQ("gestkit-build-journal 1\nboot\tb00t\n", gestkit::journal_header("b00t"));
  const std::string text = gestkit::journal_header("b00t") + gestkit::example_line(a) +
                           gestkit::example_line(b);
  for (std::size_t n = 0; n <= text.size(); ++n) {
    SCOPED_TRACE(n);
    write("out/.gestkit/journal", text.substr(0, n));
    gestkit::JournalContents j;
    bool found = false;
    htk::Error err;
    ASSERT_TRUE(gestkit::read_journal(out(), &j, &found, &err)) << err.message;
    EXPECT_TRUE(found);
    std::size_t lines = 0, whole = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (text[i] == '\n') ++lines, whole = i + 1;
    }
    EXPECT_EQ(whole, j.completeBytes);
    EXPECT_EQ(lines >= 2 ? "b00t" : "", j.boot);
    ASSERT_EQ(lines >= 2 ? lines - 2 : 0, j.records.size());
    if (lines >= 3) {
      EXPECT_TRUE(j.records[0] == a);
    }
    if (lines >= 4) {
      EXPECT_TRUE(j.records[1] == b);
    }
  }
  // Only the end may be cut short; and a journal must say what it is.
  struct Case {
    std::string text;
    const char* error;
  };
  const Case kCases[] = {
      {"gestkit-build-journal 1\nboot\tx\nexample\twalk\n" + gestkit::example_line(a),
       "line 3: a malformed example record"},
      {"gestkit-build-journal 2\n", "line 1: not a gestkit build journal"},
      {"a journal", "line 1: not a gestkit build journal"},
      {"gestkit-build-journal 1\nbooted\n", "line 2: not a boot line"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    write("out/.gestkit/journal", c.text);
    gestkit::JournalContents j;
    bool found = false;
    htk::Error err;
    EXPECT_FALSE(gestkit::read_journal(out(), &j, &found, &err));
    EXPECT_EQ(htk::ErrorCode::kMalformed, err.code);
    EXPECT_NE(std::string::npos, err.message.find(path("out/.gestkit/journal: ") + c.error))
        << err.message;
  }
}

}  // namespace
