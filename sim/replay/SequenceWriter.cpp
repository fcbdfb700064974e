/*
 * Turns a recorded dump into the byte string that a FuzzedDataProvider-based decoder reads back as
 * a sequence of steps. The encoder walks the events in order and writes one record per step: its
 * kind, its arguments, then the host's recorded replies, gathered by looking ahead on the step's
 * thread. Everything goes through one byte writer, so the order and range of each write must match
 * the decoder's reads; one byte too many or too few shifts everything after it. The streams found
 * at Create and the identities handed out so far carry over from step to step. A dump that is not
 * sequential ends in an error with no bytes, and then no file is opened.
 */
#include "sim/replay/SequenceWriter.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>

namespace zelk::replay {

namespace {

// The decoder's limit on the steps it reads.
constexpr size_t kMaxSteps = 256;
// The decoder's pools (tests/model/SequenceDecoder.cpp), which the values are mapped onto.
constexpr int32_t kStatuses[] = {0, 0, 0, 0, -22, -19, -1, 1, 7, INT32_MIN};
constexpr int32_t kFormats[] = {0x23, 0x21, 0x22, 0x20, -1};
constexpr int32_t kSourceStream = 7;
constexpr int32_t kInputStreamId = 21;
constexpr int32_t kOutputStreamId = 22;
constexpr size_t kStreamSource = 1;  // indices into the decoder's stream pool {0, 7, 21, 22, -1}
constexpr size_t kStreamInput = 2;
constexpr size_t kStreamOutput = 3;
constexpr int32_t kIdentities = 7;  // identities 0..6

// The bytes FuzzedDataProvider reads, built in the order it reads them: integers come from the
// end of the input, most significant byte first.
class Provider {
 public:
  // Writes as many bytes as the range needs, not the value, because the reader also derives its
  // byte count from the range. A range of 9 takes one byte, 65535 takes two, and a range of 0
  // takes none. The bits bound ends the loop before a shift by 64, which would be undefined.
  void Int(uint64_t offset_from_min, uint64_t range, size_t bits = 64) {
    std::vector<uint8_t> digits;
    for (size_t shift = 0; shift < bits && (range >> shift) > 0; shift += 8) {
      digits.push_back(static_cast<uint8_t>(offset_from_min >> shift));
    }
    // Digits were collected lowest byte first, so they go in reversed: 640 (0x0280) over 0..65535
    // is appended as 02 80.
    tail_.insert(tail_.end(), digits.rbegin(), digits.rend());
  }
  // Stores the distance from min, so 7 in -1..8 becomes the byte 8. The subtraction is unsigned
  // because a signed one could overflow on wide ranges. The value must lie within min..max;
  // nothing here checks it.
  void Range(int64_t value, int64_t min, int64_t max) {
    Int(static_cast<uint64_t>(value) - static_cast<uint64_t>(min),
        static_cast<uint64_t>(max) - static_cast<uint64_t>(min));
  }
  void Bool(bool value) { Range(value ? 1 : 0, 0, 255); }
  void U8(uint8_t value) { Range(value, 0, 255); }
  void U16(uint16_t value) { Range(value, 0, 65535); }
  void I16(int16_t value) { Range(value, INT16_MIN, INT16_MAX); }
  // The full 64-bit range always takes eight bytes. A value of 0 is stored as 0x8000000000000000,
  // its distance from INT64_MIN.
  void I64(int64_t value) {
    Int(static_cast<uint64_t>(value) - static_cast<uint64_t>(INT64_MIN),
        std::numeric_limits<uint64_t>::max());
  }
  // Reverses the whole tail so that the first value written ends up last, where the reader starts.
  // 02 80 becomes 80 02, and reading from the end yields 02 first.
  std::vector<uint8_t> Bytes() const { return {tail_.rbegin(), tail_.rend()}; }

