#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "recorder/interfaces/StreamBuffer.h"
#include "sim/report/Trace.h"

namespace zelk::sim {

enum class BufferKind { kInput, kOutput };

// Why the module let go of an input without returning it. These drops are the module's
// design: the host takes the buffer back itself.
enum class DropRule {
  kAtBurstEnd,              // pending or ready when a burst's last output came
  kNeverPaired,             // its frame's result never reached the module
  kBetweenDeleteAndCreate,  // handed over while the module had no streams
  kAtDelete,                // pending or ready when Delete emptied the lists
  // Its frame's result was cleared at a burst end before the buffer came: it never pairs.
  kResultCleared,
};
inline constexpr size_t kDropRules = 5;
const char* DropRuleName(DropRule rule);

// What became of the buffers of one run, added up at its end.
struct BufferTotals {
  uint64_t inputs_created = 0;
  uint64_t inputs_handed = 0;          // through Process
  uint64_t inputs_fetched = 0;         // through get_input_buffer_cb
  uint64_t inputs_given_back = 0;      // through return_input_buffer_cb
  uint64_t inputs_returned = 0;        // ReturnHostBuffer accepted them
  uint64_t inputs_return_refused = 0;  // ReturnHostBuffer was called and refused them
  uint64_t inputs_dropped = 0;         // handed to the module and never returned, by any rule
  std::array<uint64_t, kDropRules> dropped_by_rule{};
  uint64_t results_dropped = 0;  // results no request carried: the module let go of them
  // ... cleared at a burst end while their frame's buffer was not in: the buffer never pairs.
  uint64_t results_cleared_alone = 0;
  uint64_t outputs_handed = 0;     // through reprocess_cb
  uint64_t outputs_delivered = 0;  // reached the client through DeliverBuffers
  uint64_t outputs_returned = 0;
  uint64_t outputs_returned_without_client = 0;  // by the module, as no client was registered
  uint64_t outputs_return_refused = 0;
  uint64_t outputs_kept_by_camera = 0;  // their request was cancelled before delivery
  uint64_t empty_fetches = 0;           // a fetch found no queued input
  // The checks made on every request and return, and how many failed.
  uint64_t requests_checked = 0;    // fetches compared with their request's frame
  uint64_t inputs_mismatched = 0;   // a request was served with another frame's buffer
  uint64_t outputs_mismatched = 0;  // an output shows another frame than its request's
  uint64_t early_returns = 0;       // returned while the camera held the input
  uint64_t double_returns = 0;      // buffers returned more than once
  uint64_t foreign_records = 0;     // returned records the host never handed in
  uint64_t inputs_lost = 0;         // a submitted frame's buffer that never came back
  uint64_t bursts_ended = 0;        // the module's burst ends (its burst_size-th output)
  uint64_t bursts_shifted = 0;      // ... whose outputs were not one captured burst
  uint64_t bursts_abandoned = 0;    // captured bursts not every frame of which got out
  // Return calls per stream id, whatever their status.
  std::map<int32_t, uint64_t> returns_by_stream;
};

// The host's account of every buffer: captured, handed to the module, fetched for which
// request, given back, returned to which stream, dropped by the module and by which rule. It
// judges the module's side of the contract on every request and return:
// - the input fetched for a request is that request's own frame (its timestamp equals the
//   sensor timestamp of the request's metadata), and so is the output's picture;
// - no input goes back while the camera still holds it, none goes back twice, and no record
//   goes back that the host never handed in;
// - every input goes back, or is dropped by one of the rules of DropRule.
// It also groups the outputs into the module's bursts (the module counts outputs) and reports
// a burst that does not hold the frames captured together: a hazard of the host protocol
// (a lost result, a lost or duplicated output, a refused request), not a breach.
// Thread-safe.
class BufferAccount {
 public:
  // `source_stream` is where inputs belong; outputs belong to the stream given with them.
  // Marks (shifted bursts, dropped frames) go to `trace` when there is one.
  BufferAccount(int32_t source_stream, uint32_t burst_size, Trace* trace = nullptr);

