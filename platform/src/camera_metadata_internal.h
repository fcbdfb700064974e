// Block internals shared by the C functions and CameraMetadata; not installed.
#pragma once

#include <cstddef>
#include <cstdint>

#include <system/camera_metadata.h>

namespace zelk::metadata {

// Fixed part of the block and of each entry.
inline constexpr size_t kHeaderSize = 24;
inline constexpr size_t kEntrySize = 16;
// Values of up to this many bytes live in the entry itself.
inline constexpr size_t kInlineBytes = 4;
// Far above any real metadata (a large shading map is tens of KiB). Refuses absurd counts
// before malloc is asked, and keeps offsets in uint32_t and sums of two sizes below
// PTRDIFF_MAX on 32-bit targets.
inline constexpr size_t kMaxBlockSize = size_t{1} << 28;

// A new block of `capacity` bytes holding a copy of `src`'s entries and values (`src` may be
// null: the block is then empty). The free bytes are split between the entry table and the
// data area. Null if `capacity` is below `src`'s compact size, above kMaxBlockSize, or malloc
// fails.
camera_metadata_t* CopyWithCapacity(const camera_metadata_t* src, size_t capacity);

// Capacity to ask for when a block must hold `needed` bytes: grows geometrically so that
// repeated updates cost amortised O(1) copies.
size_t GrowthCapacity(size_t current_size, size_t needed);

}  // namespace zelk::metadata