 private:
  std::vector<uint8_t> tail_;
};

// The first match wins, so status 0 gives index 0 although the pool holds it four times. A status
// outside the pool keeps only its sign: -5 becomes index 6 and 3 becomes index 7.
size_t StatusIndex(int32_t status) {
  for (size_t i = 0; i < std::size(kStatuses); ++i) {
    if (kStatuses[i] == status) return i;
  }
  return status < 0 ? 6 : 7;  // -1 or 1
}

size_t FormatIndex(int32_t format) {
  for (size_t i = 0; i < std::size(kFormats); ++i) {
    if (kFormats[i] == format) return i;
  }
  // An unknown format falls back to the first pool entry, 0x23.
  return 0;
}

class Encoder {
 public:
  explicit Encoder(const Dump& dump) : dump_(dump) {}

  SequenceOutcome Run() {
    SequenceOutcome outcome;
    std::optional<int32_t> last_driver_thread;
    for (size_t i = 0; i < dump_.events.size(); ++i) {
      const Event& event = dump_.events[i];
      if (event.kind == Kind::kHostCall) {
        // The last driver thread is the one that made the latest encoded step. If thread 1 makes a
        // step, thread 2 makes another, and thread 1 then calls the host, its call belongs to a
        // step that is no longer the latest, and the format has no place for that.
        if (last_driver_thread && event.thread != *last_driver_thread) {
          outcome.error = "event " + std::to_string(event.seq) + " (log line " +
                          std::to_string(event.log_line) + "): thread " +
                          std::to_string(event.thread) +
                          " calls the host while another thread's call is under way: the dump "
                          "is not sequential";
          return outcome;
        }
        // Host calls are not steps of their own; Replies writes them with the step that led to
        // them.
        continue;
      }
      if (event.where == Where::kInHostCall) {
        outcome.error = "event " + std::to_string(event.seq) + " (log line " +
                        std::to_string(event.log_line) +
                        ") is made from inside a host call: no sequence holds it";
        return outcome;
      }
      // Skipped events write no bytes and leave the driver thread as it was.
      if (!Step(i)) continue;
      last_driver_thread = event.thread;
      if (++outcome.steps == kMaxSteps) {
        notes_.push_back("the sequence holds the first " + std::to_string(kMaxSteps) +
                         " steps, as many as the fuzzer reads");
        break;
      }
    }
    if (dump_.first > 0) {
      notes_.push_back("the dump does not start at Create: the sequence starts where it does");
    }
    notes_.push_back(
        "identities are numbered 0-6 in order of first use, streams and statuses "
        "mapped onto the fuzzer's pools, results hold their timestamp alone");
    outcome.notes = notes_;
    outcome.bytes = out_.Bytes();
    return outcome;
  }

 private:
  bool Camera() const { return has_input_ && has_output_; }

  // The range of kinds grows from 0..12 to 0..15 once both streams exist. A reader still on the
  // short range would wrap 13 round to 0, so kinds 13 to 15 may be written only while Camera()
  // holds.
  void Kind(int kind) { out_.Range(kind, 0, Camera() ? 15 : 12); }

  int32_t Identity(int32_t buffer_id) {
    const auto found = identities_.find(buffer_id);
    if (found != identities_.end()) return found->second;
    // The size is taken before the insertion, so the first buffer id gets 0. The eighth distinct
    // id wraps to 0 and shares that identity with the first.
    const int32_t mapped = static_cast<int32_t>(identities_.size()) % kIdentities;
    identities_.emplace(buffer_id, mapped);
    return mapped;
  }

  void Timestamp(int64_t timestamp) {
    out_.Range(0, 0, 7);  // not from the pool
    out_.I64(timestamp);
  }

  // Translates recorded stream ids into pool positions, so a dump whose input stream was, say, 5
  // still refers to the pool's input stream. An id that matches none becomes index 0.
  size_t StreamIndex(int32_t stream) const {
    if (dump_.create && stream == dump_.create->source_stream) return kStreamSource;
    if (stream == input_stream_) return kStreamInput;
    if (stream == output_stream_) return kStreamOutput;
    return 0;
  }

