// The metadata block: a header, then packed records in insertion order (see the public header).

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <system/camera_metadata.h>

#include "camera_metadata_internal.h"

struct camera_metadata {
  uint32_t size;  // bytes allocated, header included
  uint32_t used;  // bytes in use, header included
  uint32_t entry_count;
  uint32_t version;
};

namespace zelk::metadata {
namespace {

constexpr uint32_t kVersion = 1;
constexpr size_t kAlignment = 8;

struct Record {
  uint32_t tag;
  uint32_t count;
  uint8_t type;
  uint8_t reserved[3];
  uint8_t value[kInlineBytes];
};

static_assert(sizeof(camera_metadata) == kHeaderSize);
static_assert(sizeof(Record) == kRecordHeadSize);
static_assert(kHeaderSize % kAlignment == 0 && kRecordHeadSize % kAlignment == 0);
static_assert(kMaxBlockSize % kAlignment == 0 && kMaxBlockSize <= UINT32_MAX);

// Values of all types but inline ones start 8-aligned: malloc gives 8-aligned blocks, and
// the header, record heads and padded values are multiples of 8.
constexpr size_t kTypeSize[NUM_TYPES] = {sizeof(uint8_t), sizeof(int32_t),
                                         sizeof(float),   sizeof(int64_t),
                                         sizeof(double),  sizeof(camera_metadata_rational_t)};

// Bytes a record adds after its head; kMaxBlockSize + 1 when that is too large for any block.
// Avoids a division: a count above kMaxBlockSize is too large for any element size, and below
// it the product with an element size of at most 8 fits 64 bits.
size_t DataSize(uint8_t type, size_t count) {
  if (count > kMaxBlockSize) return kMaxBlockSize + 1;
  const uint64_t bytes = uint64_t{count} * kTypeSize[type];
  if (bytes > kMaxBlockSize) return kMaxBlockSize + 1;
  if (bytes <= kInlineBytes) return 0;
  return static_cast<size_t>((bytes + kAlignment - 1) & ~uint64_t{kAlignment - 1});
}

uint8_t* Base(camera_metadata_t* block) { return reinterpret_cast<uint8_t*>(block); }
const uint8_t* Base(const camera_metadata_t* block) {
  return reinterpret_cast<const uint8_t*>(block);
}

Record* RecordAt(camera_metadata_t* block, size_t offset) {
  return reinterpret_cast<Record*>(Base(block) + offset);
}

size_t Stride(const Record* record) {
  return kRecordHeadSize + DataSize(record->type, record->count);
}

uint8_t* Values(Record* record) {
  if (record->count == 0) return nullptr;
  if (DataSize(record->type, record->count) == 0) return record->value;
  return reinterpret_cast<uint8_t*>(record) + kRecordHeadSize;
}

// Stride of a record already in a block, for the walks that find records. Its size was checked
// when it was written, so no range check is needed, and the element size comes from a constant
// instead of a table: each step of a walk depends on the previous one, so the step's latency
// is the walk's cost. Equal to Stride() for every record a block can hold.
size_t WalkStride(const Record* record) {
  // log2 of each type's element size, 4 bits per type: byte, int32, float, int64, double,
  // rational.
  constexpr uint32_t kLog2ElementSizes = 0x333220;
  static_assert(NUM_TYPES == 6);
  const size_t bytes = size_t{record->count} << ((kLog2ElementSizes >> (record->type * 4)) & 0xF);
  // A branch rather than a select: most records hold one small value, and a predicted branch
  // lets the next step's load start before this step's arithmetic is done.
  if (__builtin_expect(bytes <= kInlineBytes, 1)) return kRecordHeadSize;
  return kRecordHeadSize + ((bytes + kAlignment - 1) & ~(kAlignment - 1));
}

// Offset of the record at `index`, or 0 if there is none.
size_t OffsetOfIndex(const camera_metadata_t* block, size_t index) {
  if (block == nullptr || index >= block->entry_count) return 0;
  auto* mutable_block = const_cast<camera_metadata_t*>(block);
  size_t offset = kHeaderSize;
  for (size_t i = 0; i < index; ++i) offset += WalkStride(RecordAt(mutable_block, offset));
  return offset;
}

// Offset and index of the first record with `tag`; offset 0 if there is none.
size_t OffsetOfTag(const camera_metadata_t* block, uint32_t tag, size_t* index) {
  if (block == nullptr) return 0;
  auto* mutable_block = const_cast<camera_metadata_t*>(block);
  size_t offset = kHeaderSize;
  for (size_t i = 0; i < block->entry_count; ++i) {
    const Record* record = RecordAt(mutable_block, offset);
    if (record->tag == tag) {
      *index = i;
      return offset;
    }
    offset += WalkStride(record);
  }
  return 0;
}

void Fill(camera_metadata_t* block, size_t offset, size_t index, camera_metadata_entry_t* entry) {
  Record* record = RecordAt(block, offset);
  entry->index = index;
  entry->tag = record->tag;
  entry->type = record->type;
  entry->count = record->count;
  entry->data.u8 = Values(record);
}

void FillRo(const camera_metadata_t* block, size_t offset, size_t index,
            camera_metadata_ro_entry_t* entry) {
  camera_metadata_entry_t mutable_entry;
  Fill(const_cast<camera_metadata_t*>(block), offset, index, &mutable_entry);
  entry->index = mutable_entry.index;
  entry->tag = mutable_entry.tag;
  entry->type = mutable_entry.type;
  entry->count = mutable_entry.count;
  entry->data.u8 = mutable_entry.data.u8;
}

// Writes `count` values at `record`, whose head already holds tag and type. Safe when `data`
// is the record's own values. Padding is zeroed so that equal contents are equal bytes.
void WriteValues(Record* record, const void* data, size_t count) {
  const size_t bytes = count * kTypeSize[record->type];
  record->count = static_cast<uint32_t>(count);
  if (bytes <= kInlineBytes) {
    uint8_t value[kInlineBytes] = {};
    if (bytes > 0) std::memcpy(value, data, bytes);
    std::memcpy(record->value, value, sizeof(value));
    return;
  }
  std::memset(record->value, 0, sizeof(record->value));
  uint8_t* values = reinterpret_cast<uint8_t*>(record) + kRecordHeadSize;
  std::memmove(values, data, bytes);
  std::memset(values + bytes, 0, DataSize(record->type, count) - bytes);
}

bool Overlaps(const camera_metadata_t* block, const void* data) {
  const auto address = reinterpret_cast<uintptr_t>(data);
  const auto start = reinterpret_cast<uintptr_t>(block);
  return address >= start && address - start < block->size;
}

camera_metadata_t* AllocateBytes(size_t size) {
  if (size < kHeaderSize || size > kMaxBlockSize) return nullptr;
  void* memory = std::malloc(size);
  if (memory == nullptr) return nullptr;
  auto* block = new (memory) camera_metadata;
  block->size = static_cast<uint32_t>(size);
  block->used = static_cast<uint32_t>(kHeaderSize);
  block->entry_count = 0;
  block->version = kVersion;
  return block;
}

}  // namespace

camera_metadata_t* CopyWithCapacity(const camera_metadata_t* src, size_t capacity) {
  if (src != nullptr && capacity < src->used) return nullptr;
  camera_metadata_t* copy = AllocateBytes(capacity);
  if (copy == nullptr || src == nullptr) return copy;
  std::memcpy(copy, src, src->used);
  copy->size = static_cast<uint32_t>(capacity);
  return copy;
}

size_t GrowthCapacity(size_t current_size, size_t needed) {
  // A new container starts with room for a typical handful of entries.
  constexpr size_t kMinCapacity = 256;
  size_t grown = current_size < kMinCapacity ? kMinCapacity : current_size + current_size / 2;
  if (grown > kMaxBlockSize) grown = kMaxBlockSize;
  return needed > grown ? needed : grown;
}

}  // namespace zelk::metadata

