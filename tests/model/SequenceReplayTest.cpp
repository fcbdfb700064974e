// Operation sequences decoded from byte strings, run against the module and the model: the
// sequence fuzzer's corpus and seeded random strings. Unlike the state-machine test this needs
// no RapidCheck, so it also runs where that library is not available (the 32-bit ARM build).
//   ZELK_REPLAY_STRINGS  random strings to run (default 400)
//   ZELK_REPLAY_SEED     their seed (default 20261222)

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/model/SequenceDecoder.h"

namespace zelk::model {
namespace {

using Bytes = std::vector<uint8_t>;

uint64_t Setting(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtoull(value, nullptr, 10) : fallback;
}

std::vector<Bytes> CorpusInputs() {
  std::vector<Bytes> inputs;
  for (const auto& file : std::filesystem::directory_iterator(ZELK_SEQUENCE_CORPUS)) {
    std::ifstream in(file.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return inputs;
}

std::string Replay(const Bytes& input, uint64_t* steps) {
  return ReplaySequence(input.data(), input.size(), steps);
}

TEST(SequenceReplay, CorpusMatchesTheModel) {
  const std::vector<Bytes> corpus = CorpusInputs();
  ASSERT_FALSE(corpus.empty()) << "no corpus in " << ZELK_SEQUENCE_CORPUS;
  uint64_t steps = 0;
  for (size_t i = 0; i < corpus.size(); ++i) EXPECT_EQ(Replay(corpus[i], &steps), "") << i;
  EXPECT_GT(steps, corpus.size());
}

TEST(SequenceReplay, RandomStringsMatchTheModel) {
  const uint64_t seed = Setting("ZELK_REPLAY_SEED", 20261222);
  const uint64_t strings = Setting("ZELK_REPLAY_STRINGS", 400);
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<size_t> length(0, 4096);
  std::uniform_int_distribution<unsigned> byte(0, 255);
  uint64_t steps = 0;
  for (uint64_t i = 0; i < strings; ++i) {
    Bytes input(length(rng));
    for (uint8_t& b : input) b = static_cast<uint8_t>(byte(rng));
    const std::string difference = Replay(input, &steps);
    ASSERT_EQ(difference, "") << "string " << i << " of seed " << seed;
  }
  std::printf("replay: %llu steps compared over %llu strings (seed %llu)\n",
              static_cast<unsigned long long>(steps), static_cast<unsigned long long>(strings),
              static_cast<unsigned long long>(seed));
}

}  // namespace
}  // namespace zelk::model
