/*
 * Builds the RapidCheck generators for random steps, each a module operation with the host's
 * replies to it. GenStep joins the host, client and camera generators by weight, and leaves the
 * camera out unless the host holds both kinds of callback. Weights and recent handovers are read
 * from the model while a generator is being built, so a generator fits the state it was built for.
 * Values come from small pools with a few extremes, which makes identities and timestamps meet
 * often. A give-back is generated without a fetched record, which Resolve can add.
 */
#include "tests/model/StepGenerators.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <system/camera_metadata.h>
#include <system/graphics.h>

namespace zelk::model {

namespace {

// The weights add up to 21, so two independent draws agree 93 times in 441 (36 + 36 + 16 + 5),
// about one in five.
rc::Gen<int64_t> GenTimestamp() {
  // A small pool, so halves pair, collide and repeat; two differ only in a high bit.
  return rc::gen::weightedElement<int64_t>({{6, 1},
                                            {6, 2},
                                            {4, 3},
                                            {1, 0},
                                            {1, -1},
                                            {1, (int64_t{1} << 40) | 1},
                                            {1, std::numeric_limits<int64_t>::min()},
                                            {1, std::numeric_limits<int64_t>::max()}});
}

rc::Gen<int32_t> GenStatus() {
  // Zero takes 12 of 19 shares; the rest are negative and positive values, down to the smallest
  // int32, which has no positive counterpart.
  return rc::gen::weightedElement<int32_t>({{12, 0},
                                            {2, -22},
                                            {1, -19},
                                            {1, -1},
                                            {1, 1},
                                            {1, 7},
                                            {1, std::numeric_limits<int32_t>::min()}});
}

rc::Gen<std::vector<HostReply>> GenReplies() {
  const auto reply = rc::gen::build<HostReply>(
      rc::gen::set(&HostReply::status, GenStatus()),
      rc::gen::set(&HostReply::stream_id,
                   rc::gen::elementOf(std::vector<int32_t>{0, 21, 22, 5, -3})));
  // Three lists in five are the fixed empty one; the resize keeps the others to at most 4 replies,
  // where they would otherwise grow with the test size.
  return rc::gen::weightedOneOf<std::vector<HostReply>>(
      {{3, rc::gen::just(std::vector<HostReply>{})},
       {2, rc::gen::resize(4, rc::gen::container<std::vector<HostReply>>(reply))}});
}

// Identity 0 is a host's too, and a host buffer may equal the module's empty buffer byte for
// byte (identity 0, timestamp 0, stream 0), or hold its bytes beside fields of its own.
rc::Gen<BufferSpec> GenBuffer() {
  // The upper bound of inRange is exclusive: patterns run from 0 to 63 and identities from 0 to 5,
  // few enough for a sequence to use them again.
  const auto any = rc::gen::build<BufferSpec>(
      rc::gen::set(&BufferSpec::pattern,
                   rc::gen::weightedOneOf<int32_t>({{12, rc::gen::inRange<int32_t>(0, 64)},
                                                    {1, rc::gen::just(kEmptyLookalike)}})),
      rc::gen::set(&BufferSpec::buffer_id, rc::gen::inRange<int32_t>(0, 6)),
      rc::gen::set(&BufferSpec::timestamp, GenTimestamp()),
      rc::gen::set(&BufferSpec::stream_id,
                   rc::gen::elementOf(std::vector<int32_t>{0, 7, 21, 22, -1})));
  return rc::gen::weightedOneOf<BufferSpec>({{10, any}, {1, rc::gen::just(kEmptyBufferTwin)}});
}

// What the camera changed in a record it gives back; it bears only on a give-back that names
// an in-flight buffer.
rc::Gen<CameraEdit> GenEdit() {
  return rc::gen::weightedElement<CameraEdit>({{3, CameraEdit::kNewRecord},
                                               {2, CameraEdit::kAsFetched},
                                               {2, CameraEdit::kReleaseFence},
                                               {1, CameraEdit::kTimestampAndStream}});
}

rc::Gen<int32_t> GenFormat() {
  // The two named formats take 8 of 11 shares. GenCreate draws input and output separately, so it
  // gets YCbCr in and BLOB out 16 times in 121.
  return rc::gen::weightedElement<int32_t>({{4, HAL_PIXEL_FORMAT_YCbCr_420_888},
                                            {4, HAL_PIXEL_FORMAT_BLOB},
                                            {1, 0x22},
                                            {1, 0x20},
                                            {1, -1}});
}

// Maps that offer the pair among other entries, random lists, and malformed lists.
rc::Gen<std::optional<std::vector<int32_t>>> GenFormatsMap(int32_t in, int32_t out) {
  // Small numbers can serve as entry counts, the extremes as counts that are negative or far past
  // the end of the list.
  const auto element = rc::gen::weightedOneOf<int32_t>(
      {{3, GenFormat()},
       {3, rc::gen::inRange<int32_t>(0, 4)},
       {1, rc::gen::elementOf(std::vector<int32_t>{-1, -2, std::numeric_limits<int32_t>::max(),
                                                   std::numeric_limits<int32_t>::min()})}});
  const auto random_list = rc::gen::resize(10, rc::gen::container<std::vector<int32_t>>(element));
  const auto offering = rc::gen::map(
      rc::gen::pair(random_list, rc::gen::inRange<size_t>(0, 3)), [in, out](const auto& parts) {
        // Well-formed entries before the one that offers the pair keep it reachable.
        std::vector<int32_t> map;
        // An entry is an input format, a count and that many output formats. Up to two such
        // entries come first; when `in` is itself 0x20, the list can hold several entries for one
        // input format.
        for (size_t k = 0; k < parts.second; ++k) map.insert(map.end(), {0x20, 1, 0x22});
        // The wanted output stands second, so a search that looks only at an entry's first output
        // misses it, unless `out` is 0x22 too.
        map.insert(map.end(), {in, 2, 0x22, out});
        map.insert(map.end(), parts.first.begin(), parts.first.end());
        return std::optional<std::vector<int32_t>>(map);
      });
  // Of ten maps six offer the pair on purpose, three are random and one is absent, which is not
  // the same as an empty list.
  return rc::gen::weightedOneOf<std::optional<std::vector<int32_t>>>(
      {{6, offering},
       {3, rc::gen::map(random_list,
                        [](std::vector<int32_t> map) {
                          return std::optional<std::vector<int32_t>>(std::move(map));
                        })},
       {1, rc::gen::just(std::optional<std::vector<int32_t>>())}});
}

rc::Gen<recorder::ReprocParam> GenParam(int32_t format) {
  return rc::gen::map(
      rc::gen::pair(rc::gen::inRange<uint32_t>(0, 5000), rc::gen::inRange<uint32_t>(0, 5000)),
      [format](const std::pair<uint32_t, uint32_t>& size) {
        recorder::ReprocParam param{};
        std::memset(param.host_reserved, 0xAB, sizeof(param.host_reserved));
        param.width = size.first;
        param.height = size.second;
        param.format = format;
        return param;
      });
}

rc::Gen<Operation> GenCreate() {
  return rc::gen::exec([] {
    CreateOp op;
    op.source_stream_id = *rc::gen::elementOf(std::vector<int32_t>{7, 0, -1, 21});
    op.input = *GenParam(*GenFormat());
    op.output = *GenParam(*GenFormat());
    op.output_arg = *rc::gen::inRange<uint32_t>(0, 10);
    // Bursts of 1 or 2 take 8 of 14 shares and fill quickly; the largest value gives a burst that
    // no sequence can fill.
    op.burst_size = *rc::gen::weightedElement<uint32_t>(
        {{1, 0}, {4, 1}, {4, 2}, {3, 3}, {1, 4}, {1, std::numeric_limits<uint32_t>::max()}});
    // Drawn last, because the map is built around the two formats chosen above.
    op.formats_map = *GenFormatsMap(op.input.format, op.output.format);
    return Operation(op);
  });
}

MetaEntry Entry(uint32_t tag, const void* data, size_t count) {
  // The tag must be known to the metadata library, since its type indexes the size table; an int32
  // id with count 1 gives 4 bytes.
  const auto type = static_cast<uint8_t>(get_camera_metadata_tag_type(tag));
  const size_t size = count * camera_metadata_type_size[type];
  MetaEntry entry{tag, type, count, std::vector<uint8_t>(size)};
  if (size != 0) std::memcpy(entry.bytes.data(), data, size);
  return entry;
}

// A capture result: its id, a timestamp entry with a value, with none, or no such entry, and
// a few other entries, the timestamp somewhere among them.
rc::Gen<Operation> GenAddResult(const ReferenceModel& model) {
  // The handovers are copied into the closure: a generator runs after it is built, and again while
  // shrinking, when the model may have moved on.
  return rc::gen::exec([recent = model.RecentHandovers()] {
    AddResultOp op;
    const int32_t id = *rc::gen::inRange<int32_t>(0, 1000);
    op.result.push_back(Entry(ANDROID_REQUEST_ID, &id, 1));
    if (*rc::gen::inRange(0, 2) == 0) {
      const uint8_t ae_state = *rc::gen::inRange<uint8_t>(0, 5);
      op.result.push_back(Entry(ANDROID_CONTROL_AE_STATE, &ae_state, 1));
    }
    if (*rc::gen::inRange(0, 2) == 0) {
      const float focus = static_cast<float>(*rc::gen::inRange(0, 100)) / 8.0f;
      op.result.push_back(Entry(ANDROID_LENS_FOCUS_DISTANCE, &focus, 1));
    }
    // Kind 3 matches none of the conditions below and leaves the timestamp out; kind 0, a single
    // value, takes 10 of 13 shares.
    const int kind = *rc::gen::weightedElement<int>({{10, 0}, {1, 1}, {1, 2}, {1, 3}});
    // One time in four the timestamp of a recent handover, so that buffers of every shape pair.
    const bool paired = !recent.empty() && *rc::gen::inRange(0, 4) == 0;
    const int64_t first = paired ? (*rc::gen::elementOf(recent)).timestamp : *GenTimestamp();
    const int64_t stamps[2] = {first, *GenTimestamp()};
    // One past the last index is a valid place: with 3 entries, 3 appends.
    const size_t at = *rc::gen::inRange<size_t>(0, op.result.size() + 1);
    const auto place = [&op, at](MetaEntry entry) {
      op.result.insert(op.result.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    };
    if (kind == 0) place(Entry(ANDROID_SENSOR_TIMESTAMP, stamps, 1));
    if (kind == 1) place(Entry(ANDROID_SENSOR_TIMESTAMP, stamps, 2));
    if (kind == 2) place(Entry(ANDROID_SENSOR_TIMESTAMP, nullptr, 0));
    return Operation(op);
  });
}

template <typename Op>
rc::Gen<Operation> Plain() {
  return rc::gen::just(Operation(Op{}));
}

rc::Gen<Operation> GenClientOp() {
  return rc::gen::weightedOneOf<Operation>(
      {{3, rc::gen::map(rc::gen::elementOf(std::vector<int>{0, 1, -1}),
                        [](int client) { return Operation(SetCallbacksOp{client}); })},
       {1, Plain<ClearCallbacksOp>()},
       {2, rc::gen::map(rc::gen::pair(rc::gen::arbitrary<int32_t>(), GenStatus()),
                        [](const std::pair<int32_t, int32_t>& args) {
                          return Operation(NotifyValueOp{args.first, args.second});
                        })},
       {1, rc::gen::map(rc::gen::arbitrary<uint8_t>(),
                        [](uint8_t pattern) { return Operation(GetCapabilitiesOp{pattern}); })}});
}

rc::Gen<Operation> GenHostOp(const ReferenceModel& model) {
  // A Create has 8 of 44 shares until the host holds the input callbacks that camera steps need,
  // then 2 of 38, so that later steps are mostly other operations.
  const std::size_t create_weight = model.HostHasInputCallbacks() ? 2 : 8;
  return rc::gen::weightedOneOf<Operation>(
      {{create_weight, GenCreate()},
       {2, Plain<DeleteOp>()},
       {14, rc::gen::map(rc::gen::pair(GenBuffer(), GenBuffer()),
                         [](const std::pair<BufferSpec, BufferSpec>& buffers) {
                           return Operation(ProcessOp{buffers.first, buffers.second});
                         })},
       {14, GenAddResult(model)},
       {3, Plain<StartOp>()},
       {1, Plain<StopOp>()},
       {2, rc::gen::map(GenBuffer(),
                        [](BufferSpec buffer) { return Operation(ReturnBuffOp{buffer}); })}});
}

// Fetches and give-backs are likelier while there is something to fetch or give back.
rc::Gen<Operation> GenCameraOp(const ReferenceModel& model) {
  // Neither weight drops to zero, so a fetch with nothing queued and a give-back with nothing in
  // flight still come up. With both at 1 an output is 3 of 5 draws, with both at 4 it is 3 of 11.
  const std::size_t fetch = model.QueuedInputs() > 0 ? 4 : 1;
  const std::size_t give_back = model.InFlight().empty() ? 1 : 4;
  return rc::gen::weightedOneOf<Operation>(
      {{fetch, rc::gen::map(GenBuffer(), [](BufferSpec b) { return Operation(FetchInputOp{b}); })},
       {give_back,
        rc::gen::map(rc::gen::pair(GenBuffer(), GenEdit()),
                     [](const std::pair<BufferSpec, CameraEdit>& args) {
                       return Operation(GiveBackInputOp{args.first, args.second, std::nullopt});
                     })},
       {3, rc::gen::map(rc::gen::pair(rc::gen::inRange<int32_t>(-2, 3), GenBuffer()),
                        [](const std::pair<int32_t, BufferSpec>& args) {
                          return Operation(DeliverOutputOp{args.first, args.second});
                        })}});
}

}  // namespace

rc::Gen<Step> GenStep(const ReferenceModel& model) {
  // GenCameraOp mixes input and output steps, so it needs both callbacks, where StepFits asks just
  // for the one a step uses.
  const bool camera = model.HostHasInputCallbacks() && model.HostHasOutputCallback();
  const auto op =
      camera ? rc::gen::weightedOneOf<Operation>(
                   {{10, GenHostOp(model)}, {8, GenCameraOp(model)}, {2, GenClientOp()}})
             : rc::gen::weightedOneOf<Operation>({{10, GenHostOp(model)}, {2, GenClientOp()}});
  return rc::gen::build<Step>(rc::gen::set(&Step::op, op),
                              rc::gen::set(&Step::replies, GenReplies()));
}

}  // namespace zelk::model