using zelk::metadata::DataSize;
using zelk::metadata::kHeaderSize;
using zelk::metadata::kMaxBlockSize;
using zelk::metadata::kRecordHeadSize;
using zelk::metadata::Record;
using zelk::metadata::RecordAt;

extern "C" {

const size_t camera_metadata_type_size[NUM_TYPES] = {
    sizeof(uint8_t), sizeof(int32_t), sizeof(float),
    sizeof(int64_t), sizeof(double),  sizeof(camera_metadata_rational_t)};

const char* const camera_metadata_type_names[NUM_TYPES] = {"byte",  "int32",  "float",
                                                           "int64", "double", "rational"};

size_t calculate_camera_metadata_entry_data_size(uint8_t type, size_t data_count) {
  if (type >= NUM_TYPES) return SIZE_MAX;
  const size_t size = DataSize(type, data_count);
  return size > kMaxBlockSize ? SIZE_MAX : size;
}

size_t calculate_camera_metadata_size(size_t entry_count, size_t data_size) {
  const size_t room = kMaxBlockSize - kHeaderSize;
  if (entry_count > room / kRecordHeadSize) return SIZE_MAX;
  const size_t heads = entry_count * kRecordHeadSize;
  if (data_size > room - heads) return SIZE_MAX;
  return kHeaderSize + heads + data_size;
}

camera_metadata_t* allocate_camera_metadata(size_t entry_capacity, size_t data_capacity) {
  const size_t size = calculate_camera_metadata_size(entry_capacity, data_capacity);
  return size == SIZE_MAX ? nullptr : zelk::metadata::AllocateBytes(size);
}

void free_camera_metadata(camera_metadata_t* metadata) { std::free(metadata); }

camera_metadata_t* clone_camera_metadata(const camera_metadata_t* src) {
  if (src == nullptr) return nullptr;
  return zelk::metadata::CopyWithCapacity(src, src->used);
}

size_t get_camera_metadata_size(const camera_metadata_t* metadata) {
  return metadata == nullptr ? 0 : metadata->size;
}

size_t get_camera_metadata_compact_size(const camera_metadata_t* metadata) {
  return metadata == nullptr ? 0 : metadata->used;
}

size_t get_camera_metadata_entry_count(const camera_metadata_t* metadata) {
  return metadata == nullptr ? 0 : metadata->entry_count;
}

int add_camera_metadata_entry(camera_metadata_t* dst, uint32_t tag, const void* data,
                              size_t data_count) {
  const int type = get_camera_metadata_tag_type(tag);
  if (dst == nullptr || type < 0 || (data == nullptr && data_count > 0)) return -EINVAL;
  const size_t data_size = DataSize(static_cast<uint8_t>(type), data_count);
  if (data_size > kMaxBlockSize) return -EINVAL;
  const size_t stride = kRecordHeadSize + data_size;
  if (stride > dst->size - dst->used) return -ENOSPC;
  Record* record = RecordAt(dst, dst->used);
  record->tag = tag;
  record->type = static_cast<uint8_t>(type);
  std::memset(record->reserved, 0, sizeof(record->reserved));
  zelk::metadata::WriteValues(record, data, data_count);
  dst->used += static_cast<uint32_t>(stride);
  ++dst->entry_count;
  return 0;
}

int find_camera_metadata_entry(camera_metadata_t* src, uint32_t tag,
                               camera_metadata_entry_t* entry) {
  if (src == nullptr) return -EINVAL;
  size_t index = 0;
  const size_t offset = zelk::metadata::OffsetOfTag(src, tag, &index);
  if (offset == 0) return -ENOENT;
  if (entry != nullptr) zelk::metadata::Fill(src, offset, index, entry);
  return 0;
}

int find_camera_metadata_ro_entry(const camera_metadata_t* src, uint32_t tag,
                                  camera_metadata_ro_entry_t* entry) {
  if (src == nullptr) return -EINVAL;
  size_t index = 0;
  const size_t offset = zelk::metadata::OffsetOfTag(src, tag, &index);
  if (offset == 0) return -ENOENT;
  if (entry != nullptr) zelk::metadata::FillRo(src, offset, index, entry);
  return 0;
}

int get_camera_metadata_entry(camera_metadata_t* src, size_t index,
                              camera_metadata_entry_t* entry) {
  if (src == nullptr || entry == nullptr) return -EINVAL;
  const size_t offset = zelk::metadata::OffsetOfIndex(src, index);
  if (offset == 0) return -ENOENT;
  zelk::metadata::Fill(src, offset, index, entry);
  return 0;
}

int get_camera_metadata_ro_entry(const camera_metadata_t* src, size_t index,
                                 camera_metadata_ro_entry_t* entry) {
  if (src == nullptr || entry == nullptr) return -EINVAL;
  const size_t offset = zelk::metadata::OffsetOfIndex(src, index);
  if (offset == 0) return -ENOENT;
  zelk::metadata::FillRo(src, offset, index, entry);
  return 0;
}

int update_camera_metadata_entry(camera_metadata_t* dst, size_t index, const void* data,
                                 size_t data_count, camera_metadata_entry_t* updated_entry) {
  if (dst == nullptr || (data == nullptr && data_count > 0)) return -EINVAL;
  const size_t offset = zelk::metadata::OffsetOfIndex(dst, index);
  if (offset == 0) return -ENOENT;
  Record* record = RecordAt(dst, offset);
  const size_t new_stride = kRecordHeadSize + DataSize(record->type, data_count);
  if (new_stride > kMaxBlockSize) return -EINVAL;
  const size_t old_stride = zelk::metadata::Stride(record);
  if (new_stride != old_stride) {
    // Moving the later records would shift values that `data` may point to.
    if (data_count > 0 && zelk::metadata::Overlaps(dst, data)) return -EINVAL;
    if (new_stride > old_stride && new_stride - old_stride > dst->size - dst->used) {
      return -ENOSPC;
    }
    const size_t tail = dst->used - offset - old_stride;
    uint8_t* start = zelk::metadata::Base(dst) + offset;
    std::memmove(start + new_stride, start + old_stride, tail);
    dst->used = static_cast<uint32_t>(dst->used - old_stride + new_stride);
  }
  zelk::metadata::WriteValues(record, data, data_count);
  if (updated_entry != nullptr) zelk::metadata::Fill(dst, offset, index, updated_entry);
  return 0;
}

int delete_camera_metadata_entry(camera_metadata_t* dst, size_t index) {
  if (dst == nullptr) return -EINVAL;
  const size_t offset = zelk::metadata::OffsetOfIndex(dst, index);
  if (offset == 0) return -ENOENT;
  const size_t stride = zelk::metadata::Stride(RecordAt(dst, offset));
  uint8_t* start = zelk::metadata::Base(dst) + offset;
  std::memmove(start, start + stride, dst->used - offset - stride);
  dst->used = static_cast<uint32_t>(dst->used - stride);
  --dst->entry_count;
  return 0;
}

int append_camera_metadata(camera_metadata_t* dst, const camera_metadata_t* src) {
  if (dst == nullptr || src == nullptr) return -EINVAL;
  // Read before writing: `src` may be `dst`.
  const size_t records = src->used - kHeaderSize;
  const uint32_t count = src->entry_count;
  if (records > dst->size - dst->used) return -ENOSPC;
  std::memcpy(zelk::metadata::Base(dst) + dst->used, zelk::metadata::Base(src) + kHeaderSize,
              records);
  dst->used = static_cast<uint32_t>(dst->used + records);
  dst->entry_count += count;
  return 0;
}

}  // extern "C"
