/*
 * Keeps a ledger of the buffers in a stress run and records a violation when one takes a step out
 * of turn or comes back changed. Inputs go through MakeInput, Handed, Fetched, GivingBack and
 * Returned; outputs through MakeOutput, then OutputDiscarded or OutputOffered, OutputDelivered and
 * Returned. Each step finds the buffer's record by its id and updates it under lock_, so a step
 * must be reported before the event that depends on it can reach another thread. Check reads the
 * records for buffers that did not end properly, and Print shows the totals.
 */
#include "tests/stress/BufferAccount.h"

#include <cinttypes>
#include <cstring>
#include <utility>

#include "tests/support/TestData.h"

namespace zelk::stress {

namespace {

// Bounds the stored texts when a run goes badly wrong; the violations counter still counts the
// rest. Check stops at twice this number.
constexpr size_t kKeptViolations = 20;
constexpr int64_t kFirstTimestamp = 1'000'000'000;
constexpr int64_t kFrameInterval = 33'333'333;  // 30 frames/s, in ns

// Rebuilds an input from its id and timestamp. MakeInput and the later checks share this, so a
// record needs no copy of the buffer to show that one came back changed.
zelk::StreamBuffer ExpectedInput(int32_t id, int64_t timestamp, int32_t source_stream_id) {
  return testing::MakeBuffer(id, timestamp, source_stream_id);
}

std::string Describe(const char* what, const zelk::StreamBuffer& buffer) {
  return std::string(what) + " (buffer " + std::to_string(buffer.buffer_id) + ", timestamp " +
         std::to_string(buffer.timestamp) + ")";
}

}  // namespace

bool IsEmptyBuffer(const zelk::StreamBuffer& buffer) {
  return testing::SameBytes(buffer, testing::ModuleEmptyBuffer());
}

BufferAccount::BufferAccount(int32_t source_stream_id) : source_stream_id_(source_stream_id) {}

// Ids start at 1 and follow the position in inputs_, which is what lets FindInput index directly.
zelk::StreamBuffer BufferAccount::MakeInput() {
  int32_t id = 0;
  int64_t timestamp = 0;
  {
    // lock_ guards inputs_.
    android::Mutex::Autolock lock(lock_);
    id = static_cast<int32_t>(inputs_.size()) + 1;
    // A distinct timestamp for each id: input 1 gets 1'033'333'333 and input 3 gets 1'099'999'999.
    timestamp = kFirstTimestamp + kFrameInterval * id;
    inputs_.push_back(Input{timestamp, 0, 0, 0});
  }
  counters_.made.fetch_add(1);
  return ExpectedInput(id, timestamp, source_stream_id_);
}

// Must run before the module can pass the input on, since Fetched and InputReturned treat a record
// with handed at 0 as a violation.
void BufferAccount::Handed(const zelk::StreamBuffer& input) {
  // lock_ guards inputs_.
  android::Mutex::Autolock lock(lock_);
  Input* record = FindInput(input.buffer_id);
  // The old value is tested: the first call sees 0 and passes, a second sees 1 and is reported. An
  // unknown id is reported too, with no record to update.
  if (record == nullptr || record->handed++ != 0) Violation(Describe("handed twice", input));
  counters_.handed.fetch_add(1);
}

// Returns true for the module's empty buffer, which has no record, and false for any other, even
// one that caused a violation.
bool BufferAccount::Fetched(const zelk::StreamBuffer& input) {
  if (IsEmptyBuffer(input)) {
    counters_.empty_fetches.fetch_add(1);
    return true;
  }
  // lock_ guards inputs_.
  android::Mutex::Autolock lock(lock_);
  counters_.fetched.fetch_add(1);
  Input* record = FindInput(input.buffer_id);
  if (record == nullptr || record->handed == 0) {
    Violation(Describe("fetched a buffer never handed to the module", input));
  } else if (!testing::SameBytes(
                 input, ExpectedInput(input.buffer_id, record->timestamp, source_stream_id_))) {
    Violation(Describe("fetched a buffer that did not come through whole", input));
  } else if (record->fetched++ != 0) {
    // The increment sits in the condition, so an unknown or altered buffer is never marked as
    // fetched, while a repeated fetch is both counted and reported.
    Violation(Describe("fetched twice", input));
  } else if (record->returned != 0 && record->returned_in_teardown) {
    // Fetched, then returned by a Delete before this thread got here: the return belongs to a
    // fetched input after all.
    counters_.inputs_returned_unfetched.fetch_sub(1);
  } else if (record->returned != 0) {
    Violation(Describe("fetched after it went back to the host", input));
  } else {
    // From here until GivingBack, a return outside teardown is a violation.
    record->held = true;
  }
  return false;
}

// Call this before the buffer goes back to the module: the module may return it at once, and
// InputReturned would still find it held.
void BufferAccount::GivingBack(const zelk::StreamBuffer& input) {
  counters_.given_back.fetch_add(1);
  if (IsEmptyBuffer(input)) return;
  // lock_ guards inputs_.
  android::Mutex::Autolock lock(lock_);
  Input* record = FindInput(input.buffer_id);
  if (record != nullptr) record->held = false;
}

zelk::StreamBuffer BufferAccount::MakeOutput(int32_t output_stream_id,
                                             const zelk::StreamBuffer& input) {
  int32_t id = 0;
  {
    // lock_ guards outputs_.
    android::Mutex::Autolock lock(lock_);
    // Outputs number upwards from kOutputIdBase, the first taking the base itself. Returned relies
    // on this to tell them from inputs.
    id = kOutputIdBase + static_cast<int32_t>(outputs_.size());
    outputs_.push_back(Output{output_stream_id, input.timestamp, 0, 0, 0});
  }
  counters_.outputs_made.fetch_add(1);
  return testing::MakeBuffer(id, input.timestamp, output_stream_id);
}

// Call this before the output is passed to the module. An undelivered output that comes back is
// accepted only if it was marked here.
void BufferAccount::OutputOffered(const zelk::StreamBuffer& output) {
  // lock_ guards outputs_.
  android::Mutex::Autolock lock(lock_);
  Output* record = FindOutput(output.buffer_id);
  if (record != nullptr) record->offered = true;
}

void BufferAccount::OutputDiscarded(const zelk::StreamBuffer& output) {
  // lock_ guards outputs_.
  android::Mutex::Autolock lock(lock_);
  Output* record = FindOutput(output.buffer_id);
  if (record == nullptr || record->discarded++ != 0) {
    Violation(Describe("discarded an unknown output", output));
  }
  counters_.outputs_discarded.fetch_add(1);
}

void BufferAccount::OutputDelivered(const zelk::StreamBuffer& input,
                                    const zelk::StreamBuffer& output) {
  // lock_ guards outputs_.
  android::Mutex::Autolock lock(lock_);
  counters_.outputs_delivered.fetch_add(1);
  if (!IsEmptyBuffer(input))
    Violation(Describe("output delivered beside a non-empty input", input));
  Output* record = FindOutput(output.buffer_id);
  if (record == nullptr) {
    // The expected output is rebuilt from its record, so a wrong stream or timestamp shows as
    // well. Only an output that matches counts as delivered.
    Violation(Describe("delivered an output the camera never made", output));
  } else if (!testing::SameBytes(output, testing::MakeBuffer(output.buffer_id, record->timestamp,
                                                             record->stream_id))) {
    Violation(Describe("delivered an output that did not come through whole", output));
  } else if (record->delivered++ != 0) {
    Violation(Describe("delivered twice", output));
  }
}

int32_t BufferAccount::Returned(int32_t stream_id, const zelk::StreamBuffer& buffer) {
  // lock_ guards inputs_ and outputs_.
  android::Mutex::Autolock lock(lock_);
  return buffer.buffer_id >= kOutputIdBase ? OutputReturned(stream_id, buffer)
                                           : InputReturned(stream_id, buffer);
}

// Runs with lock_ already taken by Returned. An input without a handed record gets -22, as there
// is nothing to compare it with; later violations are recorded but still return 0.
int32_t BufferAccount::InputReturned(int32_t stream_id, const zelk::StreamBuffer& buffer) {
  counters_.inputs_returned.fetch_add(1);
  Input* record = FindInput(buffer.buffer_id);
  if (record == nullptr || record->handed == 0) {
    Violation(Describe("returned an input never handed to the module", buffer));
    return -22;
  }
  if (stream_id != source_stream_id_) {
    Violation(Describe("input returned to a stream other than its source", buffer));
  }
  if (!testing::SameBytes(buffer,
                          ExpectedInput(buffer.buffer_id, record->timestamp, source_stream_id_))) {
    Violation(Describe("input returned not as it was handed over", buffer));
  }
  // Read once, so the held check and the flag stored for Fetched agree even if teardown begins in
  // between.
  const bool teardown = teardown_.load();
  if (record->held && !teardown) {
    Violation(Describe("input returned while the camera holds it", buffer));
  }
  record->returned_in_teardown = teardown;
  // Provisional during teardown: if the fetching thread reports afterwards, Fetched takes this one
  // off again.
  if (record->fetched == 0) counters_.inputs_returned_unfetched.fetch_add(1);
  if (record->returned++ != 0) Violation(Describe("input returned twice", buffer));
  return 0;
}

int32_t BufferAccount::OutputReturned(int32_t stream_id, const zelk::StreamBuffer& buffer) {
  counters_.outputs_returned.fetch_add(1);
  Output* record = FindOutput(buffer.buffer_id);
  if (record == nullptr || record->stream_id != stream_id) {
    Violation(Describe("returned an output to a stream it does not belong to", buffer));
    return -22;
  }
  // A repeated return stops here, so it cannot also count as undelivered.
  if (record->returned++ != 0) {
    Violation(Describe("output returned twice", buffer));
  } else if (record->delivered == 0 && record->offered) {
    // Inside the output callback, with no client registered.
    ++record->returned_undelivered;
    counters_.outputs_returned_undelivered.fetch_add(1);
  } else if (record->delivered == 0) {
    Violation(Describe("output returned before delivery", buffer));
  }
  return 0;
}

std::vector<std::string> BufferAccount::Check(uint64_t* dropped) const {
  // lock_ guards the records and violations_.
  android::Mutex::Autolock lock(lock_);
  std::vector<std::string> problems = violations_;
  // With 25 violations the list holds 20 texts and then "5 more violations".
  if (counters_.violations.load() > violations_.size()) {
    problems.push_back(std::to_string(counters_.violations.load() - violations_.size()) +
                       " more violations");
  }
  *dropped = 0;
  // The limit is tested before each record, and one record can add two problems, so the list may
  // end one over it.
  for (size_t i = 0; i < inputs_.size() && problems.size() < 2 * kKeptViolations; ++i) {
    const Input& input = inputs_[i];
    const std::string id = "input " + std::to_string(i + 1);
    if (input.handed != 1) problems.push_back(id + " made but never handed to the module");
    // A fetched buffer is in flight until given back or returned at Delete: it goes back
    // exactly once. Only a buffer that was never fetched may be dropped.
    if (input.fetched != 0 && input.returned != 1) {
      problems.push_back(id + ": fetched " + std::to_string(input.fetched) + " times, returned " +
                         std::to_string(input.returned) + " times");
    }
    if (input.handed == 1 && input.returned == 0) ++*dropped;
  }
  for (size_t i = 0; i < outputs_.size() && problems.size() < 2 * kKeptViolations; ++i) {
    const Output& output = outputs_[i];
    const std::string id = "output " + std::to_string(kOutputIdBase + static_cast<int64_t>(i));
    // Each output has exactly one end: delivered, discarded, or sent back undelivered.
    if (output.delivered + output.discarded + output.returned_undelivered != 1) {
      problems.push_back(id + " neither delivered, discarded nor sent back exactly once");
    }
    // A delivered output needs one return (1 = 1 + 0), an undelivered one also (1 = 0 + 1), and a
    // discarded one none (0 = 0 + 0).
    if (output.returned != output.delivered + output.returned_undelivered) {
      problems.push_back(id + ": delivered " + std::to_string(output.delivered) +
                         " times, returned " + std::to_string(output.returned) + " times");
    }
  }
  return problems;
}

// Loads each counter separately and without lock_, so figures printed while threads still run may
// not add up.
void BufferAccount::Print(std::FILE* out) const {
  const Counters& c = counters_;
  std::fprintf(out,
               "  inputs: made %" PRIu64 ", handed %" PRIu64 ", fetched %" PRIu64 " (+%" PRIu64
               " empty), given back %" PRIu64 ", returned %" PRIu64 " (%" PRIu64
               " never fetched)\n",
               c.made.load(), c.handed.load(), c.fetched.load(), c.empty_fetches.load(),
               c.given_back.load(), c.inputs_returned.load(), c.inputs_returned_unfetched.load());
  std::fprintf(out,
               "  outputs: made %" PRIu64 ", discarded %" PRIu64 ", delivered %" PRIu64
               ", returned %" PRIu64 " (%" PRIu64 " without a client); violations %" PRIu64 "\n",
               c.outputs_made.load(), c.outputs_discarded.load(), c.outputs_delivered.load(),
               c.outputs_returned.load(), c.outputs_returned_undelivered.load(),
               c.violations.load());
}

// The caller holds lock_ and keeps it while using the record. Returns null for an id that
// MakeInput never gave out.
BufferAccount::Input* BufferAccount::FindInput(int32_t id) {
  if (id < 1 || static_cast<size_t>(id) > inputs_.size()) return nullptr;
  return &inputs_[static_cast<size_t>(id) - 1];
}

BufferAccount::Output* BufferAccount::FindOutput(int32_t id) {
  // The lower bound is tested first, so the difference is not negative when it is cast to size_t.
  if (id < kOutputIdBase || static_cast<size_t>(id - kOutputIdBase) >= outputs_.size()) {
    return nullptr;
  }
  return &outputs_[static_cast<size_t>(id - kOutputIdBase)];
}

// Call with lock_ held: it appends to violations_ and does not lock by itself.
void BufferAccount::Violation(std::string what) {
  counters_.violations.fetch_add(1);
  if (violations_.size() < kKeptViolations) violations_.push_back(std::move(what));
}

}  // namespace zelk::stress
