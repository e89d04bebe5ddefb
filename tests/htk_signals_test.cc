// The suite's one way with stop signals (htk/signals.h), in child processes
// of the test: held in every thread, read by the main thread, ending the
// process at once with its named temporaries removed, or at the end of the
// last deferral; a signal ignored from the start stays ignored.
#include "htk/signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "htk/whole_file.h"
#include "test_support.h"

namespace {

const int kStops[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// Waits (at most ten seconds) for what ends the process.
void wait_for_the_end() {
  for (int i = 0; i < 100; ++i) ::poll(nullptr, 0, 100);
}

using Signals = testing_support::TempDirTest;

// Held from main, the stop signals are blocked in main's thread and in
// every thread started after; one ignored from the start is not held.
TEST_F(Signals, AreHeldInEveryThreadButThoseIgnoredFromTheStart) {
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        if (!htk::hold_stop_signals(nullptr)) ::_exit(2);
        const sigset_t held = htk::held_stop_signals();
        int fault = 0;
        std::thread worker([&fault, &held] {
          sigset_t mask;
          ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
          for (int s : kStops) {
            if ((sigismember(&mask, s) == 1) != (s != SIGHUP)) fault = s;
            if ((sigismember(&held, s) == 1) != (s != SIGHUP)) fault = 100 + s;
          }
        });
        worker.join();
        ::_exit(fault == 0 ? 0 : 10 + fault);
      },
      testing::ExitedWithCode(0), "");
}

// Outside every deferral a stop signal ends the process at once, by that
// signal, and the temporaries it held under a name go with it.
TEST_F(Signals, OneOutsideADeferralEndsTheProcessAtOnce) {
  for (int signal : kStops) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(
        {
          htk::hold_stop_signals(nullptr);
          htk::run_stoppable([this, signal] {
            htk::TempOutput named;
            htk::Error err;
            if (!named.create(path("out"), &err, htk::TempOutput::Kind::kNamed)) ::_exit(2);
            ::kill(::getpid(), signal);
            wait_for_the_end();
            return 3;
          });
          ::_exit(4);
        },
        testing::KilledBySignal(signal), "");
    EXPECT_EQ(std::vector<std::string>(), testing_support::folder_names(dir()));
  }
}

// Inside a deferral a stop signal waits: the work sees it (stop_requested,
// and stop_fd readable), finishes what it must, and the process ends by
// the signal when the last deferral ends.
TEST_F(Signals, OneInsideADeferralWaitsForItsEnd) {
  EXPECT_EXIT(
      {
        htk::hold_stop_signals(nullptr);
        htk::run_stoppable([this] {
          {
            htk::StopDeferral outer;
            {
              htk::StopDeferral inner;
              ::kill(::getpid(), SIGTERM);
              struct pollfd fd = {htk::stop_fd(), POLLIN, 0};
              if (::poll(&fd, 1, 10000) != 1 || !htk::stop_requested()) ::_exit(2);
              if (htk::stop_signal() != SIGTERM) ::_exit(3);
            }
            testing_support::write_file(path("finished"), "after the inner deferral\n");
          }
          wait_for_the_end();
          return 4;
        });
        ::_exit(5);
      },
      testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ("after the inner deferral\n", read("finished"));
}

// A stop signal ignored from the start (nohup) changes nothing.
TEST_F(Signals, OneIgnoredFromTheStartChangesNothing) {
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        htk::hold_stop_signals(nullptr);
        ::_exit(htk::run_stoppable([] {
          ::kill(::getpid(), SIGHUP);
          ::poll(nullptr, 0, 100);
          return htk::stop_requested() ? 1 : 7;
        }));
      },
      testing::ExitedWithCode(7), "");
}

// Without held signals (a test, the Python module) nothing changes:
// deferrals do nothing and nothing is ever requested.
TEST(SignalsNotHeld, ChangeNothing) {
  htk::StopDeferral deferral;
  EXPECT_FALSE(htk::stop_requested());
  EXPECT_EQ(-1, htk::stop_fd());
  EXPECT_EQ(3, htk::run_stoppable([] { return 3; }));
}

}  // namespace