  // The sensor captured `buffer` as frame `frame` of captured burst `burst` (both from 1).
  void Captured(const zelk::StreamBuffer& buffer, uint32_t frame, uint32_t burst);
  // The camera made `output` for the request whose metadata carries `request_timestamp`.
  void OutputMade(const zelk::StreamBuffer& output, int64_t request_timestamp);
  // The two halves of a frame reach the module (or the result is lost on the way). Process
  // is called between HandedToModule and InModule: only once Process has returned is the
  // buffer surely in the module's lists.
  void HandedToModule(int32_t buffer_id);
  void InModule(int32_t buffer_id);
  void ResultHanded(int64_t timestamp);
  // AddResult for `timestamp` has returned: the result is surely in the module's lists.
  void ResultInModule(int64_t timestamp);
  void ResultLost(int64_t timestamp);
  // SubmitReprocRequest for the frame of `request_timestamp`, accepted or refused: either way
  // the module no longer holds the frame as pending or ready.
  void Submitted(int64_t request_timestamp);
  // How many returns have been recorded; taken just before a fetch.
  uint64_t ReturnsSoFar() const;
  // Judges what get_input_buffer_cb handed over for the request of `request_timestamp`.
  // `returns_before` is ReturnsSoFar() from before the fetch: a return of this buffer
  // recorded after it was made while the camera held the buffer.
  void Fetched(int64_t request_timestamp, const zelk::StreamBuffer& buffer,
               uint64_t returns_before);
  // The camera is about to give `buffer` back through return_input_buffer_cb.
  void GivenBack(const zelk::StreamBuffer& buffer);
  void Returned(const zelk::StreamBuffer& returned, int32_t stream_id, int32_t status);
  // An output is about to go through reprocess_cb, and then has been through it. A burst
  // end drops the frames not yet submitted; OutputPassed names their buffers, for the host to
  // reclaim.
  void OutputArriving(int32_t output_id);
  // Whether the output in hand is the one that ends the module's burst.
  bool OutputEndsBurst() const;
  // The client's DeliverBuffers is returning. The module clears the burst's leftovers after
  // it, so every half whose add has returned by now is cleared with them, those handed over
  // from inside DeliverBuffers included.
  void DeliveryReturning();
  std::vector<int32_t> OutputPassed();
  void DeliveredToClient(int32_t buffer_id);
  void KeptByCamera(int32_t buffer_id);
  // Create succeeded: the module counts its outputs from 0 again.
  void ModuleCreated();
  // Delete is about to run: it returns what the module holds, the camera being halted.
  void DeleteStarting();
  // Delete failed: the module keeps its streams and is configured as before. A burst's worth
  // of frames paired while it ran and still unsubmitted now is a stall: nothing submits them
  // until some later add, and a host that waits for their outputs waits for ever.
  void DeleteFailed();
  // Delete has run; until the next ModuleCreated any call the module makes on the host or the
  // client, and any input it returns, is a breach.
  void ModuleDeleted();
  bool IsModuleDeleted() const;
  void CallAfterDelete(const std::string& call);

  BufferTotals Totals() const;
  // Whether the camera has fetched an input and not given it back yet.
  bool CameraHoldsAnInput() const;
  // The inputs dropped by a rule (those Totals counts as inputs_dropped): identity and
  // timestamp, in identity order.
  std::vector<std::pair<int32_t, int64_t>> DroppedInputs() const;
  // The timestamps of the results the module let go of without a request (a result handed
  // over, or a part of it after its frame was paired), in order.
  std::vector<int64_t> DroppedResults() const;
  // Every breach of the contract, one line each; empty when the module kept it.
  std::vector<std::string> Breaches() const;
  // Shifted and abandoned bursts, with the frames that moved.
  std::vector<std::string> Hazards() const;

 private:
  struct Record {
    BufferKind kind = BufferKind::kInput;
    int32_t home_stream = 0;
    zelk::StreamBuffer handed_in{};  // what the host handed over
    uint32_t frame = 0;              // inputs: its frame; outputs: its request's frame
    bool handed = false;
    uint64_t in_module_at = 0;  // its number among the buffers whose Process has returned
    bool handed_while_deleted = false;
    uint32_t fetches = 0;
    bool in_camera = false;  // fetched and not yet given back
    bool given_back = false;
    bool delivered = false;
    bool kept_by_camera = false;
    bool dropped_at_burst_end = false;
    std::vector<std::pair<int32_t, int32_t>> returns;  // stream id, status
    uint64_t first_return = 0;                         // its number among all returns
  };
  struct FrameRecord {
    uint32_t index = 0;
    uint32_t burst = 0;
    int32_t buffer_id = 0;
    bool result_lost = false;
    bool submitted = false;
    bool result_handed = false;
    bool paired_during_delete = false;  // its second half reached the module while Delete ran
    uint64_t result_in_module_at = 0;   // its number among the results whose AddResult returned
    bool result_dropped_at_burst_end = false;  // its result entry went with a burst end
    bool result_cleared_alone = false;   // ... while its buffer was not in: the buffer never pairs
    uint32_t results_cleared = 0;        // result entries of it that burst ends cleared
    uint32_t results_cleared_alone = 0;  // ... of which while its buffer was not in
    bool part_after_pairing = false;     // a part of its result came once both halves were in
    uint32_t outputs = 0;                // through reprocess_cb
  };

