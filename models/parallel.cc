#include "models/parallel.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "htk/cpus.h"

namespace models {

unsigned thread_count(unsigned jobs) {
  if (jobs > 0) return jobs;
  return htk::usable_cpus();
}

void parallel_for(std::size_t count, unsigned jobs,
                  const std::function<void(std::size_t index, unsigned worker)>& body) {
  std::atomic<std::size_t> next{0};
  auto work = [&](unsigned worker) {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) body(i, worker);
  };
  unsigned threads = thread_count(jobs);
  if (threads > count) threads = static_cast<unsigned>(count);
  std::vector<std::thread> pool;
  for (unsigned w = 1; w < threads; ++w) {
    // A thread the system cannot start leaves its share to the others.
    try {
      pool.emplace_back(work, w);
    } catch (const std::system_error&) {
      break;
    }
  }
  work(0);
  for (std::thread& t : pool) t.join();
}

}  // namespace models
