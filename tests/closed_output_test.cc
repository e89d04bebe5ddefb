// The files a verb is asked to write are written whatever becomes of
// standard output: `gestkit recognize -o rec.mlf ... | head` keeps rec.mlf
// when head has gone, and the exit status still says that standard output
// failed. Standard output here is a pipe whose reading end is closed before
// the program starts, so every write to it fails (EPIPE), the first too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "test_support.h"

using testing_support::RunResult;

namespace {

const std::string kExamples = EXAMPLES_DIR;

class ClosedOutput : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"build", "--quiet", kExamples + "/recordings", "set"},
          std::vector<std::string>{"train", "--quiet", "set", "models"}}) {
      RunResult r = testing_support::run(GESTKIT_PATH, args, dir());
      ASSERT_EQ(0, r.status) << args[0] << ": " << r.out << r.err;
    }
  }
};

struct VerbCase {
  const char* verb;
  std::vector<std::string> args;  // with OUT where the output's name goes
  const char* output;             // the file asked for, compared with a run to a file
};

std::vector<std::string> with_output(const std::vector<std::string>& args, const std::string& out) {
  std::vector<std::string> given;
  for (const std::string& a : args) given.push_back(a == "OUT" ? out : a);
  return given;
}

TEST_F(ClosedOutput, OutputsAskedForAreWrittenAndTheStatusSaysStandardOutputFailed) {
  const std::string session = kExamples + "/sessions/session01";
  const VerbCase kCases[] = {
      {"recognize", {"recognize", "--quiet", "-o", "OUT", "models", "--set", "set"}, "rec.mlf"},
      {"recognize --json", {"recognize", "--json", "-o", "OUT", "models", "--set", "set"},
       "rec.mlf"},
      {"spot", {"spot", "--quiet", "-o", "OUT", "models", session}, "spot.mlf"},
      {"train", {"train", "--quiet", "set", "OUT"}, "models2/hmmdefs"},
      {"report", {"report", "-o", "OUT", "set"}, "page.html"},
  };
  for (const VerbCase& c : kCases) {
    SCOPED_TRACE(c.verb);
    const std::string name = std::string(c.output).substr(0, std::string(c.output).find('/'));
    // The same run with standard output a file: what the output must hold.
    RunResult good = testing_support::run(GESTKIT_PATH, with_output(c.args, "good-" + name), dir());
    ASSERT_EQ(0, good.status) << good.out << good.err;
    const std::string expected = read("good-" + std::string(c.output));
    ASSERT_FALSE(expected.empty());

    testing_support::ChildSetup setup;
    setup.outputToClosedPipe = true;
    testing_support::Child child(GESTKIT_PATH, with_output(c.args, name), dir(), setup);
    EXPECT_EQ(2, child.wait(60000)) << child.err();
    EXPECT_FALSE(child.timed_out());
    EXPECT_NE(std::string::npos, child.err().find("standard output")) << child.err();
    if (std::string(c.verb) == "report") {
      // The page names its own file; it is there, whole.
      EXPECT_NE(std::string::npos, read(c.output).find("</html>"));
    } else {
      EXPECT_TRUE(expected == read(c.output)) << c.output << " differs from the run to a file";
    }
  }
}

}  // namespace
