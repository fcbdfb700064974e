/*
 * Keeps a ledger of a run's buffers and results, fed by calls at each step of their way, and turns
 * it into totals, breaches and hazards. Records are keyed by buffer identity and frames by sensor
 * timestamp; the timestamp joins a buffer to its result and its request. Adds and first returns
 * get running numbers, which are compared with snapshots to tell what came before a fetch, a burst
 * end or a Delete. Captured comes first, then the calls around Process, AddResult and reprocess_cb
 * in pairs. What later events could hide is judged at once, the rest when a report is asked for.
 */
#include "sim/report/BufferAccount.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <utility>

#include "sim/camera/HostBuffer.h"

namespace zelk::sim {

namespace {

// Enough lines to act on; beyond them a last line says how many more there were.
constexpr size_t kMaxLiveLines = 64;

std::string Name(int32_t buffer_id) { return "buffer " + std::to_string(buffer_id); }

std::string FrameList(const std::vector<uint32_t>& frames) {
  std::ostringstream out;
  for (size_t i = 0; i < frames.size(); ++i) out << (i == 0 ? "" : ",") << frames[i];
  return out.str();
}

// Compares all bytes of the two records, so a change to one field, such as the timestamp, makes it
// a record the host did not hand in.
bool SameRecord(const zelk::StreamBuffer& a, const zelk::StreamBuffer& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a rule is added. The last return serves only values outside the enum.
const char* DropRuleName(DropRule rule) {
  switch (rule) {
    case DropRule::kAtBurstEnd:
      return "pending or ready at a burst end";
    case DropRule::kNeverPaired:
      return "never paired (result lost)";
    case DropRule::kBetweenDeleteAndCreate:
      return "handed over between Delete and Create";
    case DropRule::kAtDelete:
      return "pending or ready at Delete";
    case DropRule::kResultCleared:
      return "unpaired (its result cleared at a burst end)";
  }
  return "?";
}

BufferAccount::BufferAccount(int32_t source_stream, uint32_t burst_size, Trace* trace)
    : source_stream_(source_stream), burst_size_(burst_size), trace_(trace) {}

// Keeps the first lines and only counts the rest, so a run that fails on every frame cannot grow
// the list without bound. With 70 breaches, 64 are listed and 6 are counted for the closing line
// of Breaches.
void BufferAccount::Breach(std::string line) {
  if (live_breaches_.size() < kMaxLiveLines) {
    live_breaches_.push_back(std::move(line));
  } else {
    ++unlisted_breaches_;
  }
}

// Returns null for a timestamp that has no entry. The pointer stays good while other frames are
// added, since a std::map does not move its nodes, but it may be read only while mutex_ is held.
const BufferAccount::FrameRecord* BufferAccount::FrameAt(int64_t timestamp) const {
  const auto found = frames_.find(timestamp);
  return found == frames_.end() ? nullptr : &found->second;
}

// Sets up the links the other methods rely on: timestamp to frame, frame to buffer, and frame to
// captured burst and back. The full copy in handed_in is what later fetches and returns are
// compared with.
void BufferAccount::Captured(const zelk::StreamBuffer& buffer, uint32_t frame, uint32_t burst) {
  std::lock_guard<std::mutex> lock(mutex_);  // records_, frames_
  Record& record = records_[buffer.buffer_id];
  record.kind = BufferKind::kInput;
  record.home_stream = source_stream_;
  record.handed_in = buffer;
  record.frame = frame;
  FrameRecord& frame_record = frames_[buffer.timestamp];
  frame_record.index = frame;
  frame_record.burst = burst;
  frame_record.buffer_id = buffer.buffer_id;
  burst_of_frame_[frame] = burst;
  captured_bursts_[burst].push_back(frame);
}

void BufferAccount::OutputMade(const zelk::StreamBuffer& output, int64_t request_timestamp) {
  std::lock_guard<std::mutex> lock(mutex_);  // records_, frames_, checks_, live_breaches_
  Record& record = records_[output.buffer_id];
  record.kind = BufferKind::kOutput;
  record.home_stream = output.stream_id;
  record.handed_in = output;
  // Frames count from 1, so 0 stands for a request whose timestamp matches no known frame, and the
  // check below reports it as a mismatch.
  const FrameRecord* request_frame = FrameAt(request_timestamp);
  record.frame = request_frame != nullptr ? request_frame->index : 0;
  // A request outstanding at a Delete may have been served the empty buffer, so the picture of its
  // output says nothing about the module's pairing.
  if (deleting_ || module_deleted_) return;
  if (record.frame == 0 || FrameIndexOf(output) != record.frame) {
    ++checks_.outputs_mismatched;
    Breach("output " + Name(output.buffer_id) + " shows frame " +
           std::to_string(FrameIndexOf(output)) + ", but its request is for frame " +
           std::to_string(record.frame));
  }
}

// Runs before Process, so a return or a fetch made from inside Process already finds the buffer
// marked as handed.
void BufferAccount::HandedToModule(int32_t buffer_id) {
  std::lock_guard<std::mutex> lock(mutex_);  // records_, unsubmitted_
  Record& record = records_[buffer_id];
  record.handed = true;
  record.handed_while_deleted = module_deleted_;
  // Either half of a frame may arrive first. The set takes the timestamp once, whichever half
  // brings it.
  unsubmitted_.insert(record.handed_in.timestamp);
}

void BufferAccount::InModule(int32_t buffer_id) {
  std::lock_guard<std::mutex> lock(mutex_);  // records_, buffers_in_, frames_
  Record& record = records_[buffer_id];
  // Numbers start at 1, which leaves 0 to mean that Process has not returned yet. A snapshot of
  // buffers_in_ then splits the buffers: with a snapshot of 5, number 5 was in before it and
  // number 6 was not.
  record.in_module_at = ++buffers_in_;
  NotePairing(record.handed_in.timestamp);
}

// Sorts a result into one of three cases: a late part for a frame that is already paired, a new
// result after a burst end took the earlier one, or the ordinary first half or second half.
// Results for timestamps without a frame are ignored.
void BufferAccount::ResultHanded(int64_t timestamp) {
  std::lock_guard<std::mutex> lock(mutex_);  // unsubmitted_, frames_, records_
  const auto found = frames_.find(timestamp);
  FrameRecord* const known = found == frames_.end() ? nullptr : &found->second;
  if (known == nullptr) return;
  FrameRecord& frame = *known;
  if (frame.submitted || BothHalvesIn(frame)) {
    // Its frame is paired: the part opens an entry of its own, which nothing pairs.
    frame.part_after_pairing = true;
    return;
  }
  if (frame.result_dropped_at_burst_end) {
    // A burst end took the earlier result: this one opens a new entry, which the frame's
    // buffer may pair with yet.
    frame.result_dropped_at_burst_end = false;
    frame.result_cleared_alone = false;
    // ResultInModule numbers a result only while this is 0. Without the reset the new entry would
    // keep the old number and count as in before its own AddResult had returned.
    frame.result_in_module_at = 0;
  }
  unsubmitted_.insert(timestamp);
  frame.result_handed = true;
  NotePairing(timestamp);
}

void BufferAccount::ResultInModule(int64_t timestamp) {
  std::lock_guard<std::mutex> lock(mutex_);  // frames_, results_in_
  const auto found = frames_.find(timestamp);
  // Further parts of the same result keep the number of the first, since that part opened the
  // entry the later ones join.
  if (found == frames_.end() || found->second.result_in_module_at != 0) return;
  found->second.result_in_module_at = ++results_in_;
}

// A half counts as in once its add has returned and no burst end has taken it since. A buffer that
// is merely handed over does not count, because the module may not have stored it yet.
bool BufferAccount::BothHalvesIn(const FrameRecord& frame) const {
  if (frame.result_in_module_at == 0 || frame.result_dropped_at_burst_end) return false;
  const auto buffer = records_.find(frame.buffer_id);
  return buffer != records_.end() && buffer->second.in_module_at != 0 &&
         !buffer->second.dropped_at_burst_end;
}

// Called when either half arrives, as both orders are possible; it does nothing until the second
// is there. The flag then takes the value deleting_ has at that moment, which is what JudgeStall
// needs after a failed Delete.
void BufferAccount::NotePairing(int64_t timestamp) {
  const auto frame = frames_.find(timestamp);
  if (frame == frames_.end() || !frame->second.result_handed) return;
  const auto buffer = records_.find(frame->second.buffer_id);
  if (buffer == records_.end() || buffer->second.in_module_at == 0) return;
  frame->second.paired_during_delete = deleting_;
}

void BufferAccount::ResultLost(int64_t timestamp) {
  std::lock_guard<std::mutex> lock(mutex_);  // frames_
  frames_[timestamp].result_lost = true;
}

void BufferAccount::Submitted(int64_t request_timestamp) {
  std::lock_guard<std::mutex> lock(mutex_);  // frames_, unsubmitted_
  const auto found = frames_.find(request_timestamp);
  // From here on the module owes the buffer back: if it does not return, Totals counts it as lost
  // and not as dropped.
  if (found != frames_.end()) found->second.submitted = true;
  // Taking the timestamp out keeps later burst ends from clearing a frame that a request already
  // carries.
  unsubmitted_.erase(request_timestamp);
}

// The counter moves on the first return of a buffer and not on repeats, so it can be compared
// directly with a record's first_return.
uint64_t BufferAccount::ReturnsSoFar() const {
  std::lock_guard<std::mutex> lock(mutex_);  // returns_
  return returns_;
}

void BufferAccount::Fetched(int64_t request_timestamp, const zelk::StreamBuffer& buffer,
                            uint64_t returns_before) {
  std::lock_guard<std::mutex> lock(mutex_);  // all members
  JudgeFetch(request_timestamp, buffer, returns_before);
}

// Judges the fetched buffer in two steps: against the request, by timestamp, and against its own
// history. A wrong timestamp does not end the check, so one fetch can give a line for each step.
void BufferAccount::JudgeFetch(int64_t request_timestamp, const zelk::StreamBuffer& buffer,
                               uint64_t returns_before) {
  const FrameRecord* frame = FrameAt(request_timestamp);
  const std::string request =
      "the request for frame " + std::to_string(frame != nullptr ? frame->index : 0);
  if (IsModuleEmptyBuffer(buffer)) {
    ++checks_.empty_fetches;
    // Only a Delete with requests outstanding leaves a request without its buffer.
    if (!deleting_ && !module_deleted_) {
      ++checks_.inputs_mismatched;
      Breach(request + " was handed the empty buffer, not its frame's buffer");
    }
    return;
  }
  // Empty fetches have left by now, so this counts only the requests that were handed a real
  // buffer.
  ++checks_.requests_checked;
  if (buffer.timestamp != request_timestamp) {
    ++checks_.inputs_mismatched;
    const FrameRecord* fetched = FrameAt(buffer.timestamp);
    Breach(request + " fetched " + Name(buffer.buffer_id) + " of " +
           (fetched != nullptr ? "frame " + std::to_string(fetched->index)
                               : "timestamp " + std::to_string(buffer.timestamp)) +
           ", not its own frame's buffer");
  }
  // Only an input that was handed over, with its bytes unchanged, has a history worth judging.
  // Anything else is reported and left out of the records.
  const auto found = records_.find(buffer.buffer_id);
  if (found == records_.end() || found->second.kind != BufferKind::kInput ||
      !found->second.handed || !SameRecord(found->second.handed_in, buffer)) {
    Breach("fetch of " + Name(buffer.buffer_id) + ", which was never queued");
    return;
  }
  Record& record = found->second;
  // Tells a return before the fetch from one during it. With returns_before at 4, a first_return
  // of 4 was already recorded when the fetch began, while 5 came as the fetch was under way.
  if (!record.returns.empty() && record.first_return <= returns_before) {
    Breach("fetch of " + Name(buffer.buffer_id) + " after its return");
  } else if (!record.returns.empty() && !deleting_) {
    // Returned while the fetch that put it in the camera's hands was on its way back.
    ++checks_.early_returns;
    Breach("input " + Name(buffer.buffer_id) + " returned while the camera held it");
  } else if (record.fetches > 0) {
    Breach(Name(buffer.buffer_id) + " fetched again");
  } else if (record.dropped_at_burst_end) {
    Breach("fetch of " + Name(buffer.buffer_id) + ", which was dropped at a burst end");
  }
  ++record.fetches;
  // A buffer that came back during its own fetch is not marked as held, so its early return is not
  // counted a second time.
  record.in_camera = record.returns.empty();
}

void BufferAccount::GivenBack(const zelk::StreamBuffer& buffer) {
  std::lock_guard<std::mutex> lock(mutex_);  // records_
  if (IsModuleEmptyBuffer(buffer)) return;
  const auto found = records_.find(buffer.buffer_id);
  if (found == records_.end()) return;
  found->second.given_back = true;
  // Cleared before the callback runs, so a module that returns the buffer from inside
  // return_input_buffer_cb is not charged with an early return.
  found->second.in_camera = false;
}

void BufferAccount::Returned(const zelk::StreamBuffer& returned, int32_t stream_id,
                             int32_t status) {
  std::lock_guard<std::mutex> lock(mutex_);  // all members
  // A record counts as the host's own only if its identity is known, it was handed over and its
  // bytes are unchanged. Foreign records touch no history and do not move returns_.
  const auto found = records_.find(returned.buffer_id);
  if (found == records_.end() || !found->second.handed ||
      !SameRecord(found->second.handed_in, returned)) {
    ++checks_.foreign_records;
    Breach("foreign record returned to stream " + std::to_string(stream_id) + ": " +
           Name(returned.buffer_id) + " with timestamp " + std::to_string(returned.timestamp) +
           ", which the host never handed in");
    return;
  }
  Record& record = found->second;
  if (record.kind == BufferKind::kInput) {
    if (module_deleted_) Breach("input " + Name(returned.buffer_id) + " returned after Delete");
    // While Delete runs the module hands back all it holds, so a return of an input the camera has
    // fetched is expected then.
    if (record.in_camera && !deleting_) {
      ++checks_.early_returns;
      Breach("input " + Name(returned.buffer_id) + " returned while the camera held it");
    }
  }
  // Only the first return takes a number; repeats are appended to the list, where JudgeReturns and
  // Totals find them. A refused return is recorded too, with its status.
  if (record.returns.empty()) record.first_return = ++returns_;
  record.returns.emplace_back(stream_id, status);
}

void BufferAccount::OutputArriving(int32_t output_id) {
  std::lock_guard<std::mutex> lock(mutex_);  // all members
  Record& record = records_[output_id];
  record.handed = true;
  // The frame comes from the request and not from the picture, so a mismatched picture does not
  // also make the burst look shifted.
  burst_frames_.push_back(record.frame);
  // The camera stamps each output with its request's sensor timestamp.
  const auto frame = frames_.find(record.handed_in.timestamp);
  if (frame != frames_.end()) ++frame->second.outputs;
  // The module counts outputs and ends a burst at exactly burst_size of them.
  if (++module_outputs_ == burst_size_) {
    burst_end_ = true;
    burst_end_buffers_ = buffers_in_;
    burst_end_results_ = results_in_;
  }
}

bool BufferAccount::OutputEndsBurst() const {
  std::lock_guard<std::mutex> lock(mutex_);  // burst_end_
  return burst_end_;
}

void BufferAccount::DeliveryReturning() {
  // Read only when the output in hand ends a burst; the next such output takes them afresh.
  std::lock_guard<std::mutex> lock(mutex_);  // the counts of halves in
  // Moves the limit forward to include adds made during the delivery. If 4 buffers were in when
  // the output arrived and 6 are in now, numbers 5 and 6 are cleared as well.
  burst_end_buffers_ = buffers_in_;
  burst_end_results_ = results_in_;
}

// Does nothing unless the output just passed was the last of a burst. The work waits until now
// because the module clears its lists only after the delivery.
std::vector<int32_t> BufferAccount::OutputPassed() {
  std::vector<int32_t> dropped;
  std::lock_guard<std::mutex> lock(mutex_);  // all members
  if (burst_end_) EndBurst(dropped);
  return dropped;
}

// Judges the finished burst, then applies the module's clearing to the ledger and resets the
// count. JudgeBurst has to run first, as it reads burst_frames_, which is emptied at the end.
void BufferAccount::EndBurst(std::vector<int32_t>& dropped) {
  JudgeBurst();
  // The halves whose add had returned by the end of the client's delivery of the burst's last
  // output, and that no request took, are gone with the pending and ready entries. A half
  // whose add was still running may have missed the clearing; it is judged at a later burst
  // end or at Delete.
  std::map<uint32_t, std::vector<uint32_t>> frames;  // by captured burst
  for (auto it = unsubmitted_.begin(); it != unsubmitted_.end();) {
    const FrameRecord& frame = frames_[*it];
    const Record& buffer = records_[frame.buffer_id];
    // A buffer may have gone at an earlier burst end while its result came later. Remembering that
    // state keeps it from being named to the host twice when only the result is cleared now.
    const bool buffer_gone = buffer.dropped_at_burst_end;
    if (!ClearAtBurstEnd(*it)) {
      ++it;
      continue;
    }
    // `buffer` refers to the record ClearAtBurstEnd has just changed, so this sees the new state.
    // A frame that lost only its result gives the host nothing to reclaim.
    if (!buffer_gone && buffer.dropped_at_burst_end) {
      dropped.push_back(frame.buffer_id);
      frames[frame.burst].push_back(frame.index);
    }
    it = unsubmitted_.erase(it);
  }
  for (auto& [burst, dropped_frames] : frames) {
    if (trace_ == nullptr) break;
    std::sort(dropped_frames.begin(), dropped_frames.end());
    trace_->Mark("burst abandoned",
                 "captured burst " + std::to_string(burst) + " loses frames " +
                     FrameList(dropped_frames) +
                     ", pending or ready at this burst end; the host reclaims them",
                 {{"burst", burst}});
  }
  burst_frames_.clear();
  module_outputs_ = 0;
  burst_end_ = false;
}

// Clears each half on its own, since one may have been in before the snapshot and the other not.
// Returns true if at least one went, which tells EndBurst to forget the timestamp.
bool BufferAccount::ClearAtBurstEnd(int64_t timestamp) {
  FrameRecord& frame = frames_[timestamp];
  Record& buffer = records_[frame.buffer_id];
  const bool buffer_in = buffer.in_module_at != 0 && buffer.in_module_at <= burst_end_buffers_ &&
                         buffer.fetches == 0 && !buffer.dropped_at_burst_end;
  const bool result_in = frame.result_in_module_at != 0 &&
                         frame.result_in_module_at <= burst_end_results_ &&
                         !frame.result_dropped_at_burst_end;
  // The buffer is marked before the result is looked at, because result_cleared_alone depends on
  // it. When both halves go together the flag stays false; when only the result goes it becomes
  // true.
  if (buffer_in) buffer.dropped_at_burst_end = true;
  if (result_in) {
    frame.result_dropped_at_burst_end = true;
    // The buffer that comes later finds no result to pair with.
    frame.result_cleared_alone = !buffer.dropped_at_burst_end;
    // These counters add up over the run, unlike the flags, which ResultHanded resets when a new
    // result comes. A frame may lose more than one result.
    ++frame.results_cleared;
    frame.results_cleared_alone += frame.result_cleared_alone;
  }
  return buffer_in || result_in;
}

// Compares the frames of the module's burst with the captured burst its earliest frame belongs to,
// and records a hazard if they differ. Order within the burst does not matter, since both lists
// are sorted first.
void BufferAccount::JudgeBurst() {
  ++checks_.bursts_ended;
  // Works on a copy so that the hazard line can show the frames in the order they came out.
  std::vector<uint32_t> got = burst_frames_;
  std::sort(got.begin(), got.end());
  // The frames captured together with the earliest one of this burst.
  const auto found = got.empty() ? burst_of_frame_.end() : burst_of_frame_.find(got.front());
  // Captured bursts count from 1, so 0 means that none was found. The list of expected frames is
  // then empty and a burst with outputs is reported as shifted.
  const uint32_t captured_burst = found == burst_of_frame_.end() ? 0 : found->second;
  std::vector<uint32_t> together;
  if (captured_burst != 0) together = captured_bursts_[captured_burst];
  std::sort(together.begin(), together.end());
  if (got == together) return;
  // Duplicates are removed before the differences are taken, so a repeated frame is not listed as
  // moved in. If frames 1, 2, 3 were captured together and 1, 2, 4 came out, 4 has moved in and 3
  // has moved out.
  std::vector<uint32_t> distinct = got;
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<uint32_t> moved_in;
  std::vector<uint32_t> moved_out;
  std::set_difference(distinct.begin(), distinct.end(), together.begin(), together.end(),
                      std::back_inserter(moved_in));
  std::set_difference(together.begin(), together.end(), distinct.begin(), distinct.end(),
                      std::back_inserter(moved_out));
  ++checks_.bursts_shifted;
  std::string line = "module burst " + std::to_string(checks_.bursts_ended) + " held frames " +
                     FrameList(burst_frames_) + ", not captured burst " +
                     std::to_string(captured_burst) + " (" + FrameList(together) + ")";
  if (!moved_in.empty()) line += "; moved in: " + FrameList(moved_in);
  if (!moved_out.empty()) line += "; moved out: " + FrameList(moved_out);
  // With outputs 1, 2, 2 there are two distinct frames against three outputs, which shows the
  // repeat that the differences cannot.
  if (distinct.size() != got.size()) {
    line += "; a frame came twice";
  }
  if (trace_ != nullptr) trace_->Mark("burst shifted", line);
  if (hazards_.size() < kMaxLiveLines) {
    hazards_.push_back(std::move(line));
  } else {
    ++unlisted_hazards_;
  }
}

void BufferAccount::DeliveredToClient(int32_t buffer_id) {
  std::lock_guard<std::mutex> lock(mutex_);  // records_, live_breaches_
  // Judged at once, because a later ModuleCreated clears module_deleted_ and with it the sign that
  // the call came too late.
  if (module_deleted_) Breach("DeliverBuffers of " + Name(buffer_id) + " after Delete");
  records_[buffer_id].delivered = true;
}

void BufferAccount::KeptByCamera(int32_t buffer_id) {
  std::lock_guard<std::mutex> lock(mutex_);  // records_
  records_[buffer_id].kept_by_camera = true;
}

void BufferAccount::ModuleCreated() {
  std::lock_guard<std::mutex> lock(mutex_);  // module_deleted_, module_outputs_, burst_frames_
  module_deleted_ = false;
  // A burst left half done before Create must not count towards the first one after it, or the
  // ledger would end its bursts at other outputs than the module does.
  module_outputs_ = 0;
  burst_frames_.clear();
}

void BufferAccount::DeleteStarting() {
  std::lock_guard<std::mutex> lock(mutex_);  // deleting_
  // While this is set, empty fetches and returns of inputs the camera holds are excused, and
  // frames that pair are marked for the stall check.
  deleting_ = true;
}

void BufferAccount::DeleteFailed() {
  std::lock_guard<std::mutex> lock(mutex_);  // deleting_, live_breaches_
  deleting_ = false;
  std::vector<std::string> stalls;
  // Recorded now and not left to Breaches, since a later add may submit these frames and the stall
  // would no longer show. Only frames paired during the Delete are considered.
  JudgeStall(true, stalls);
  for (std::string& line : stalls) Breach(std::move(line));
}

// Lists the frames the module could submit but has not, in frame order. The set alone is not
// enough, as it also holds frames with only one half and frames that a Delete has emptied out.
std::vector<uint32_t> BufferAccount::PairedUnsubmitted(bool during_delete) const {
  std::vector<uint32_t> frames;
  for (const int64_t timestamp : unsubmitted_) {
    const FrameRecord& frame = frames_.at(timestamp);
    const auto buffer = records_.find(frame.buffer_id);
    if (!frame.result_handed || buffer == records_.end()) continue;
    const Record& record = buffer->second;
    // Dropped at a burst end or by a Delete, stored while the module had no streams, or left
    // unpaired by a burst end that cleared its result.
    if (record.in_module_at <= buffers_in_at_delete_ || record.dropped_at_burst_end ||
        record.handed_while_deleted || frame.result_dropped_at_burst_end) {
      continue;
    }
    if (during_delete && !frame.paired_during_delete) continue;
    frames.push_back(frame.index);
  }
  std::sort(frames.begin(), frames.end());
  return frames;
}

void BufferAccount::JudgeStall(bool during_delete, std::vector<std::string>& breaches) const {
  const std::vector<uint32_t> frames = PairedUnsubmitted(during_delete);
  // Fewer frames than a burst are no stall, since the module may rightly be waiting for more. With
  // a burst_size of 3, two paired frames pass and three are reported.
  if (burst_size_ == 0 || frames.size() < burst_size_) return;
  breaches.push_back("stall: frames " + FrameList(frames) +
                     (during_delete ? ", paired during a failed Delete," : "") +
                     " make a whole burst, and the configured module left them unsubmitted");
}

void BufferAccount::ModuleDeleted() {
  std::lock_guard<std::mutex> lock(mutex_);  // module_deleted_, deleting_
  // Both flags change under one lock, so no call can fall between the excuses of a running Delete
  // and the stricter rules after it.
  module_deleted_ = true;
  deleting_ = false;
  buffers_in_at_delete_ = buffers_in_;
}

bool BufferAccount::IsModuleDeleted() const {
  std::lock_guard<std::mutex> lock(mutex_);  // module_deleted_
  return module_deleted_;
}

void BufferAccount::CallAfterDelete(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex_);  // live_breaches_
  Breach(call + " after Delete");
}

// Several causes can hold for one input, so the order of the tests decides which is counted, and
// Totals counts each dropped input under one rule.
DropRule BufferAccount::RuleFor(const Record& record) const {
  const FrameRecord* frame = FrameAt(record.handed_in.timestamp);
  const bool result_lost = frame != nullptr && frame->result_lost;
  // The cause first: a frame handed over while the module had no streams, then one whose
  // result never came, then where the module let go of it.
  if (record.handed_while_deleted) return DropRule::kBetweenDeleteAndCreate;
  if (result_lost) return DropRule::kNeverPaired;
  // Tested before the burst end rule because both can apply: a buffer that came after its result
  // was cleared may itself be dropped at a later burst end, and the missing result is the cause.
  if (frame != nullptr && frame->result_cleared_alone) return DropRule::kResultCleared;
  // kAtDelete is what remains when no other cause is on record.
  return record.dropped_at_burst_end ? DropRule::kAtBurstEnd : DropRule::kAtDelete;
}

uint32_t BufferAccount::BurstsAbandoned() const {
  std::map<uint32_t, bool> complete;  // captured burst, every frame got an output
  for (const auto& [timestamp, frame] : frames_) {
    // emplace leaves an existing entry alone, so one frame without output keeps its burst
    // incomplete whatever the others did. A burst whose frames got 1, 1 and 0 outputs counts as
    // abandoned.
    const auto [entry, added] = complete.emplace(frame.burst, true);
    entry->second = entry->second && frame.outputs > 0;
  }
  uint32_t abandoned = 0;
  for (const auto& [burst, whole] : complete) abandoned += !whole;
  return abandoned;
}

bool BufferAccount::CameraHoldsAnInput() const {
  std::lock_guard<std::mutex> lock(mutex_);  // records_
  for (const auto& [id, record] : records_) {
    if (record.in_camera) return true;
  }
  return false;
}

std::vector<std::pair<int32_t, int64_t>> BufferAccount::DroppedInputs() const {
  std::lock_guard<std::mutex> lock(mutex_);  // records_, frames_
  std::vector<std::pair<int32_t, int64_t>> dropped;
  for (const auto& [id, record] : records_) {
    // This filter and the next must agree with the one in Totals, or the list would no longer
    // match inputs_dropped.
    if (record.kind != BufferKind::kInput || !record.handed || !record.returns.empty()) continue;
    const FrameRecord* frame = FrameAt(record.handed_in.timestamp);
    if (record.fetches > 0 || (frame != nullptr && frame->submitted)) continue;
    dropped.emplace_back(id, record.handed_in.timestamp);
  }
  return dropped;
}

std::vector<int64_t> BufferAccount::DroppedResults() const {
  std::lock_guard<std::mutex> lock(mutex_);  // frames_
  return ResultsDropped();
}

// Takes no lock of its own, because Totals calls it with mutex_ held and a std::mutex cannot be
// locked twice by one thread. A frame is listed once, however many of its results were cleared.
std::vector<int64_t> BufferAccount::ResultsDropped() const {
  std::vector<int64_t> dropped;
  for (const auto& [timestamp, frame] : frames_) {
    if ((frame.result_handed && !frame.submitted) || frame.part_after_pairing ||
        frame.results_cleared > 0) {
      dropped.push_back(timestamp);
    }
  }
  return dropped;
}

BufferTotals BufferAccount::Totals() const {
  std::lock_guard<std::mutex> lock(mutex_);  // all members
  // Starts from a copy of the counts made as things happened and adds the rest from the records,
  // so calling it again does not count anything twice.
  BufferTotals totals = checks_;
  totals.bursts_abandoned = BurstsAbandoned();
  totals.results_dropped = ResultsDropped().size();
  for (const auto& [timestamp, frame] : frames_) {
    totals.results_cleared_alone += frame.results_cleared_alone;
  }
  for (const auto& [id, record] : records_) {
    uint64_t accepted = 0;
    for (const auto& [stream, status] : record.returns) {
      ++totals.returns_by_stream[stream];
      if (status == 0) ++accepted;
    }
    const uint64_t refused = record.returns.size() - accepted;
    // Counts buffers and not extra calls: one that was returned three times adds 1.
    totals.double_returns += record.returns.size() > 1;
    if (record.kind == BufferKind::kInput) {
      ++totals.inputs_created;
      totals.inputs_handed += record.handed;
      totals.inputs_fetched += record.fetches > 0;
      totals.inputs_given_back += record.given_back;
      totals.inputs_returned += accepted;
      totals.inputs_return_refused += refused;
      const FrameRecord* frame = FrameAt(record.handed_in.timestamp);
      if (record.handed && record.returns.empty()) {
        // A fetch or a submit binds the module to return the buffer, so its absence is a loss.
        // Without either, the module was free to let go of it and a rule explains the drop.
        if (record.fetches > 0 || (frame != nullptr && frame->submitted)) {
          ++totals.inputs_lost;
        } else {
          ++totals.inputs_dropped;
          // The enumerator's value is the index, so kDropRules has to grow with DropRule.
          ++totals.dropped_by_rule[static_cast<size_t>(RuleFor(record))];
        }
      }
    } else {
      totals.outputs_handed += record.handed;
      totals.outputs_delivered += record.delivered;
      totals.outputs_returned += accepted;
      totals.outputs_returned_without_client += !record.delivered && accepted > 0;
      totals.outputs_return_refused += refused;
      totals.outputs_kept_by_camera += record.kept_by_camera;
    }
  }
  return totals;
}

// Judges one buffer by its complete history. A buffer may give several lines, as a double return
// and a wrong stream are separate breaches, and each return to a wrong stream gets its own.
void BufferAccount::JudgeReturns(int32_t buffer_id, const Record& record,
                                 std::vector<std::string>& breaches) const {
  const bool input = record.kind == BufferKind::kInput;
  if (record.returns.size() > 1) {
    breaches.push_back(Name(buffer_id) + " returned " + std::to_string(record.returns.size()) +
                       " times");
  }
  for (const auto& [stream, status] : record.returns) {
    const int32_t home = input ? source_stream_ : record.home_stream;
    if (stream != home) {
      breaches.push_back((input ? "input " : "output ") + Name(buffer_id) + " returned to stream " +
                         std::to_string(stream) + ", not " + std::to_string(home));
    }
  }
  if (!input && record.handed && record.returns.empty()) {
    breaches.push_back("output " + Name(buffer_id) + " never returned");
  }
  // What is left is an input that was handed over and did not come back. If neither branch below
  // applies it was dropped under a rule, which is no breach.
  if (!input || !record.handed || !record.returns.empty()) return;
  const FrameRecord* frame = FrameAt(record.handed_in.timestamp);
  if (record.fetches > 0) {
    breaches.push_back("input " + Name(buffer_id) + " fetched and never returned");
  } else if (frame != nullptr && frame->submitted) {
    // A submitted frame's buffer goes back at its give-back, at Delete, or at once when its
    // request is refused: no rule lets the module drop it.
    breaches.push_back("input " + Name(buffer_id) + " of frame " + std::to_string(frame->index) +
                       " was submitted and never returned");
  }
}

std::vector<std::string> BufferAccount::Breaches() const {
  std::lock_guard<std::mutex> lock(mutex_);  // all members
  // Works on a copy, so what is derived below is not stored and a later call judges the records
  // afresh.
  std::vector<std::string> breaches = live_breaches_;
  if (unlisted_breaches_ > 0) {
    breaches.push_back("... and " + std::to_string(unlisted_breaches_) + " more like the above");
  }
  for (const auto& [id, record] : records_) JudgeReturns(id, record, breaches);
  // A stall is judged only while the module is configured, since otherwise nothing is expected to
  // submit the frames.
  if (!module_deleted_ && !deleting_) JudgeStall(false, breaches);
  return breaches;
}

std::vector<std::string> BufferAccount::Hazards() const {
  std::lock_guard<std::mutex> lock(mutex_);  // all members
  std::vector<std::string> hazards = hazards_;
  if (unlisted_hazards_ > 0) {
    hazards.push_back("... and " + std::to_string(unlisted_hazards_) + " more shifted bursts");
  }
  std::map<uint32_t, std::vector<uint32_t>> missing;  // captured burst, frames with no output
  // Frames are visited in timestamp order, so the frames of each burst are listed in that order
  // too.
  for (const auto& [timestamp, frame] : frames_) {
    if (frame.outputs == 0) missing[frame.burst].push_back(frame.index);
  }
  size_t listed = 0;
  for (const auto& [burst, frames] : missing) {
    // Abandoned bursts have a limit of their own, apart from the one for shifted bursts. With 70
    // of them, 64 get a line and the last line tells of 6 more.
    if (++listed > kMaxLiveLines) break;
    hazards.push_back("captured burst " + std::to_string(burst) + " abandoned: frames " +
                      FrameList(frames) + " got no output");
  }
  if (missing.size() > kMaxLiveLines) {
    hazards.push_back("... and " + std::to_string(missing.size() - kMaxLiveLines) +
                      " more abandoned captured bursts");
  }
  return hazards;
}

}  // namespace zelk::sim
