// The random engine of the king-graph embedding: one process-wide engine,
// seeded once from the system's random source when the module loads and
// never reset, so every embedding continues the sequence of the last one.
// Searches may run on several threads at once (each releases the
// interpreter while it works), so a search never draws from the shared
// engine itself: it borrows the sequence for its whole run (EngineLoan).
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

namespace libkavit::minor_embedding {

// A multiplicative PCG generator with the XSH RS output: 64 bits of state,
// 32-bit draws.
class PcgXshRs32 {
 public:
  using result_type = std::uint32_t;
  static constexpr std::uint64_t kMultiplier = 6364136223846793005ULL;

  explicit PcgXshRs32(std::uint64_t state = 3) noexcept : state_(state) {}

  static constexpr result_type min() noexcept { return 0; }
  static constexpr result_type max() noexcept { return std::numeric_limits<result_type>::max(); }

  // The draw comes from the state before the step.
  result_type operator()() noexcept {
    const std::uint64_t old = state_;
    state_ = old * kMultiplier;
    return static_cast<result_type>(((old >> 22) ^ old) >> (22 + (old >> 61)));
  }

  std::uint64_t state() const noexcept { return state_; }
  void seed(std::uint64_t state) noexcept { state_ = state; }

 private:
  std::uint64_t state_;
};

// Read and written only while no search runs (seeding at module load), or
// through EngineLoan.
inline PcgXshRs32 embedding_random_engine;

namespace internal {

struct SharedEngineBook {
  std::mutex mutex;
  bool lent = false;
  std::uint64_t side_streams = 0;
};

inline SharedEngineBook shared_engine_book;

// The SplitMix64 finaliser: nearby inputs give unrelated outputs.
inline std::uint64_t Mix64(std::uint64_t x) noexcept {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

}  // namespace internal

// A search's engine for the length of its run. The first search to start
// takes the shared sequence itself and hands back where it ended, so a
// search on its own draws exactly what drawing from the shared engine would
// give, and the next one continues from there. A search that starts while
// another holds the sequence gets a side stream of its own, derived from the
// shared state and a count of side streams (never the holder's sequence),
// and hands nothing back. Draws then never touch shared state.
class EngineLoan {
 public:
  EngineLoan() {
    auto& book = internal::shared_engine_book;
    const std::lock_guard<std::mutex> lock(book.mutex);
    if (!book.lent) {
      book.lent = true;
      holder_ = true;
      engine_ = embedding_random_engine;
    } else {
      const std::uint64_t k = ++book.side_streams;
      engine_.seed(internal::Mix64(embedding_random_engine.state() ^ internal::Mix64(k)) | 3u);
    }
  }
  ~EngineLoan() {
    if (!holder_) return;
    auto& book = internal::shared_engine_book;
    const std::lock_guard<std::mutex> lock(book.mutex);
    embedding_random_engine = engine_;
    book.lent = false;
  }
  EngineLoan(const EngineLoan&) = delete;
  EngineLoan& operator=(const EngineLoan&) = delete;

  PcgXshRs32& engine() noexcept { return engine_; }
  // True when this loan carries the shared sequence (no other search held it).
  bool holds_shared_sequence() const noexcept { return holder_; }

 private:
  PcgXshRs32 engine_;
  bool holder_ = false;
};

// A multiplicative generator needs an odd state: the low half is forced to
// 3 modulo 4. Throws when the random source cannot be read (the module then
// refuses to load rather than embed with a fixed sequence).
inline void SeedFromSystem(PcgXshRs32& engine) {
  try {
    std::random_device device("/dev/urandom");
    const std::uint64_t a = device();
    const std::uint64_t b = device();
    engine.seed((b << 32) | (a | 3));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("cannot seed the embedding's random engine from /dev/urandom: ") +
                             e.what());
  }
}

}  // namespace libkavit::minor_embedding
