#pragma once

// Reads the checking build's recording dumps back from a saved log: `adb logcat -d` output in
// any of its formats, or a desktop run's stderr. Each dump line holds the marker "zelk-rec:"
// (the format is described in recorder/checks/Recording.h); everything else in the log is
// ignored. A dump that is cut short, garbled or of another format version is refused with the
// number of the log line where it went wrong. Needs nothing but the standard library, so the
// fuzz build compiles it alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelk::replay {

inline constexpr int kDumpVersion = 1;

enum class Kind {
  kCreate,
  kDelete,
  kProcess,
  kResult,
  kStart,
  kFetch,
  kGiveBack,
  kOutput,
  kOutputEnd,
  kReturnBuff,
  kSetCallbacks,
  kClearCallbacks,
  kHostCall,
};
const char* KindName(Kind kind);

// Where the thread was when the event happened.
enum class Where { kTop, kInOutput, kInHostCall };

struct Event {
  uint64_t seq = 0;
  int64_t time_ns = 0;
  int32_t thread = 0;
  Where where = Where::kTop;
  std::string inside_call;  // kInHostCall: the host call's name
  Kind kind = Kind::kStart;
  // Buffers (process, give-back, output, return-buff).
  int32_t buffer_id = 0;
  int64_t timestamp = 0;  // also a result's timestamp
  int32_t stream_id = 0;
  int32_t fence = 0;
  // Results: 0 no timestamp, 1 an int64 one, 2 one of another type; the entry count.
  int32_t has_timestamp = 0;
  int32_t entries = 0;
  // Create.
  int32_t source_stream = 0;
  int32_t output_arg = 0;
  int32_t burst_size = 0;
  // Host calls.
  std::string call;
  int32_t status = 0;
  int32_t value = 0;
  int64_t elapsed_ns = 0;
  size_t log_line = 0;  // where it stands in the log, from 1
};

// Create's arguments, as the header gives them.
struct CreateParams {
  int32_t source_stream = 0;
  int32_t input_width = 0;
  int32_t input_height = 0;
  int32_t input_format = 0;
  int32_t output_width = 0;
  int32_t output_height = 0;
  int32_t output_format = 0;
  int32_t output_arg = 0;
  int32_t burst_size = 0;
};

struct Dump {
  std::string module;  // the module's address as logged
  uint32_t number = 0;
  std::string build;
  std::string reason;
  uint64_t first = 0;  // the number of its first event among the module's events
  uint64_t lost = 0;   // events the ring no longer held
  uint64_t capacity = 0;
  std::optional<CreateParams> create;
  std::vector<Event> events;
  size_t first_line = 0;
  size_t last_line = 0;
};

struct DumpRead {
  std::vector<Dump> dumps;          // complete and well formed, in the order they ended
  std::vector<std::string> errors;  // one per dump refused: "line N: ..."
};

DumpRead ReadDumps(const std::string& log);

// The dump to replay: the last complete dump of `module`, or with no module asked for, of
// the only module that has one. Nothing, with the reason in `error`, when there is none or
// the choice is not clear.
std::optional<Dump> PickDump(const DumpRead& read, const std::string& module, std::string* error);

}  // namespace zelk::replay
