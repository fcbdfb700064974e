#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "recorder/interfaces/StreamBuffer.h"

namespace zelk::sim {

enum class BufferKind { kInput, kOutput };

// What became of the buffers of one run, added up at its end.
struct BufferTotals {
  uint64_t inputs_created = 0;
  uint64_t inputs_handed = 0;          // through Process
  uint64_t inputs_fetched = 0;         // through get_input_buffer_cb
  uint64_t inputs_given_back = 0;      // through return_input_buffer_cb
  uint64_t inputs_returned = 0;        // ReturnHostBuffer accepted them
  uint64_t inputs_return_refused = 0;  // ReturnHostBuffer was called and refused them
  uint64_t inputs_dropped = 0;         // handed to the module and never returned
  uint64_t outputs_handed = 0;         // through reprocess_cb
  uint64_t outputs_delivered = 0;      // reached the client through DeliverBuffers
  uint64_t outputs_returned = 0;
  uint64_t outputs_return_refused = 0;
  uint64_t outputs_kept_by_camera = 0;  // their request was cancelled before delivery
  uint64_t empty_fetches = 0;           // a fetch found no queued input
  // Return calls per stream id, whatever their status.
  std::map<int32_t, uint64_t> returns_by_stream;
};

// The host's account of every buffer: created, handed to the module, fetched, given back,
// returned to which stream, dropped by the module. It also judges the module's side of the
// contract: each buffer it holds goes back once, to the stream it came from; it fetches only
// buffers it holds; it makes no call and no delivery once it has been deleted.
// Thread-safe.
class BufferAccount {
 public:
  // `source_stream` is where inputs belong; outputs belong to the stream given at creation.
  explicit BufferAccount(int32_t source_stream);

  void Created(int32_t buffer_id, BufferKind kind, int32_t home_stream);
  void HandedToModule(int32_t buffer_id);
  // How many returns have been recorded; taken just before a fetch.
  uint64_t ReturnsSoFar() const;
  // Classifies what get_input_buffer_cb handed over: the empty buffer, or a held input.
  // `returns_before` is ReturnsSoFar() from before the fetch: a return recorded after it may
  // have raced the fetch (the module returns in-flight inputs at a burst end on another
  // thread) and is no breach; one recorded before it is.
  void Fetched(const zelk::StreamBuffer& buffer, uint64_t returns_before);
  void GivenBack(int32_t buffer_id);
  void Returned(int32_t buffer_id, int32_t stream_id, int32_t status);
  void DeliveredToClient(int32_t buffer_id);
  void KeptByCamera(int32_t buffer_id);
  // From here on, any call the module makes on the host or the client is a breach.
  void ModuleDeleted();
  bool IsModuleDeleted() const;
  void CallAfterDelete(const std::string& call);

  BufferTotals Totals() const;
  // Every breach of the contract, one line each; empty when the module kept it.
  std::vector<std::string> Breaches() const;

 private:
  struct Record {
    BufferKind kind = BufferKind::kInput;
    int32_t home_stream = 0;
    bool handed = false;
    uint32_t fetches = 0;
    bool given_back = false;
    bool delivered = false;
    bool kept_by_camera = false;
    std::vector<std::pair<int32_t, int32_t>> returns;  // stream id, status
    uint64_t first_return = 0;                         // its number among all returns
  };

  void Breach(std::string line);  // requires mutex_
  void JudgeReturns(int32_t buffer_id, const Record& record,
                    std::vector<std::string>& breaches) const;  // requires mutex_

  const int32_t source_stream_;
  mutable std::mutex mutex_;                // guards the members below
  std::map<int32_t, Record> records_;       // guarded by mutex_
  uint64_t empty_fetches_ = 0;              // guarded by mutex_
  uint64_t returns_ = 0;                    // guarded by mutex_
  bool module_deleted_ = false;             // guarded by mutex_
  std::vector<std::string> live_breaches_;  // guarded by mutex_; seen as they happened
  uint64_t unlisted_breaches_ = 0;          // guarded by mutex_; seen beyond the listed ones
};

}  // namespace zelk::sim
