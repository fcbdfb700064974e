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

#include <system/camera_metadata.h>

#include "tests/model/ModuleHarness.h"
#include "tests/model/ReferenceModel.h"
#include "tests/model/SequenceDecoder.h"
#include "tests/support/TestData.h"

namespace zelk::model {
namespace {

using Bytes = std::vector<uint8_t>;

uint64_t Setting(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtoull(value, nullptr, 10) : fallback;
}

struct CorpusInput {
  std::string name;
  Bytes bytes;
};

std::vector<CorpusInput> CorpusInputs() {
  std::vector<CorpusInput> inputs;
  for (const auto& file : std::filesystem::directory_iterator(ZELK_SEQUENCE_CORPUS)) {
    std::ifstream in(file.path(), std::ios::binary);
    inputs.push_back({file.path().filename().string(),
                      Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
  }
  return inputs;
}

// The first difference, followed by the steps up to it.
std::string Replay(const Bytes& input, uint64_t* steps) {
  const std::string difference = ReplaySequence(input.data(), input.size(), steps);
  if (difference.empty()) return {};
  std::string trace;
  uint64_t again = 0;
  ReplaySequence(input.data(), input.size(), &again, &trace);
  return difference + "\nthe sequence:\n" + trace;
}

TEST(SequenceReplay, CorpusMatchesTheModel) {
  const std::vector<CorpusInput> corpus = CorpusInputs();
  ASSERT_FALSE(corpus.empty()) << "no corpus in " << ZELK_SEQUENCE_CORPUS;
  uint64_t steps = 0;
  for (const CorpusInput& input : corpus) {
    EXPECT_EQ(Replay(input.bytes, &steps), "") << input.name;
  }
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

ProcessOp Buffer(int32_t id, int64_t timestamp) {
  return ProcessOp{BufferSpec{id, id, timestamp, testing::kSourceStreamId}, BufferSpec{}};
}

// What a real camera does to a burst at once: the next frames arrive while requests are out, a
// result comes in two parts, outputs arrive while no client is registered, inputs come back
// before and after their outputs. Module and model agree on every step.
TEST(SequenceReplay, ContinuousCapturePartialResultsAndOutputsWithoutAClient) {
  CreateOp create;
  create.source_stream_id = testing::kSourceStreamId;
  create.input = testing::MakeParam(testing::kYuv);
  create.output = testing::MakeParam(testing::kBlob);
  create.burst_size = 2;
  create.formats_map = testing::DefaultFormatsMap();
  const auto output = [](int32_t id) {
    return DeliverOutputOp{0, BufferSpec{id, 100 + id, 0, 22}};
  };
  const auto give_back = [](int32_t id) {
    return GiveBackInputOp{BufferSpec{id, id, 0, 0}, CameraEdit::kNewRecord, std::nullopt};
  };
  const std::vector<Operation> ops = {
      create,
      SetCallbacksOp{0},
      CaptureResultOp(10, 1),
      CaptureResultOp(10, 1),  // the second part joins the first: no frame without a buffer
      Buffer(1, 10),
      Buffer(2, 20),
      Buffer(2, 20),           // a second buffer replaces the first, which goes back
      CaptureResultOp(20, 2),  // two ready: frame 1 submitted
      Buffer(3, 30),
      CaptureResultOp(30, 3),  // frame 2 submitted while frame 1's request is out
      FetchInputOp{},
      give_back(1),
      ClearCallbacksOp{},
      output(1),  // no client: the output goes back; frame 3 submitted
      FetchInputOp{},
      Buffer(4, 40),
      CaptureResultOp(40, 4),
      Buffer(5, 50),
      output(2),  // the burst ends; frame 4 was submitted first, frame 5 is dropped
      SetCallbacksOp{0},
      FetchInputOp{},
      FetchInputOp{},
      give_back(3),
      output(3),
      give_back(2),  // after the burst's last output: it goes back now
      output(4),
      DeleteOp{},    // frame 4's input is still the camera's: Delete returns it
      give_back(4),  // nothing left to return
  };
  ReferenceModel model;
  ModuleHarness module;
  for (size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(CompareStep(model, module, Step{ops[i], {}}), "") << "step " << i;
  }
  EXPECT_EQ(module.Destroy(), "");
}

}  // namespace
}  // namespace zelk::model