  void Buffer(const Event& event) {
    const int32_t identity = Identity(event.buffer_id);
    out_.Range(2, 0, 7);  // a host buffer with a pattern of its own
    // The identity is written twice, over two different ranges, as two separate bytes.
    out_.Range(identity, 0, 63);
    out_.Range(identity, 0, 6);
    Timestamp(event.timestamp);
    out_.Range(static_cast<int64_t>(StreamIndex(event.stream_id)), 0, 4);
  }

  void Twin() { out_.Range(0, 0, 7); }

  // The host calls the step led to: those its thread made before its next step.
  std::vector<const Event*> CallsAfter(size_t index) const {
    std::vector<const Event*> calls;
    const int32_t thread = dump_.events[index].thread;
    for (size_t i = index + 1; i < dump_.events.size(); ++i) {
      const Event& event = dump_.events[i];
      if (event.thread != thread) continue;
      if (event.kind != Kind::kHostCall) {
        // These do not end the step, so host calls made after a Start still count as replies to
        // the step before it.
        if (event.kind == Kind::kStart || event.kind == Kind::kOutputEnd) continue;
        break;
      }
      calls.push_back(&event);
    }
    return calls;
  }

  void Replies(size_t index) {
    const std::vector<const Event*> calls = CallsAfter(index);
    // At most three replies fit; later calls of the same step are dropped.
    const size_t count = std::min<size_t>(calls.size(), 3);
    out_.Range(static_cast<int64_t>(count), 0, 3);
    for (size_t i = 0; i < count; ++i) {
      const Event& call = *calls[i];
      out_.Range(static_cast<int64_t>(StatusIndex(call.status)), 0, 9);
      size_t id = 0;
      if (call.call == "CreateInputReprocStream") id = 1;
      if (call.call == "CreateOutputReprocStream") id = 2;
      out_.Range(static_cast<int64_t>(id), 0, 4);
    }
  }

  void CreateStep(size_t index) {
    const Event& event = dump_.events[index];
    // Without recorded parameters the defaults are encoded, while the burst and the output
    // argument still come from the event.
    const CreateParams params = dump_.create.value_or(CreateParams{});
    Kind(0);
    // The source stream is written as 7 whatever its recorded id; StreamIndex maps later uses of
    // the recorded id to that same pool entry.
    out_.Range(kSourceStream, -1, 8);
    out_.U16(static_cast<uint16_t>(params.input_width));
    out_.U16(static_cast<uint16_t>(params.input_height));
    out_.Range(static_cast<int64_t>(FormatIndex(params.input_format)), 0, 4);
    out_.U16(static_cast<uint16_t>(params.output_width));
    out_.U16(static_cast<uint16_t>(params.output_height));
    out_.Range(static_cast<int64_t>(FormatIndex(params.output_format)), 0, 4);
    out_.U8(static_cast<uint8_t>(event.output_arg));
    const int32_t burst = std::clamp(event.burst_size, 0, 4);
    if (burst != event.burst_size) {
      notes_.push_back("a burst of " + std::to_string(event.burst_size) +
                       " becomes one of 4, the fuzzer's largest");
    }
    out_.Range(burst, 0, 4);
    out_.Range(1, 0, 3);  // a formats map offering the pair
    // The streams are noted only after Create's own bytes, so they widen the kind range from the
    // next step on.
    for (const Event* call : CallsAfter(index)) {
      if (call->call == "CreateInputReprocStream") {
        has_input_ = true;
        input_stream_ = call->value;
      }
      if (call->call == "CreateOutputReprocStream") {
        has_output_ = true;
        output_stream_ = call->value;
      }
    }
  }

  void ResultStep(const Event& event) {
    Kind(4);
    out_.I16(0);
    const int64_t other = 1;
    // This choice is written only once a Process step has been encoded; before that the byte must
    // be absent.
    if (handed_over_) out_.Range(1, 0, 3);  // not a recent handover's timestamp
    Timestamp(event.has_timestamp == 1 ? event.timestamp : other);
    out_.Range(1, 0, 7);  // the second timestamp from the pool
    out_.Range(0, 0, 7);
    out_.Range(0, 0, 1);  // the timestamp entry first
    out_.Range(event.has_timestamp == 1 ? 3 : 0, 0, 5);
    out_.Bool(false);
  }

