#include "sim/report/BufferAccount.h"

#include <utility>

#include "sim/camera/HostBuffer.h"

namespace zelk::sim {

namespace {

// Enough lines to act on; beyond them a last line says how many more there were.
constexpr size_t kMaxLiveBreaches = 64;

std::string Name(int32_t buffer_id) { return "buffer " + std::to_string(buffer_id); }

}  // namespace

BufferAccount::BufferAccount(int32_t source_stream) : source_stream_(source_stream) {}

void BufferAccount::Breach(std::string line) {
  if (live_breaches_.size() < kMaxLiveBreaches) {
    live_breaches_.push_back(std::move(line));
  } else {
    ++unlisted_breaches_;
  }
}

void BufferAccount::Created(int32_t buffer_id, BufferKind kind, int32_t home_stream) {
  std::lock_guard<std::mutex> lock(mutex_);  // records_
  Record& record = records_[buffer_id];
  record.kind = kind;
  record.home_stream = home_stream;
}

void BufferAccount::HandedToModule(int32_t buffer_id) {
  std::lock_guard<std::mutex> lock(mutex_);  // records_
  records_[buffer_id].handed = true;
}

uint64_t BufferAccount::ReturnsSoFar() const {
  std::lock_guard<std::mutex> lock(mutex_);  // returns_
  return returns_;
}

void BufferAccount::Fetched(const zelk::StreamBuffer& buffer, uint64_t returns_before) {
  std::lock_guard<std::mutex> lock(mutex_);  // records_, empty_fetches_, live_breaches_
  if (IsModuleEmptyBuffer(buffer)) {
    ++empty_fetches_;
    return;
  }
  const auto found = records_.find(buffer.buffer_id);
  if (found == records_.end() || found->second.kind != BufferKind::kInput ||
      !found->second.handed) {
    Breach("fetch of " + Name(buffer.buffer_id) + ", which was never queued");
    return;
  }
  Record& record = found->second;
  if (!record.returns.empty() && record.first_return <= returns_before) {
    Breach("fetch of " + Name(buffer.buffer_id) + " after its return");
  } else if (record.fetches > 0) {
    Breach(Name(buffer.buffer_id) + " fetched again");
  }
  ++record.fetches;
}

void BufferAccount::GivenBack(int32_t buffer_id) {
  std::lock_guard<std::mutex> lock(mutex_);  // records_
  records_[buffer_id].given_back = true;
}

void BufferAccount::Returned(int32_t buffer_id, int32_t stream_id, int32_t status) {
  std::lock_guard<std::mutex> lock(mutex_);  // records_, live_breaches_
  const auto found = records_.find(buffer_id);
  if (found == records_.end() || !found->second.handed) {
    Breach("return of " + Name(buffer_id) + ", which the module never held");
    return;
  }
  if (module_deleted_ && found->second.kind == BufferKind::kInput) {
    Breach("input " + Name(buffer_id) + " returned after Delete");
  }
  if (found->second.returns.empty()) found->second.first_return = ++returns_;
  found->second.returns.emplace_back(stream_id, status);
}

void BufferAccount::DeliveredToClient(int32_t buffer_id) {
  std::lock_guard<std::mutex> lock(mutex_);  // records_, live_breaches_
  if (module_deleted_) Breach("DeliverBuffers of " + Name(buffer_id) + " after Delete");
  records_[buffer_id].delivered = true;
}

void BufferAccount::KeptByCamera(int32_t buffer_id) {
  std::lock_guard<std::mutex> lock(mutex_);  // records_
  records_[buffer_id].kept_by_camera = true;
}

void BufferAccount::ModuleDeleted() {
  std::lock_guard<std::mutex> lock(mutex_);  // module_deleted_
  module_deleted_ = true;
}

bool BufferAccount::IsModuleDeleted() const {
  std::lock_guard<std::mutex> lock(mutex_);  // module_deleted_
  return module_deleted_;
}

void BufferAccount::CallAfterDelete(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex_);  // live_breaches_
  Breach(call + " after Delete");
}

BufferTotals BufferAccount::Totals() const {
  BufferTotals totals;
  std::lock_guard<std::mutex> lock(mutex_);  // records_, empty_fetches_
  totals.empty_fetches = empty_fetches_;
  for (const auto& [id, record] : records_) {
    uint64_t accepted = 0;
    for (const auto& [stream, status] : record.returns) {
      ++totals.returns_by_stream[stream];
      if (status == 0) ++accepted;
    }
    const uint64_t refused = record.returns.size() - accepted;
    if (record.kind == BufferKind::kInput) {
      ++totals.inputs_created;
      totals.inputs_handed += record.handed;
      totals.inputs_fetched += record.fetches > 0;
      totals.inputs_given_back += record.given_back;
      totals.inputs_returned += accepted;
      totals.inputs_return_refused += refused;
      totals.inputs_dropped += record.handed && record.returns.empty();
    } else {
      totals.outputs_handed += record.handed;
      totals.outputs_delivered += record.delivered;
      totals.outputs_returned += accepted;
      totals.outputs_return_refused += refused;
      totals.outputs_kept_by_camera += record.kept_by_camera;
    }
  }
  return totals;
}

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
  if (input && record.fetches > 0 && record.returns.empty()) {
    breaches.push_back("input " + Name(buffer_id) + " fetched and never returned");
  }
}

std::vector<std::string> BufferAccount::Breaches() const {
  std::lock_guard<std::mutex> lock(mutex_);  // records_, live_breaches_
  std::vector<std::string> breaches = live_breaches_;
  if (unlisted_breaches_ > 0) {
    breaches.push_back("... and " + std::to_string(unlisted_breaches_) + " more like the above");
  }
  for (const auto& [id, record] : records_) JudgeReturns(id, record, breaches);
  return breaches;
}

}  // namespace zelk::sim
