// Bulk work split over the machine's cores: the large products, sums and
// conversions cut their work into tasks that touch disjoint data (or disjoint
// shards of the terms), so each result is the one a single thread would make.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace libkavit {

// Work below this many elementary steps stays on the calling thread: starting
// threads costs more than it saves.
inline constexpr std::size_t kParallelMinWork = std::size_t(1) << 17;

// Threads a bulk operation uses at most: the hardware's count (1 when it
// reports none), capped so that a large machine does not split small shards.
inline unsigned BulkThreads() noexcept {
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n, 1u, 16u);
}

// The number of tasks for `work` elementary steps: 1 below kParallelMinWork,
// else BulkThreads().
inline unsigned TasksFor(std::size_t work) noexcept {
  return work < kParallelMinWork ? 1u : BulkThreads();
}

// Runs f(k) for every k in [0, tasks), task 0 on the calling thread and the
// others on threads of their own; returns when all have finished. When a
// thread cannot be started its task runs on the calling thread. The first
// exception a task throws is rethrown once every task has ended.
template <class F>
void ParallelTasks(unsigned tasks, F&& f) {
  if (tasks <= 1) {
    if (tasks == 1) f(0u);
    return;
  }
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto run = [&](unsigned k) {
    try {
      f(k);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(tasks - 1);
  std::vector<unsigned> inline_tasks;
  for (unsigned k = 1; k < tasks; ++k) {
    try {
      threads.emplace_back(run, k);
    } catch (const std::system_error&) {
      inline_tasks.push_back(k);
    }
  }
  run(0);
  for (unsigned k : inline_tasks) run(k);
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

// The shard of a mixed term hash among 2^shard_bits shards. The table takes
// its slot from the top bits and its tag from the lowest byte, so shards are
// cut from bits in between: every shard's own table still spreads evenly.
inline unsigned ShardOf(std::size_t mixed_hash, unsigned shard_bits) noexcept {
  return static_cast<unsigned>((mixed_hash >> 16) & ((std::size_t(1) << shard_bits) - 1));
}

}  // namespace libkavit