  void Breach(std::string line);                        // requires mutex_
  const FrameRecord* FrameAt(int64_t timestamp) const;  // requires mutex_
  void JudgeFetch(int64_t request_timestamp, const zelk::StreamBuffer& buffer,
                  uint64_t returns_before);      // requires mutex_
  void EndBurst(std::vector<int32_t>& dropped);  // requires mutex_
  // Clears what the module clears of the frame of `timestamp` at a burst end; false when it
  // held neither half of it from before the clearing.
  bool ClearAtBurstEnd(int64_t timestamp);  // requires mutex_
  void JudgeBurst();                        // requires mutex_
  // Whether both halves of `frame` are in the module and paired, submitted or not.
  bool BothHalvesIn(const FrameRecord& frame) const;  // requires mutex_
  std::vector<int64_t> ResultsDropped() const;        // requires mutex_
  // Marks the frame of `timestamp` paired during Delete once both its halves are in.
  void NotePairing(int64_t timestamp);  // requires mutex_
  // Frames with both halves in the module, no request and no drop; with `during_delete`, only
  // those paired while a Delete ran.
  std::vector<uint32_t> PairedUnsubmitted(bool during_delete) const;              // requires mutex_
  void JudgeStall(bool during_delete, std::vector<std::string>& breaches) const;  // mutex_
  void JudgeReturns(int32_t buffer_id, const Record& record,
                    std::vector<std::string>& breaches) const;  // requires mutex_
  // The rule by which the module let go of an input it never returned.
  DropRule RuleFor(const Record& record) const;  // requires mutex_
  uint32_t BurstsAbandoned() const;              // requires mutex_

  const int32_t source_stream_;
  const uint32_t burst_size_;
  Trace* const trace_;
  mutable std::mutex mutex_;                     // guards the members below
  std::map<int32_t, Record> records_;            // guarded by mutex_
  std::map<int64_t, FrameRecord> frames_;        // guarded by mutex_; by timestamp
  std::set<int64_t> unsubmitted_;                // guarded by mutex_; halves in, no request yet
  std::map<uint32_t, uint32_t> burst_of_frame_;  // guarded by mutex_
  std::map<uint32_t, std::vector<uint32_t>> captured_bursts_;  // guarded by mutex_
  uint64_t buffers_in_ = 0;                 // guarded by mutex_; Process calls returned
  uint64_t buffers_in_at_delete_ = 0;       // guarded by mutex_; buffers_in_ at the last Delete
  uint64_t returns_ = 0;                    // guarded by mutex_
  uint32_t module_outputs_ = 0;             // guarded by mutex_; the module's count
  bool burst_end_ = false;                  // guarded by mutex_; the output in hand ends one
  uint64_t burst_end_buffers_ = 0;          // guarded by mutex_; buffers in before the clearing
  uint64_t results_in_ = 0;                 // guarded by mutex_; AddResult calls returned
  uint64_t burst_end_results_ = 0;          // guarded by mutex_; results in before the clearing
  std::vector<uint32_t> burst_frames_;      // guarded by mutex_; request frames of the burst
  std::vector<std::string> hazards_;        // guarded by mutex_
  bool module_deleted_ = false;             // guarded by mutex_
  bool deleting_ = false;                   // guarded by mutex_
  BufferTotals checks_;                     // guarded by mutex_; the counts made as they happen
  std::vector<std::string> live_breaches_;  // guarded by mutex_; seen as they happened
  uint64_t unlisted_breaches_ = 0;          // guarded by mutex_; seen beyond the listed ones
  uint64_t unlisted_hazards_ = 0;           // guarded by mutex_
};

}  // namespace zelk::sim
