// Work on a list of inputs spread over threads, handed back in the order of
// the inputs: each input is worked on once, by one thread, and at most a few
// inputs a thread are done ahead of the one the caller waits for, so memory
// does not grow with the list.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace gestkit {

// Runs work(i, &state) for every i in [0, count) on up to threads threads
// (at least one: the caller's own when none can be started), each thread
// with a State of its own made by State() (scratch space a worker reuses
// from one input to the next), and emit(i, outcome) on the calling thread
// for i = 0, 1, 2, ... in turn.
template <typename Outcome, typename State, typename Work, typename Emit>
void run_in_order_with(std::size_t count, unsigned threads, std::size_t aheadPerThread, Work work,
                       Emit emit) {
  threads = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, threads), count));
  if (threads <= 1) {
    State state;
    for (std::size_t i = 0; i < count; ++i) emit(i, work(i, &state));
    return;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<Outcome>> slots(threads * std::max<std::size_t>(1, aheadPerThread));
  std::size_t next = 0, written = 0;
  auto worker = [&] {
    State state;
    for (;;) {
      std::size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return next >= count || next < written + slots.size(); });
        if (next >= count) return;
        i = next++;
      }
      Outcome outcome = work(i, &state);
      std::lock_guard<std::mutex> lock(mutex);
      slots[i % slots.size()] = std::move(outcome);
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < threads; ++w) {
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  State own;  // the calling thread's, when no thread could start
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<Outcome> outcome;
    if (pool.empty()) {
      outcome = work(i, &own);
    } else {
      std::unique_lock<std::mutex> lock(mutex);
      std::optional<Outcome>& slot = slots[i % slots.size()];
      changed.wait(lock, [&] { return slot.has_value(); });
      outcome = std::move(slot);
      slot.reset();
      written = i + 1;
      changed.notify_all();
    }
    emit(i, *outcome);
  }
  for (std::thread& t : pool) t.join();
}

// run_in_order_with() for work(i) that needs no state of its own.
template <typename Outcome, typename Work, typename Emit>
void run_in_order(std::size_t count, unsigned threads, std::size_t aheadPerThread, Work work,
                  Emit emit) {
  struct NoState {};
  run_in_order_with<Outcome, NoState>(
      count, threads, aheadPerThread, [&](std::size_t i, NoState*) { return work(i); }, emit);
}

}  // namespace gestkit
