#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/model/ModelTypes.h"

namespace zelk::model {

// The reprocessing module as plain state: what each operation does to it, what it asks of the
// host, what it logs and what it hands to the client. No locks, no platform containers: the
// lists are vectors of plain records, so a copy of the model is a snapshot of the module.
class ReferenceModel {
 public:
  // A fetched input, or a fetch that got the empty buffer; in fetch order.
  struct InFlightInput {
    zelk::StreamBuffer buffer{};
    bool empty_handout = false;
  };

  // A submitted request's input not yet fetched, or the placeholder of a request whose input
  // Delete returned; in submission order.
  struct QueuedInput {
    zelk::StreamBuffer buffer{};
    bool placeholder = false;
  };

  // Applies `step` and returns everything the module shows while doing it.
  Outcome Apply(const Step& step);

  // What a camera can act on: the mock host keeps the callbacks of the streams it was handed.
  bool HostHasInputCallbacks() const { return host_has_input_callbacks_; }
  bool HostHasOutputCallback() const { return host_has_output_callback_; }
  const std::vector<InFlightInput>& InFlight() const { return inflight_; }
  size_t QueuedInputs() const { return input_queue_.size(); }
  // What the host handed over last, the latest first, so a step can hand a buffer over again.
  static constexpr size_t kRecentHandovers = 4;
  const std::vector<BufferSpec>& RecentHandovers() const { return recent_handovers_; }

  // A frame of which one half has come; the model keeps them in the order of that half's
  // arrival.
  struct PendingFrame {
    int64_t timestamp = 0;
    bool has_result = false;  // otherwise the buffer is the half that came
    zelk::StreamBuffer buffer{};
  };
  std::vector<PendingFrame> Pending() const;
  size_t ReadyFrames() const { return ready_.size(); }
  // The buffers of the paired frames, in the order they were paired.
  std::vector<zelk::StreamBuffer> ReadyBuffers() const;
  bool Configured() const { return configured_; }

  // ValidateInput's verdict on a formats map: true when it offers `in` to `out`.
  static bool FormatsMapOffers(const std::vector<int32_t>& map, int32_t in, int32_t out);
  // The log lines ValidateInput writes for a refusal.
  static std::vector<std::string> RefusalLines(const std::vector<int32_t>* map, int32_t in,
                                               int32_t out);

 private:
  struct Frame {
    zelk::StreamBuffer buffer{};
    Meta metadata;
    int64_t timestamp = 0;
  };

  void Do(const CreateOp& op);
  void Do(const DeleteOp& op);
  void Do(const ProcessOp& op);
  void Do(const AddResultOp& op);
  void Do(const StartOp& op);
  void Do(const StopOp& op);
  void Do(const FetchInputOp& op);
  void Do(const GiveBackInputOp& op);
  void Do(const DeliverOutputOp& op);
  void Do(const ReturnBuffOp& op);
  void Do(const SetCallbacksOp& op);
  void Do(const ClearCallbacksOp& op);
  void Do(const NotifyValueOp& op);
  void Do(const GetCapabilitiesOp& op);

  int32_t Start();
  int32_t Create(const CreateOp& op);
  int32_t CreateStreams(const CreateOp& op);
  int32_t Delete();
  void AddBuff(const zelk::StreamBuffer& buffer);
  Frame* FindPending(int64_t timestamp);
  void MoveToReady(const Frame& frame);
  void BurstCheck(const std::string& wrong_state_line);
  void ReturnAllInputBuffers();
  void HandOutEmptyBuffer();
  void DeliverToClient(const zelk::StreamBuffer& input, const zelk::StreamBuffer& output);

  // Host calls: each takes the next scripted reply.
  HostReply NextReply();
  int32_t ReturnHostBuffer(int32_t stream_id, const zelk::StreamBuffer& buffer);
  void Log(std::string line) { outcome_.lines.push_back(std::move(line)); }

  // The module.
  int registered_client_ = -1;  // -1: none
  std::vector<QueuedInput> input_queue_;
  std::vector<InFlightInput> inflight_;
  int32_t source_stream_id_ = -1;
  Meta request_metadata_;
  std::vector<int32_t> stream_ids_;
  bool started_ = false;
  bool configured_ = false;
  uint32_t burst_size_ = UINT32_MAX;
  std::vector<Frame> pending_;
  std::vector<Frame> ready_;
  uint32_t reprocessed_count_ = 0;

  // What the host was handed.
  bool host_has_input_callbacks_ = false;
  bool host_has_output_callback_ = false;
  std::vector<BufferSpec> recent_handovers_;

  // The step being applied.
  const std::vector<HostReply>* replies_ = nullptr;
  size_t next_reply_ = 0;
  Outcome outcome_;
};

}  // namespace zelk::model
