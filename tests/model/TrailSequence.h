#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace zelk::model {

// One operation of a trail of the protocol model (verify/burst.pml), in the form that
// verify/trail_to_sequence.py writes: "process 1 2", "process 1 2 1" (another stream's buffer),
// "fetch 3 ; return", "output 3 0 ; submit accepted, return", "create", "start".
struct TrailOp {
  enum class Kind {
    kProcess,
    kResult,
    kFetch,
    kGiveBack,
    kOutput,
    kReturnBuff,
    kClear,
    kDelete,
    kCreate,
    kStart,
    kSetCallbacks,
  };
  Kind kind = Kind::kProcess;
  int first = 0;  // the frame, the camera thread or the output buffer
  // A handed-in buffer's identity (apart from its frame's timestamp), a result's parts (1, 2
  // or both: 3), or a delivered output buffer.
  int second = 0;
  int stream = 0;  // a handed-in buffer's stream: 0 the source stream, 1 another one
  // The host calls the model made during the operation, in order: "return", "submit
  // accepted", "submit refused", "delete failed", "delete partial" (the first stream deleted,
  // the second not).
  std::vector<std::string> calls;
  std::string text;  // the line as written, for messages
};

struct Trail {
  std::string name;
  uint32_t burst_size = 0;
  std::vector<TrailOp> ops;
};

// Reads a trail; `name` names it in messages. Nothing and a message in `*error` if a line
// is not one of the forms above.
std::optional<Trail> ParseTrail(std::istream& in, const std::string& name, std::string* error);

}  // namespace zelk::model
