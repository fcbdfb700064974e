// Halves of frames in every order, against the reference model: buffers and results with few
// timestamps, so they pair, collide and repeat, in rising, falling and mixed order; the same
// buffer handed over again; a result in parts; lists emptied halfway by Delete. Module and
// model must agree on every step, the model must never hold two waiting frames with one
// timestamp, and at the end every waiting frame is completed and every paired frame submitted
// and fetched, so each pairing the module made shows in what reaches the host. Against the
// checking build, the buffers it names as dropped at each Delete show the module's own order
// of the waiting frames: ascending by timestamp.

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <system/camera_metadata.h>

#include "tests/model/ModelTypes.h"
#include "tests/model/ModuleHarness.h"
#include "tests/model/ReferenceModel.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestData.h"

namespace zelk::model {
namespace {

// Bursts larger than any sequence, so only the final drain submits.
constexpr uint32_t kBurstSize = 1000;
// Identities of the buffers that complete result-only frames in the drain: none of the adds'.
constexpr int32_t kDrainIdentityBase = 500;

enum class AddKind { kBuffer, kResult, kSameBufferAgain, kDeleteAndCreate };

struct Add {
  AddKind kind = AddKind::kBuffer;
  int64_t timestamp = 0;
  int32_t identity = 0;  // buffers; a result's request id
};

std::string Describe(const Add& add) {
  static const char* const kKinds[] = {"buffer", "result", "same buffer again",
                                       "Delete and Create"};
  return std::string(kKinds[static_cast<int>(add.kind)]) + " ts=" + std::to_string(add.timestamp) +
         " id=" + std::to_string(add.identity);
}

rc::Gen<int64_t> GenTimestamp() {
  return rc::gen::weightedElement<int64_t>({{8, 1},
                                            {8, 2},
                                            {6, 3},
                                            {4, 5},
                                            {2, 0},
                                            {2, -7},
                                            {1, std::numeric_limits<int64_t>::min()},
                                            {1, std::numeric_limits<int64_t>::max()}});
}

rc::Gen<Add> GenAdd() {
  return rc::gen::build<Add>(
      rc::gen::set(&Add::kind, rc::gen::weightedElement<AddKind>({{10, AddKind::kBuffer},
                                                                  {10, AddKind::kResult},
                                                                  {3, AddKind::kSameBufferAgain},
                                                                  {1, AddKind::kDeleteAndCreate}})),
      rc::gen::set(&Add::timestamp, GenTimestamp()),
      rc::gen::set(&Add::identity, rc::gen::inRange<int32_t>(0, 6)));
}

ProcessOp Buffer(int32_t identity, int64_t timestamp) {
  return ProcessOp{BufferSpec{identity + 1, identity, timestamp, testing::kSourceStreamId},
                   BufferSpec{}};
}

CreateOp Configuration() {
  CreateOp create;
  create.source_stream_id = testing::kSourceStreamId;
  create.input = testing::MakeParam(testing::kYuv);
  create.output = testing::MakeParam(testing::kBlob);
  create.burst_size = kBurstSize;
  create.formats_map = testing::DefaultFormatsMap();
  return create;
}

using BufferKey = std::pair<int32_t, int64_t>;  // identity, timestamp

BufferKey KeyOf(const zelk::StreamBuffer& buffer) { return {buffer.buffer_id, buffer.timestamp}; }

// What a Delete drops, in the order the checking build names it: the buffers of the waiting
// frames, which the module keeps in timestamp order, then those of the paired frames.
std::vector<BufferKey> DropsAtDelete(const ReferenceModel& model) {
  std::vector<ReferenceModel::PendingFrame> waiting = model.Pending();
  std::stable_sort(waiting.begin(), waiting.end(),
                   [](const ReferenceModel::PendingFrame& a,
                      const ReferenceModel::PendingFrame& b) { return a.timestamp < b.timestamp; });
  std::vector<BufferKey> drops;
  for (const ReferenceModel::PendingFrame& frame : waiting) {
    if (!frame.has_result) drops.push_back(KeyOf(frame.buffer));
  }
  for (const zelk::StreamBuffer& buffer : model.ReadyBuffers()) drops.push_back(KeyOf(buffer));
  return drops;
}

// The buffers the checking build named as dropped at a Delete, a first record or a repeat; the
// lines of dropped results are passed over.
std::vector<BufferKey> NamedDrops(const std::vector<testing::LogLine>& lines) {
  std::vector<BufferKey> drops;
  for (const testing::LogLine& line : lines) {
    const std::string& text = line.message;
    if (text.rfind("drop delete: ", 0) != 0 && text.rfind("repeat dropped at delete: ", 0) != 0) {
      continue;
    }
    // A result's own line ("result ts ... is dropped") names no buffer.
    const size_t at = text.find("buffer id ");
    if (at == std::string::npos) {
      RC_ASSERT(text.find("result ts ") != std::string::npos);
      continue;
    }
    BufferKey key;
    RC_ASSERT(std::sscanf(text.c_str() + at, "buffer id %" SCNd32 " ts %" SCNd64, &key.first,
                          &key.second) == 2);
    drops.push_back(key);
  }
  return drops;
}

class Driver {
 public:
  void Run(const Operation& op) {
    const std::string difference = CompareStep(model_, module_, Step{op, {}});
    RC_ASSERT(difference.empty());
    std::set<int64_t> timestamps;
    for (const ReferenceModel::PendingFrame& frame : model_.Pending()) {
      // At most one waiting frame per timestamp: a search from either end finds the same one.
      RC_ASSERT(timestamps.insert(frame.timestamp).second);
    }
  }

