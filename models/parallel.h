// Work spread over threads with results that do not depend on how many:
// every index is run once, and callers store results by index.
#pragma once

#include <cstddef>
#include <functional>

namespace models {

// The threads to use for jobs: jobs itself, or one per CPU when it is 0.
unsigned thread_count(unsigned jobs);

// Told how many pieces of a job are done of how many, for a progress line.
// Called from the worker threads, possibly several at once and not in the
// order of done; an empty one is not called.
using Progress = std::function<void(std::size_t done, std::size_t total)>;

// Runs body(index, worker) for every index in [0, count), the indices taken
// in order by up to thread_count(jobs) threads (never more than count);
// worker, below the number of threads, says which thread runs the call,
// for per-thread scratch. Bodies for different indices run at the same
// time. Returns when all have finished. Where no thread can be started, the
// calling thread runs them all.
void parallel_for(std::size_t count, unsigned jobs,
                  const std::function<void(std::size_t index, unsigned worker)>& body);

}  // namespace models