  // The step of event `index`, if it is one: the module's own Starts are not.
  bool Step(size_t index) {
    const Event& event = dump_.events[index];
    // Fetch, give-back and output steps need both streams. Without them the step is refused before
    // its first write, since a kind byte with no record behind it would misalign the rest.
    const bool camera_before = Camera();
    switch (event.kind) {
      case Kind::kCreate:
        CreateStep(index);
        break;
      case Kind::kDelete:
        Kind(1);
        break;
      case Kind::kProcess:
        Kind(2);
        Buffer(event);
        Twin();
        break;
      case Kind::kResult:
        ResultStep(event);
        break;
      case Kind::kStart:
        if (event.where == Where::kInOutput || OwnStart(index)) return false;
        Kind(6);
        break;
      case Kind::kFetch:
        if (!camera_before) return false;
        Kind(13);
        Twin();
        break;
      case Kind::kGiveBack:
        if (!camera_before) return false;
        Kind(14);
        Buffer(event);
        out_.Range(0, 0, 3);  // a record made from the buffer's fields
        break;
      case Kind::kOutput:
        if (!camera_before) return false;
        Kind(15);
        out_.Range(0, -2, 2);
        Buffer(event);
        break;
      case Kind::kReturnBuff:
        Kind(8);
        Buffer(event);
        break;
      case Kind::kSetCallbacks:
        Kind(9);
        out_.Range(0, -1, 1);
        break;
      case Kind::kClearCallbacks:
        Kind(10);
        break;
      default:
        return false;
    }
    Replies(index);
    // Either way the value is the minimum of its range, so the byte is 0; only the range differs
    // for Process.
    out_.Range(event.kind == Kind::kProcess ? -4 : -1, event.kind == Kind::kProcess ? -4 : -1,
               event.kind == Kind::kProcess ? 3 : 7);
    // Set after the step is written, so only later results see a handover.
    if (event.kind == Kind::kProcess) handed_over_ = true;
    return true;
  }

  // A Start right after an add, an output, Create or Delete on the same thread is the
  // module's own burst check.
  bool OwnStart(size_t index) const {
    const int32_t thread = dump_.events[index].thread;
    // Walks back to the nearest earlier event of the same thread that is not a host call, and that
    // one decides. After Process, Start, Start, the first Start is the module's own and the second
    // becomes a step. With nothing before it, a Start counts as a step.
    for (size_t i = index; i-- > 0;) {
      const Event& before = dump_.events[i];
      if (before.thread != thread || before.kind == Kind::kHostCall) continue;
      return before.kind == Kind::kProcess || before.kind == Kind::kResult ||
             before.kind == Kind::kOutput || before.kind == Kind::kCreate ||
             before.kind == Kind::kDelete;
    }
    return false;
  }

  // Held by reference, so the dump must outlive the encoder.
  const Dump& dump_;
  Provider out_;
  std::map<int32_t, int32_t> identities_;
  std::vector<std::string> notes_;
  bool has_input_ = false;
  bool has_output_ = false;
  bool handed_over_ = false;
  int32_t input_stream_ = kInputStreamId;
  int32_t output_stream_ = kOutputStreamId;
};

}  // namespace

SequenceOutcome EncodeSequence(const Dump& dump) { return Encoder(dump).Run(); }

SequenceOutcome WriteSequence(const Dump& dump, const std::string& path) {
  SequenceOutcome outcome = EncodeSequence(dump);
  if (!outcome.error.empty()) return outcome;
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(outcome.bytes.data()),
             static_cast<std::streamsize>(outcome.bytes.size()));
  file.close();
  // Checked after close, so a failed open, write or final flush is reported alike. The bytes stay
  // in the outcome even then.
  if (!file) outcome.error = "cannot write " + path;
  return outcome;
}

}  // namespace zelk::replay