  void Apply(const Add& add) {
    switch (add.kind) {
      case AddKind::kBuffer:
        last_buffer_ = Buffer(add.identity, add.timestamp);
        Run(last_buffer_);
        break;
      case AddKind::kResult:
        Run(CaptureResultOp(add.timestamp, add.identity));
        break;
      case AddKind::kSameBufferAgain:
        Run(last_buffer_);
        break;
      case AddKind::kDeleteAndCreate:
        DeleteNamingDrops();
        Run(Configuration());
        break;
    }
  }

  // Completes every waiting frame, then submits and fetches every paired one.
  void Drain() {
    int32_t identity = kDrainIdentityBase;
    for (const ReferenceModel::PendingFrame& frame : model_.Pending()) {
      if (frame.has_result) {
        Run(Buffer(identity++, frame.timestamp));
      } else {
        Run(CaptureResultOp(frame.timestamp, identity++));
      }
    }
    RC_ASSERT(model_.Pending().empty());
    while (model_.ReadyFrames() > 0) {
      Run(StartOp{});
      Run(FetchInputOp{});
    }
  }

  // Delete; the checking build names each buffer it drops, in the module's list order.
  void DeleteNamingDrops() {
    const std::vector<BufferKey> expected = DropsAtDelete(model_);
    Run(DeleteOp{});
    if (testing::CheckingBuildUnderTest()) RC_ASSERT(NamedDrops(module_.CheckLines()) == expected);
  }

  std::string Destroy() { return module_.Destroy(); }

 private:
  ReferenceModel model_;
  ModuleHarness module_;
  ProcessOp last_buffer_ = Buffer(0, 0);
};

RC_GTEST_PROP(PairingProperty, EveryOrderOfHalvesPairsAsTheModelWithOneWaitingFramePerTimestamp,
              ()) {
  const auto adds = *rc::gen::container<std::vector<Add>>(GenAdd());
  std::string steps;
  for (const Add& add : adds) steps += Describe(add) + "\n";
  RC_LOG() << steps;
  Driver driver;
  driver.Run(Configuration());
  driver.Run(SetCallbacksOp{0});
  for (const Add& add : adds) driver.Apply(add);
  driver.Drain();
  RC_ASSERT(driver.Destroy().empty());
}

}  // namespace
}  // namespace zelk::model
