// The default number of threads follows the CPUs the process may use, not
// every CPU of the machine.
#include "htk/cpus.h"

#include <sched.h>

#include <gtest/gtest.h>

namespace {

// Restores the calling thread's affinity mask when the test ends.
class SavedMask {
 public:
  SavedMask() { ok_ = ::sched_getaffinity(0, sizeof mask_, &mask_) == 0; }
  ~SavedMask() {
    if (ok_) ::sched_setaffinity(0, sizeof mask_, &mask_);
  }
  bool ok() const { return ok_; }
  const cpu_set_t& mask() const { return mask_; }

 private:
  cpu_set_t mask_;
  bool ok_ = false;
};

TEST(UsableCpus, CountsTheAffinityMask) {
  SavedMask saved;
  ASSERT_TRUE(saved.ok());
  const int allowed = CPU_COUNT(&saved.mask());
  EXPECT_EQ(static_cast<unsigned>(allowed), htk::usable_cpus());

  // One CPU, then two where the machine lets us have two.
  cpu_set_t one;
  CPU_ZERO(&one);
  int first = 0;
  while (!CPU_ISSET(first, &saved.mask())) ++first;
  CPU_SET(first, &one);
  ASSERT_EQ(0, ::sched_setaffinity(0, sizeof one, &one));
  EXPECT_EQ(1u, htk::usable_cpus());
  if (allowed >= 2) {
    int second = first + 1;
    while (!CPU_ISSET(second, &saved.mask())) ++second;
    CPU_SET(second, &one);
    ASSERT_EQ(0, ::sched_setaffinity(0, sizeof one, &one));
    EXPECT_EQ(2u, htk::usable_cpus());
  }
}

}  // namespace
