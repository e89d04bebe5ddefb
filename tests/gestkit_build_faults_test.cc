// gestkit build under faults: signals during a rebuild (a SIGKILL too), a
// full disk, two builds of one OUT at once. After each, every file the lists
// name is there and whole, and nothing temporary is left (after a SIGKILL,
// once the next build has run).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "gestkit_build_support.h"
#include "gestkit/state/build_state.h"
#include "htk/param_file.h"
#include "htk/unique_file.h"
#include "test_support.h"

using testing_support::rows;
using testing_support::RunResult;
using testing_support::summary;

namespace {

class BuildFaults : public testing_support::GestkitBuildTest {
 protected:
  // n examples of 3000 rows in three gestures.
  void large_tree(int n, int extraRows = 0) {
    for (int i = 0; i < n; ++i) {
      record("g" + std::to_string(i % 3), "ex" + std::to_string(i), rows(3000 + extraRows, i),
             "3000000");
    }
  }

  std::size_t journal_lines(const std::string& out) {
    const std::string text = read(out + "/.gestkit/journal");
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // What a reader of the set may rely on, whatever stopped the build:
  // every list names files that are there and whole, the lists agree, the
  // mark says they were written whole, and nothing temporary is left.
  void expect_sound_set(const std::string& out) {
    const std::vector<std::string> labs = listed(out + "/labfiles");
    const std::vector<std::string> exts = listed(out + "/train.scp");
    ASSERT_EQ(labs.size(), exts.size());
    std::string patterns;
    for (std::size_t i = 0; i < labs.size(); ++i) {
      SCOPED_TRACE(labs[i]);
      EXPECT_EQ(labs[i].substr(0, labs[i].size() - 4), exts[i].substr(0, exts[i].size() - 4));
      EXPECT_EQ(0u, read(out + "/" + labs[i]).find("0 3000000 g"));
      htk::ParamFile f;
      htk::Error err;
      EXPECT_TRUE(htk::read_param_file(path(out + "/" + exts[i]), &f, &err)) << err;
      patterns += "\"*/" + labs[i] + "\"\n";
    }
    std::string mlf = read(out + "/labels.mlf"), found;
    for (std::size_t at = mlf.find("\"*/"); at != std::string::npos; at = mlf.find("\"*/", at)) {
      const std::size_t end = mlf.find('\n', at);
      found += mlf.substr(at, end - at + 1);
      at = end;
    }
    EXPECT_EQ(patterns, found);
    EXPECT_EQ(0u, read(out + "/.gestkit/lists").find("complete "));
    EXPECT_TRUE(temporaries(out).empty());
    EXPECT_TRUE(temporaries(out + "/.gestkit").empty());
  }
};

// A stop signal in the middle of a --jobs 4 build: the examples in hand
// end, the lists and the state are written for what is done, the journal
// goes, and the process ends by the signal. The build is stopped (SIGSTOP)
// as it opens a recording of its second tenth, so the signal comes while
// the workers convert, whatever the machine's load.
TEST_F(BuildFaults, AStopSignalMidwayEndsByItWithTheSetWrittenForWhatIsDone) {
  large_tree(60);
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    testing_support::Child c(GESTKIT_PATH, {"build", "--force", "--jobs", "4", "rec", "out"},
                             dir(), testing_support::stopping_at("open:/g0/ex30"));
    ASSERT_TRUE(testing_support::wait_until_stopped(c.pid())) << c.err();
    c.kill(signal);
    c.kill(SIGCONT);
    EXPECT_EQ(128 + signal, c.wait()) << c.err();
    EXPECT_FALSE(exists("out/.gestkit/journal"));
    gestkit::BuildState state;
    bool found = false;
    htk::Error err;
    ASSERT_TRUE(gestkit::read_build_state(path("out"), &state, &found, &err)) << err.message;
    ASSERT_TRUE(found);
    // Every example converted is in the state and in the lists, its
    // outputs as the state says.
    unsigned converted = 0, left = 0;
    ASSERT_EQ(2, std::sscanf(c.out().c_str(), "gestkit: %u converted, 0 up to date, 0 failed, %u",
                             &converted, &left))
        << c.out();
    EXPECT_GT(converted, 0u);
    EXPECT_GT(left, 0u);
    EXPECT_EQ(60u, converted + left);
    const std::vector<std::string> labs = listed("out/labfiles");
    for (const gestkit::ExampleRecord& r : state.examples) {
      SCOPED_TRACE(r.recording);
      EXPECT_EQ(r.ext, gestkit::stamp_path(path("out/" + r.outName + ".ext")));
      EXPECT_NE(labs.end(), std::find(labs.begin(), labs.end(), r.outName + ".lab"));
    }
    expect_sound_set("out");
    std::remove(path("out/.gestkit/state").c_str());  // the next round starts afresh
    for (const std::string& name : testing_support::folder_names(path("out"))) {
      if (name != ".gestkit") std::remove(path("out/" + name).c_str());
    }
  }
  // What the stopped build did stands; the next does the rest.
  testing_support::Child stopped(GESTKIT_PATH, {"build", "--jobs", "4", "rec", "out"}, dir(),
                                 testing_support::stopping_at("open:/g0/ex30"));
  ASSERT_TRUE(testing_support::wait_until_stopped(stopped.pid()));
  stopped.kill(SIGTERM);
  stopped.kill(SIGCONT);
  ASSERT_EQ(128 + SIGTERM, stopped.wait());
  unsigned converted = 0;
  ASSERT_EQ(1, std::sscanf(stopped.out().c_str(), "gestkit: %u converted", &converted));
  RunResult r = build({"rec", "out"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(summary(static_cast<int>(60 - converted), static_cast<int>(converted), 0, 0), r.out);
  EXPECT_EQ(60u, listed("out/labfiles").size());
  expect_sound_set("out");
}

// A SIGKILL in the middle of a rebuild that changes labels (a gesture
// folder renamed). The build is stopped (SIGSTOP, by the seam) just before
// it renames its second new label file into place, so the first label has
// been replaced, the second waits under its temporary name and the lists
// are not yet rewritten; it is killed there. The mark says the set is being
// rewritten, so gestkit check gives the one finding of an interrupted build,
// counting the one example replaced, instead of a disagreement of
// labels.mlf with it; the next build removes what the killed one left and
// makes the set exactly as a build of the renamed tree from nothing.
TEST_F(BuildFaults, ASigkillAfterALabelIsReplacedIsAnInterruptedBuildAndTheNextIsExact) {
  for (int i = 0; i < 8; ++i) {
    record("g" + std::to_string(i % 2), "ex" + std::to_string(i), rows(10, i), "1000000");
  }
  ASSERT_EQ(0, build({"rec", "out"}).status);
  std::filesystem::rename(path("rec/g0"), path("rec/h0"));  // ex0, 2, 4 and 6 change labels
  ASSERT_EQ(0, build({"rec", "reference"}).status);
  testing_support::Child c(GESTKIT_PATH, {"build", "--jobs", "1", "rec", "out"}, dir(),
                           testing_support::stopping_at("rename:.lab:2"));
  ASSERT_TRUE(testing_support::wait_until_stopped(c.pid())) << c.err();
  c.kill(SIGKILL);
  EXPECT_EQ(128 + SIGKILL, c.wait());
  int replaced = 0;
  for (int i = 0; i < 8; i += 2) {
    const std::string lab = read("out/ex" + std::to_string(i) + ".lab");
    EXPECT_TRUE(lab == "0 1000000 g0\n" || lab == "0 1000000 h0\n") << lab;
    replaced += lab == "0 1000000 h0\n" ? 1 : 0;
  }
  EXPECT_EQ(1, replaced);
  EXPECT_EQ(std::string::npos, read("out/labels.mlf").find("h0"));  // the lists are the old ones
  EXPECT_EQ(0u, read("out/.gestkit/lists").find("writing ")) << read("out/.gestkit/lists");
  EXPECT_EQ(1u, temporaries("out").size());  // the second label, not yet renamed
  const RunResult check = testing_support::run(GESTKIT_PATH, {"check", "out"}, dir());
  EXPECT_EQ(1, check.status);
  std::vector<std::string> findings;
  for (std::size_t at = 0; at < check.out.size();) {
    const std::size_t end = check.out.find('\n', at);
    const std::string line = check.out.substr(at, end - at);
    if (line.find(": error: ") != std::string::npos ||
        line.find(": warning: ") != std::string::npos) {
      findings.push_back(line);
    }
    at = end == std::string::npos ? check.out.size() : end + 1;
  }
  EXPECT_EQ(std::vector<std::string>{"gestkit: out: error: an interrupted build: run gestkit build "
                                     "again (it was stopped while it rewrote the set: 1 example "
                                     "may disagree with labfiles, labels.mlf, train.scp and "
                                     "gestures until then)"},
            findings)
      << check.out;
  // The next build: nothing temporary left, no finding, every entry of
  // labels.mlf the text of its label file, the set as a build from nothing.
  const RunResult r = build({"rec", "out"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(temporaries("out").empty());
  EXPECT_TRUE(temporaries("out/.gestkit").empty());
  EXPECT_FALSE(exists("out/.gestkit/journal"));
  EXPECT_EQ(0u, read("out/.gestkit/lists").find("complete ")) << read("out/.gestkit/lists");
  const RunResult again = testing_support::run(GESTKIT_PATH, {"check", "out"}, dir());
  EXPECT_EQ(0, again.status) << again.out;
  EXPECT_EQ(std::string::npos, again.out.find(": error: ")) << again.out;
  // Entries "*/NAME" and the lines up to the one that ends them, "." (with
  // the blank before it that collate writes).
  std::vector<std::string> lines = listed("out/labels.mlf");
  std::size_t entries = 0;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    ASSERT_EQ(0u, lines[k].find("\"*/")) << lines[k];
    const std::string name = lines[k].substr(3, lines[k].size() - 4);
    std::string body;
    for (++k; k < lines.size() && lines[k] != "." && lines[k] != " ."; ++k) body += lines[k] + "\n";
    EXPECT_EQ(read("out/" + name), body) << name;
    ++entries;
  }
  EXPECT_EQ(8u, entries);
  for (const std::string& name : testing_support::folder_names(path("reference"))) {
    if (name == ".gestkit") continue;
    EXPECT_EQ(read("reference/" + name), read("out/" + name)) << name;
  }
  EXPECT_EQ(testing_support::folder_names(path("reference")),
            testing_support::folder_names(path("out")));
}

// A state that cannot be written (a folder in its place) ends the build
// with status 2; its journal stays, a line an example converted, for the
// next build to take up, and the mark says the set is being rewritten.
TEST_F(BuildFaults, AStateThatCannotBeWrittenKeepsTheJournal) {
  large_tree(5);
  ASSERT_EQ(0, ::mkdir(path("out").c_str(), 0777));
  ASSERT_EQ(0, ::mkdir(path("out/.gestkit").c_str(), 0777));
  ASSERT_EQ(0, ::mkdir(path("out/.gestkit/state").c_str(), 0777));
  RunResult r = build({"rec", "out"});
  EXPECT_EQ(2, r.status);
  EXPECT_NE(std::string::npos, r.err.find("gestkit: out/.gestkit/state: Is a directory\n"))
      << r.err;
  gestkit::JournalContents journal;
  bool found = false;
  htk::Error err;
  ASSERT_TRUE(gestkit::read_journal(path("out"), &journal, &found, &err)) << err.message;
  ASSERT_TRUE(found);
  EXPECT_EQ(gestkit::boot_id(), journal.boot);
  EXPECT_EQ(5u, journal.records.size());
  EXPECT_EQ(0u, read("out/.gestkit/lists").find("writing "));
}

// A full disk in the middle of a rebuild that changes every label: the
// build ends with status 2 and the mark saying the set is being rewritten,
// so gestkit check says so once instead of a disagreement an example; or,
// where the disk held out, the set is sound. With space again, the next
// build makes exactly the set a build with space all along makes.
TEST_F(BuildFaults, AFullDiskDuringARebuildIsAnInterruptedBuildAndTheNextIsExact) {
  testing_support::SmallTmpfs fs(path("fs"), "size=400k");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const auto tree = [this](int rowCount, const char* duration) {
    for (int i = 0; i < 20; ++i) {
      record("g" + std::to_string(i % 2), "ex" + std::to_string(i), rows(rowCount, i), duration);
    }
  };
  const auto check_errors = [this](const std::string& set) {
    const RunResult c = testing_support::run(GESTKIT_PATH, {"check", set}, dir());
    std::vector<std::string> errors;
    for (std::size_t at = 0; (at = c.out.find(": error: ", at)) != std::string::npos; ++at) {
      errors.push_back(c.out.substr(at + 9, c.out.find('\n', at) - at - 9));
    }
    return errors;
  };
  // The rebuild's parameter files are a page longer than the first ones,
  // so the disk fills part of the way through.
  tree(150, "2000000");
  ASSERT_EQ(0, build({"rec", "reference"}).status);
  for (unsigned long pages : {4ul, 8ul, 14ul}) {
    SCOPED_TRACE("pages left " + std::to_string(pages));
    std::filesystem::remove_all(path("fs/out"));
    std::remove(path("fs/filler").c_str());
    tree(100, "1000000");
    ASSERT_EQ(0, build({"--jobs", "1", "rec", "fs/out"}).status);
    tree(150, "2000000");
    ASSERT_TRUE(fs.fill_leaving(pages));
    RunResult r = build({"--jobs", "1", "rec", "fs/out"});
    const std::vector<std::string> errors = check_errors("fs/out");
    if (r.status == 2) {
      EXPECT_NE(std::string::npos, r.err.find("No space left on device")) << r.err;
      if (read("fs/out/.gestkit/lists").find("writing ") == 0) {
        ASSERT_EQ(1u, errors.size()) << testing::PrintToString(errors);
        EXPECT_EQ(0u, errors[0].find("an interrupted build: run gestkit build again")) << errors[0];
      } else {
        EXPECT_TRUE(errors.empty()) << testing::PrintToString(errors);  // nothing was replaced
      }
    } else {
      EXPECT_EQ(0, r.status) << r.err;
      EXPECT_TRUE(errors.empty()) << testing::PrintToString(errors);
    }
    EXPECT_TRUE(temporaries("fs/out").empty());
    std::remove(path("fs/filler").c_str());
    ASSERT_TRUE(fs.remount("size=4m"));  // room for every conversion at once
    r = build({"rec", "fs/out"});
    ASSERT_EQ(0, r.status) << r.err;
    ASSERT_TRUE(fs.remount("size=400k"));
    EXPECT_TRUE(check_errors("fs/out").empty());
    for (const std::string& name : testing_support::folder_names(path("reference"))) {
      if (name == ".gestkit") continue;
      EXPECT_EQ(read("reference/" + name), read("fs/out/" + name)) << name;
    }
  }
}

// A file system out of inodes during a rebuild that adds recordings:
// the new examples made before it ran out are named by no list, and the
// mark says the set is being rewritten, so gestkit check says once that
// the build was interrupted, counting them, in place of a missing entry an
// example. With inodes again, the next build is exact.
TEST_F(BuildFaults, NoInodesDuringARebuildIsAnInterruptedBuildAndTheNextIsExact) {
  testing_support::SmallTmpfs fs(path("fs"), "size=4m");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const auto add = [this](int from, int to) {
    for (int i = from; i < to; ++i) {
      record("g" + std::to_string(i % 2), "ex" + std::to_string(i), rows(10, i), "100000");
    }
  };
  add(0, 20);
  ASSERT_EQ(0, build({"rec", "fs/out"}).status);
  add(20, 30);
  ASSERT_EQ(0, build({"rec", "reference"}).status);
  // Room for the journal and three new examples' pairs, a little more.
  struct statvfs st;
  ASSERT_EQ(0, ::statvfs(path("fs").c_str(), &st));
  ASSERT_TRUE(fs.remount("size=4m,nr_inodes=" + std::to_string(st.f_files - st.f_ffree + 7)));
  RunResult r = build({"--jobs", "1", "rec", "fs/out"});
  EXPECT_EQ(2, r.status);
  EXPECT_NE(std::string::npos, r.err.find("No space left on device")) << r.err;
  EXPECT_EQ(0u, read("fs/out/.gestkit/lists").find("writing ")) << read("fs/out/.gestkit/lists");
  const RunResult c = testing_support::run(GESTKIT_PATH, {"check", "fs/out"}, dir());
  EXPECT_EQ(1, c.status);
  const std::size_t error = c.out.find(": error: ");
  ASSERT_NE(std::string::npos, error) << c.out;
  EXPECT_EQ(std::string::npos, c.out.find(": error: ", error + 1)) << c.out;
  EXPECT_NE(std::string::npos,
            c.out.find("error: an interrupted build: run gestkit build again (it was stopped "
                       "while it rewrote the set: 3 examples may disagree"))
      << c.out;
  ASSERT_TRUE(fs.remount("size=4m,nr_inodes=1000"));
  r = build({"rec", "fs/out"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(summary(7, 23, 0, 0, "fs/out"), r.out);
  EXPECT_EQ(0, testing_support::run(GESTKIT_PATH, {"check", "fs/out"}, dir()).status);
  for (const std::string& name : testing_support::folder_names(path("reference"))) {
    if (name == ".gestkit") continue;
    EXPECT_EQ(read("reference/" + name), read("fs/out/" + name)) << name;
  }
}

TEST_F(BuildFaults, OneBuildOfAnOutAtATime) {
  large_tree(30);
  ASSERT_EQ(0, build({"rec", "out"}).status);
  // Held by someone else: --no-wait gives up at once; without it the build
  // waits, and goes on when the lock is free.
  htk::UniqueFd held(::open(path("out/.gestkit/lock").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  ASSERT_EQ(0, ::flock(held.get(), LOCK_EX));
  RunResult r = build({"--no-wait", "rec", "out"});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("gestkit: out: another build of it is running (--no-wait)\n", r.err);
  const std::string lists = read("out/labfiles") + read("out/labels.mlf") +
                            read("out/train.scp") + read("out/gestures");
  const gestkit::FileStamp mlf = gestkit::stamp_path(path("out/labels.mlf"));
  record("g0", "new", rows(3000, 99), "3000000");
  testing_support::Child waiting(GESTKIT_PATH, {"build", "--force", "rec", "out"}, dir());
  // It waits for the lock, and has changed nothing.
  ASSERT_TRUE(testing_support::wait_until_in_syscall(waiting.pid(), SYS_flock)) << waiting.err();
  EXPECT_EQ(lists, read("out/labfiles") + read("out/labels.mlf") + read("out/train.scp") +
                       read("out/gestures"));
  EXPECT_EQ(mlf, gestkit::stamp_path(path("out/labels.mlf")));
  EXPECT_EQ("complete 1\n", read("out/.gestkit/lists"));
  EXPECT_FALSE(exists("out/new.ext"));
  held.reset();
  EXPECT_EQ(0, waiting.wait()) << waiting.err();
  EXPECT_EQ(31u, listed("out/labfiles").size());

  // Two builds at once, both converting everything: both end well, one
  // after the other, and the set is whole.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    testing_support::Child a(GESTKIT_PATH, {"build", "--force", "rec", "out"}, dir());
    testing_support::Child b(GESTKIT_PATH, {"build", "--force", "rec", "out"}, dir());
    EXPECT_EQ(0, a.wait()) << a.err();
    EXPECT_EQ(0, b.wait()) << b.err();
    expect_sound_set("out");
    EXPECT_EQ(31u, listed("out/labfiles").size());
  }
}

}  // namespace
