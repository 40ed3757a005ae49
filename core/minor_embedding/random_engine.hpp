// The random engine of the king-graph embedding: one process-wide engine,
// seeded once from the system's random source when the module loads and
// never reset, so every embedding continues the sequence of the last one.
#pragma once

#include <cstdint>
#include <limits>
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

inline PcgXshRs32 embedding_random_engine;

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
