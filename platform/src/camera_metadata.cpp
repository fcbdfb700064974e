// The metadata block: a header, a table of fixed-size entries in insertion order, then the data
// area with the values too large for an entry (see the public header).

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <system/camera_metadata.h>

#include "camera_metadata_internal.h"

struct camera_metadata {
  uint32_t size;            // bytes allocated, header included
  uint32_t entry_count;     // entries in use, a prefix of the table
  uint32_t entry_capacity;  // entry slots; the data area starts right after them
  uint32_t data_used;       // bytes in use, a prefix of the data area
  uint32_t flags;           // kFlagSorted
  uint32_t reserved;        // zero
};

namespace zelk::metadata {
namespace {

constexpr size_t kAlignment = 8;
// The entries are in ascending tag order, so a lookup can bisect. Kept up to date by every
// change: the usual builders (results filled tag by tag, copies of them) keep it set.
constexpr uint32_t kFlagSorted = 1;

struct Entry {
  uint32_t tag;  // first, so that a lookup reads one word per entry
  uint32_t count;
  uint8_t type;
  uint8_t reserved[3];
  // The values when they fit in kInlineBytes, else their offset in the data area (uint32_t).
  uint8_t payload[kInlineBytes];
};

static_assert(sizeof(camera_metadata) == kHeaderSize);
static_assert(sizeof(Entry) == kEntrySize);
static_assert(kHeaderSize % kAlignment == 0 && kEntrySize % kAlignment == 0);
static_assert(kMaxBlockSize % kAlignment == 0 && kMaxBlockSize <= UINT32_MAX);

// Values in the data area start 8-aligned: malloc gives 8-aligned blocks, the header and the
// entry table are multiples of 8, and each value is padded to 8. Inline values are 4-aligned,
// which is all that types of at most 4 bytes need.
constexpr size_t kTypeSize[NUM_TYPES] = {sizeof(uint8_t), sizeof(int32_t),
                                         sizeof(float),   sizeof(int64_t),
                                         sizeof(double),  sizeof(camera_metadata_rational_t)};

// Data-area bytes of an entry; kMaxBlockSize + 1 when that is too large for any block.
// Avoids a division: a count above kMaxBlockSize is too large for any element size, and below
// it the product with an element size of at most 8 fits 64 bits.
size_t DataSize(uint8_t type, size_t count) {
  if (count > kMaxBlockSize) return kMaxBlockSize + 1;
  const uint64_t bytes = uint64_t{count} * kTypeSize[type];
  if (bytes > kMaxBlockSize) return kMaxBlockSize + 1;
  if (bytes <= kInlineBytes) return 0;
  return static_cast<size_t>((bytes + kAlignment - 1) & ~uint64_t{kAlignment - 1});
}

// The same for an entry already in a block: its size was checked when it was written.
size_t StoredDataSize(const Entry& entry) { return DataSize(entry.type, entry.count); }

uint8_t* Base(camera_metadata_t* block) { return reinterpret_cast<uint8_t*>(block); }

Entry* Entries(camera_metadata_t* block) {
  return reinterpret_cast<Entry*>(Base(block) + kHeaderSize);
}
const Entry* Entries(const camera_metadata_t* block) {
  return reinterpret_cast<const Entry*>(reinterpret_cast<const uint8_t*>(block) + kHeaderSize);
}

size_t DataStart(const camera_metadata_t* block) {
  return kHeaderSize + size_t{block->entry_capacity} * kEntrySize;
}

uint8_t* DataArea(camera_metadata_t* block) { return Base(block) + DataStart(block); }

size_t CompactSize(const camera_metadata_t* block) {
  return kHeaderSize + size_t{block->entry_count} * kEntrySize + block->data_used;
}

uint32_t OffsetOf(const Entry& entry) {
  uint32_t offset = 0;
  std::memcpy(&offset, entry.payload, sizeof(offset));
  return offset;
}

void SetOffset(Entry* entry, size_t offset) {
  const auto value = static_cast<uint32_t>(offset);
  std::memcpy(entry->payload, &value, sizeof(value));
}

// Shifts the data offsets of entries [first, last) by `delta` bytes (modulo 2^32, so a
// negative delta is its two's complement).
void ShiftOffsets(Entry* entries, size_t first, size_t last, uint32_t delta) {
  for (size_t i = first; i < last; ++i) {
    if (StoredDataSize(entries[i]) != 0) SetOffset(&entries[i], OffsetOf(entries[i]) + delta);
  }
}

uint8_t* Values(camera_metadata_t* block, Entry* entry) {
  if (entry->count == 0) return nullptr;
  if (StoredDataSize(*entry) == 0) return entry->payload;
  return DataArea(block) + OffsetOf(*entry);
}

bool IsSorted(const camera_metadata_t* block) { return (block->flags & kFlagSorted) != 0; }

// Index of the first entry with `tag`, or the entry count if there is none.
size_t IndexOfTag(const camera_metadata_t* block, uint32_t tag) {
  const Entry* entries = Entries(block);
  const size_t count = block->entry_count;
  if (IsSorted(block)) {
    const Entry* first =
        std::lower_bound(entries, entries + count, tag,
                         [](const Entry& entry, uint32_t wanted) { return entry.tag < wanted; });
    const auto index = static_cast<size_t>(first - entries);
    return index < count && first->tag == tag ? index : count;
  }
  size_t i = 0;
  // Four independent compares and one branch per step; the tail loop then finds which one
  // matched, or checks the last few entries.
  for (; i + 4 <= count; i += 4) {
    const unsigned hits = static_cast<unsigned>(entries[i].tag == tag) |
                          static_cast<unsigned>(entries[i + 1].tag == tag) |
                          static_cast<unsigned>(entries[i + 2].tag == tag) |
                          static_cast<unsigned>(entries[i + 3].tag == tag);
    if (hits != 0) break;
  }
  for (; i < count; ++i) {
    if (entries[i].tag == tag) return i;
  }
  return count;
}

// Whether `block` stays in tag order when entries starting with `first_tag` follow its own.
bool StaysSorted(const camera_metadata_t* block, uint32_t first_tag) {
  return block->entry_count == 0 || Entries(block)[block->entry_count - 1].tag <= first_tag;
}

void Fill(camera_metadata_t* block, size_t index, camera_metadata_entry_t* out) {
  Entry* entry = &Entries(block)[index];
  out->index = index;
  out->tag = entry->tag;
  out->type = entry->type;
  out->count = entry->count;
  out->data.u8 = Values(block, entry);
}

void FillRo(const camera_metadata_t* block, size_t index, camera_metadata_ro_entry_t* out) {
  camera_metadata_entry_t mutable_entry;
  Fill(const_cast<camera_metadata_t*>(block), index, &mutable_entry);
  out->index = mutable_entry.index;
  out->tag = mutable_entry.tag;
  out->type = mutable_entry.type;
  out->count = mutable_entry.count;
  out->data.u8 = mutable_entry.data.u8;
}

bool Overlaps(const camera_metadata_t* block, const void* data) {
  const auto address = reinterpret_cast<uintptr_t>(data);
  const auto start = reinterpret_cast<uintptr_t>(block);
  return address >= start && address - start < block->size;
}

void ZeroSpareEntries(camera_metadata_t* block) {
  Entry* entries = Entries(block);
  const size_t spare = block->entry_capacity - block->entry_count;
  std::memset(entries + block->entry_count, 0, spare * kEntrySize);
}

// Makes room for `entries` more entries and `data_bytes` more data bytes. When one region is
// short but the block has enough free bytes in all, the data area moves to split what is left
// evenly, so a run of adds moves it O(log n) times; `*moved` receives how far it went. False,
// with the block unchanged, when the free bytes do not suffice. Both sizes are at most
// kMaxBlockSize, so nothing below overflows on 32 bits.
bool MakeRoom(camera_metadata_t* block, size_t entries, size_t data_bytes, ptrdiff_t* moved) {
  *moved = 0;
  const size_t spare_entries = block->entry_capacity - block->entry_count;
  const size_t data_start = DataStart(block);
  const size_t spare_data = block->size - data_start - block->data_used;
  if (entries <= spare_entries && data_bytes <= spare_data) return true;
  const size_t free_bytes = spare_entries * kEntrySize + spare_data;
  if (entries > free_bytes / kEntrySize) return false;
  const size_t left = free_bytes - entries * kEntrySize;
  if (data_bytes > left) return false;
  const size_t capacity = block->entry_count + entries + (left - data_bytes) / 2 / kEntrySize;
  const size_t new_start = kHeaderSize + capacity * kEntrySize;
  std::memmove(Base(block) + new_start, Base(block) + data_start, block->data_used);
  block->entry_capacity = static_cast<uint32_t>(capacity);
  ZeroSpareEntries(block);
  *moved = static_cast<ptrdiff_t>(new_start) - static_cast<ptrdiff_t>(data_start);
  return true;
}

// Offset in the data area where entry `index` keeps, or would keep, its values: the data area
// holds them in entry order.
size_t DataOffsetOfIndex(const camera_metadata_t* block, size_t index) {
  const Entry* entries = Entries(block);
  for (size_t i = index; i < block->entry_count; ++i) {
    if (StoredDataSize(entries[i]) != 0) return OffsetOf(entries[i]);
  }
  return block->data_used;
}

// Writes `count` values into entry `index`, whose tag and type are set and whose data-area
// share already has the new size at `offset`. Safe when `data` is the entry's own values.
// Padding is zeroed so that equal contents are equal bytes.
void WriteValues(camera_metadata_t* block, size_t index, size_t offset, const void* data,
                 size_t count) {
  Entry* entry = &Entries(block)[index];
  const size_t bytes = count * kTypeSize[entry->type];
  const size_t data_size = DataSize(entry->type, count);
  entry->count = static_cast<uint32_t>(count);
  if (data_size == 0) {
    uint8_t value[kInlineBytes] = {};
    if (count > 0) std::memcpy(value, data, bytes);
    std::memcpy(entry->payload, value, sizeof(value));
    return;
  }
  SetOffset(entry, offset);
  uint8_t* values = DataArea(block) + offset;
  // Values in the data area mean a count above 0, so `data` is not null here.
  std::memmove(values, data, bytes);  // NOLINT(clang-analyzer-core.NonNullParamChecker)
  std::memset(values + bytes, 0, data_size - bytes);
}

// Changes entry `index`'s data-area share from `old_size` to `new_size` bytes, moving the values
// of later entries; the room is already made. Returns the entry's data offset.
size_t ResizeData(camera_metadata_t* block, size_t index, size_t old_size, size_t new_size) {
  const size_t offset = DataOffsetOfIndex(block, index);
  if (old_size == new_size) return offset;
  uint8_t* data = DataArea(block);
  const size_t tail = block->data_used - offset - old_size;
  std::memmove(data + offset + new_size, data + offset + old_size, tail);
  block->data_used = static_cast<uint32_t>(block->data_used - old_size + new_size);
  const auto delta = static_cast<uint32_t>(new_size - old_size);
  ShiftOffsets(Entries(block), index + 1, block->entry_count, delta);
  return offset;
}

camera_metadata_t* AllocateBytes(size_t size, size_t entry_capacity) {
  if (size < kHeaderSize || size > kMaxBlockSize) return nullptr;
  void* memory = std::malloc(size);
  if (memory == nullptr) return nullptr;
  auto* block = new (memory) camera_metadata;
  block->size = static_cast<uint32_t>(size);
  block->entry_count = 0;
  block->entry_capacity = static_cast<uint32_t>(entry_capacity);
  block->data_used = 0;
  block->flags = kFlagSorted;
  block->reserved = 0;
  return block;
}

}  // namespace

camera_metadata_t* CopyWithCapacity(const camera_metadata_t* src, size_t capacity) {
  if (src == nullptr) {
    if (capacity < kHeaderSize) return nullptr;
    camera_metadata_t* block = AllocateBytes(capacity, (capacity - kHeaderSize) / 2 / kEntrySize);
    if (block != nullptr) ZeroSpareEntries(block);
    return block;
  }
  const size_t compact = CompactSize(src);
  if (capacity < compact) return nullptr;
  const size_t capacity_entries = src->entry_count + (capacity - compact) / 2 / kEntrySize;
  camera_metadata_t* copy = AllocateBytes(capacity, capacity_entries);
  if (copy == nullptr) return nullptr;
  const size_t table_bytes = kHeaderSize + size_t{src->entry_count} * kEntrySize;
  const bool one_run =
      src->entry_capacity == src->entry_count && capacity_entries == src->entry_count;
  // Without spare entry slots on either side the used bytes are one run.
  std::memcpy(copy, src, one_run ? compact : table_bytes);
  copy->size = static_cast<uint32_t>(capacity);
  copy->entry_capacity = static_cast<uint32_t>(capacity_entries);
  if (!one_run) {
    std::memcpy(DataArea(copy), reinterpret_cast<const uint8_t*>(src) + DataStart(src),
                src->data_used);
  }
  ZeroSpareEntries(copy);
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

namespace md = zelk::metadata;

extern "C" {

const size_t camera_metadata_type_size[NUM_TYPES] = {
    sizeof(uint8_t), sizeof(int32_t), sizeof(float),
    sizeof(int64_t), sizeof(double),  sizeof(camera_metadata_rational_t)};

const char* const camera_metadata_type_names[NUM_TYPES] = {"byte",  "int32",  "float",
                                                           "int64", "double", "rational"};

size_t calculate_camera_metadata_entry_data_size(uint8_t type, size_t data_count) {
  if (type >= NUM_TYPES) return SIZE_MAX;
  const size_t size = md::DataSize(type, data_count);
  return size > md::kMaxBlockSize ? SIZE_MAX : size;
}

size_t calculate_camera_metadata_size(size_t entry_count, size_t data_size) {
  const size_t room = md::kMaxBlockSize - md::kHeaderSize;
  if (entry_count > room / md::kEntrySize) return SIZE_MAX;
  const size_t table = entry_count * md::kEntrySize;
  if (data_size > room - table) return SIZE_MAX;
  return md::kHeaderSize + table + data_size;
}

camera_metadata_t* allocate_camera_metadata(size_t entry_capacity, size_t data_capacity) {
  const size_t size = calculate_camera_metadata_size(entry_capacity, data_capacity);
  if (size == SIZE_MAX) return nullptr;
  camera_metadata_t* block = md::AllocateBytes(size, entry_capacity);
  // Unused slots stay zero, so that the used bytes depend only on the contents.
  if (block != nullptr) md::ZeroSpareEntries(block);
  return block;
}

void free_camera_metadata(camera_metadata_t* metadata) { std::free(metadata); }

camera_metadata_t* clone_camera_metadata(const camera_metadata_t* src) {
  if (src == nullptr) return nullptr;
  return md::CopyWithCapacity(src, md::CompactSize(src));
}

size_t get_camera_metadata_size(const camera_metadata_t* metadata) {
  return metadata == nullptr ? 0 : metadata->size;
}

size_t get_camera_metadata_compact_size(const camera_metadata_t* metadata) {
  return metadata == nullptr ? 0 : md::CompactSize(metadata);
}

size_t get_camera_metadata_entry_count(const camera_metadata_t* metadata) {
  return metadata == nullptr ? 0 : metadata->entry_count;
}

int add_camera_metadata_entry(camera_metadata_t* dst, uint32_t tag, const void* data,
                              size_t data_count) {
  const int type = get_camera_metadata_tag_type(tag);
  if (dst == nullptr || type < 0 || (data == nullptr && data_count > 0)) return -EINVAL;
  const size_t data_size = md::DataSize(static_cast<uint8_t>(type), data_count);
  if (data_size > md::kMaxBlockSize) return -EINVAL;
  // Values taken from this block's data area move with it.
  const size_t old_start = md::DataStart(dst);
  const bool from_data_area =
      data_count > 0 && md::Overlaps(dst, data) &&
      static_cast<size_t>(static_cast<const uint8_t*>(data) - md::Base(dst)) >= old_start;
  ptrdiff_t moved = 0;
  if (!md::MakeRoom(dst, 1, data_size, &moved)) return -ENOSPC;
  if (from_data_area) data = static_cast<const uint8_t*>(data) + moved;
  if (!md::StaysSorted(dst, tag)) dst->flags &= ~md::kFlagSorted;
  const size_t index = dst->entry_count;
  md::Entry* entry = &md::Entries(dst)[index];
  entry->tag = tag;
  entry->type = static_cast<uint8_t>(type);
  std::memset(entry->reserved, 0, sizeof(entry->reserved));
  const size_t offset = dst->data_used;
  md::WriteValues(dst, index, offset, data, data_count);
  dst->data_used = static_cast<uint32_t>(offset + data_size);
  ++dst->entry_count;
  return 0;
}

int find_camera_metadata_entry(camera_metadata_t* src, uint32_t tag,
                               camera_metadata_entry_t* entry) {
  if (src == nullptr) return -EINVAL;
  const size_t index = md::IndexOfTag(src, tag);
  if (index == src->entry_count) return -ENOENT;
  if (entry != nullptr) md::Fill(src, index, entry);
  return 0;
}

int find_camera_metadata_ro_entry(const camera_metadata_t* src, uint32_t tag,
                                  camera_metadata_ro_entry_t* entry) {
  if (src == nullptr) return -EINVAL;
  const size_t index = md::IndexOfTag(src, tag);
  if (index == src->entry_count) return -ENOENT;
  if (entry != nullptr) md::FillRo(src, index, entry);
  return 0;
}

int get_camera_metadata_entry(camera_metadata_t* src, size_t index,
                              camera_metadata_entry_t* entry) {
  if (src == nullptr || entry == nullptr) return -EINVAL;
  if (index >= src->entry_count) return -ENOENT;
  md::Fill(src, index, entry);
  return 0;
}

int get_camera_metadata_ro_entry(const camera_metadata_t* src, size_t index,
                                 camera_metadata_ro_entry_t* entry) {
  if (src == nullptr || entry == nullptr) return -EINVAL;
  if (index >= src->entry_count) return -ENOENT;
  md::FillRo(src, index, entry);
  return 0;
}

int update_camera_metadata_entry(camera_metadata_t* dst, size_t index, const void* data,
                                 size_t data_count, camera_metadata_entry_t* updated_entry) {
  if (dst == nullptr || (data == nullptr && data_count > 0)) return -EINVAL;
  if (index >= dst->entry_count) return -ENOENT;
  const md::Entry& entry = md::Entries(dst)[index];
  const size_t new_size = md::DataSize(entry.type, data_count);
  if (new_size > md::kMaxBlockSize) return -EINVAL;
  const size_t old_size = md::StoredDataSize(entry);
  if (new_size != old_size) {
    // Moving the later values would shift values that `data` may point to.
    if (data_count > 0 && md::Overlaps(dst, data)) return -EINVAL;
    ptrdiff_t moved = 0;
    if (new_size > old_size && !md::MakeRoom(dst, 0, new_size - old_size, &moved)) {
      return -ENOSPC;
    }
  }
  const size_t offset = md::ResizeData(dst, index, old_size, new_size);
  md::WriteValues(dst, index, offset, data, data_count);
  if (updated_entry != nullptr) md::Fill(dst, index, updated_entry);
  return 0;
}

int delete_camera_metadata_entry(camera_metadata_t* dst, size_t index) {
  if (dst == nullptr) return -EINVAL;
  if (index >= dst->entry_count) return -ENOENT;
  md::Entry* entries = md::Entries(dst);
  md::ResizeData(dst, index, md::StoredDataSize(entries[index]), 0);
  const size_t later = dst->entry_count - index - 1;
  std::memmove(entries + index, entries + index + 1, later * md::kEntrySize);
  --dst->entry_count;
  std::memset(entries + dst->entry_count, 0, md::kEntrySize);
  return 0;
}

int append_camera_metadata(camera_metadata_t* dst, const camera_metadata_t* src) {
  if (dst == nullptr || src == nullptr) return -EINVAL;
  // Read before writing: `src` may be `dst`.
  const size_t count = src->entry_count;
  const size_t data_bytes = src->data_used;
  const size_t first = dst->entry_count;
  const size_t data_offset = dst->data_used;
  const bool sorted = md::IsSorted(dst) && md::IsSorted(src) &&
                      (count == 0 || md::StaysSorted(dst, md::Entries(src)[0].tag));
  ptrdiff_t moved = 0;
  if (!md::MakeRoom(dst, count, data_bytes, &moved)) return -ENOSPC;
  // After MakeRoom, so that a self-append reads the values where they now are. The source
  // ranges and the destination ones do not overlap, even then.
  const auto* from = reinterpret_cast<const uint8_t*>(src);
  md::Entry* entries = md::Entries(dst);
  std::memcpy(entries + first, md::Entries(src), count * md::kEntrySize);
  std::memcpy(md::DataArea(dst) + data_offset, from + md::DataStart(src), data_bytes);
  if (data_offset != 0) {
    md::ShiftOffsets(entries, first, first + count, static_cast<uint32_t>(data_offset));
  }
  dst->entry_count = static_cast<uint32_t>(first + count);
  dst->data_used = static_cast<uint32_t>(data_offset + data_bytes);
  if (!sorted) dst->flags &= ~md::kFlagSorted;
  return 0;
}

}  // extern "C"
