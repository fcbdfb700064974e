// Camera metadata block: a set of (tag, typed array) entries kept in one malloc'd buffer.
//
// The block is a 24-byte header, a table of 16-byte entries (tag, count, type, and the value
// itself when it fits in 4 bytes, else its offset in the data area), then the data area, which
// holds the larger values in entry order, each padded to 8 bytes. Entries in use are a prefix of
// the table and values in use a prefix of the data area, so a lookup runs over a compact table
// of tags, a copy is one malloc and a memcpy of each prefix, and appending a block is a memcpy
// of each plus a fix-up of the appended offsets. Either region takes the other's free bytes when
// it runs out, so what fits depends only on the total size. A block is at most 256 MiB. Entries
// keep insertion order; several entries may share a tag, and lookups by tag return the first.
// The header records whether the entries are in ascending tag order (as a result filled tag by
// tag is); lookups in such a block bisect.
//
// Functions returning int give 0 on success or a negative errno value: -EINVAL for bad input
// (status_t's BAD_VALUE), -ENOENT when nothing matches (NAME_NOT_FOUND), -ENOSPC when the
// block has no room left; the caller then copies into a larger block. A failing call leaves
// the block unchanged.
#ifndef SYSTEM_CAMERA_METADATA_H
#define SYSTEM_CAMERA_METADATA_H

#include <stddef.h>
#include <stdint.h>

#include <system/camera_metadata_tags.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct camera_metadata camera_metadata_t;

enum {
  TYPE_BYTE = 0,
  TYPE_INT32 = 1,
  TYPE_FLOAT = 2,
  TYPE_INT64 = 3,
  TYPE_DOUBLE = 4,
  TYPE_RATIONAL = 5,
  NUM_TYPES
};

typedef struct camera_metadata_rational {
  int32_t numerator;
  int32_t denominator;
} camera_metadata_rational_t;

// Bytes per value of each entry type.
extern const size_t camera_metadata_type_size[NUM_TYPES];
// Lower-case names of the entry types ("byte", "int32", ...).
extern const char* const camera_metadata_type_names[NUM_TYPES];

// A view of one entry. The data pointers stay valid until the block is changed or freed; an
// entry holding no value (count 0) has null data.
typedef struct camera_metadata_entry {
  size_t index;
  uint32_t tag;
  uint8_t type;
  size_t count;
  union {
    uint8_t* u8;
    int32_t* i32;
    float* f;
    int64_t* i64;
    double* d;
    camera_metadata_rational_t* r;
  } data;
} camera_metadata_entry_t;

typedef struct camera_metadata_ro_entry {
  size_t index;
  uint32_t tag;
  uint8_t type;
  size_t count;
  union {
    const uint8_t* u8;
    const int32_t* i32;
    const float* f;
    const int64_t* i64;
    const double* d;
    const camera_metadata_rational_t* r;
  } data;
} camera_metadata_ro_entry_t;

// Tag table. Unknown tags give -1 / NULL.
int get_camera_metadata_tag_type(uint32_t tag);
const char* get_camera_metadata_tag_name(uint32_t tag);
const char* get_camera_metadata_section_name(uint32_t tag);

// Bytes that an entry of `data_count` values of `type` adds to a block beyond its fixed
// entry: 0 when the values fit in the entry, else their size rounded up to 8. SIZE_MAX
// for an invalid type or a size no block can hold.
size_t calculate_camera_metadata_entry_data_size(uint8_t type, size_t data_count);
// Buffer size that holds `entry_count` entries whose data sizes (above) add up to
// `data_size`. SIZE_MAX if no block can be that large.
size_t calculate_camera_metadata_size(size_t entry_count, size_t data_size);

// Returns NULL when the size is out of range or malloc fails.
camera_metadata_t* allocate_camera_metadata(size_t entry_capacity, size_t data_capacity);
void free_camera_metadata(camera_metadata_t* metadata);
// A copy trimmed to the used bytes. NULL for a NULL source or when malloc fails.
camera_metadata_t* clone_camera_metadata(const camera_metadata_t* src);

// Allocated bytes, and the bytes in use (what a clone allocates). 0 for NULL.
size_t get_camera_metadata_size(const camera_metadata_t* metadata);
size_t get_camera_metadata_compact_size(const camera_metadata_t* metadata);
size_t get_camera_metadata_entry_count(const camera_metadata_t* metadata);

// Adds an entry at the end. `data` may be NULL only when `data_count` is 0. The tag must be
// known and its type is the tag's.
int add_camera_metadata_entry(camera_metadata_t* dst, uint32_t tag, const void* data,
                              size_t data_count);

// First entry with `tag`, or -ENOENT.
int find_camera_metadata_entry(camera_metadata_t* src, uint32_t tag,
                               camera_metadata_entry_t* entry);
int find_camera_metadata_ro_entry(const camera_metadata_t* src, uint32_t tag,
                                  camera_metadata_ro_entry_t* entry);

// Entry by position (0 .. entry count - 1), or -ENOENT.
int get_camera_metadata_entry(camera_metadata_t* src, size_t index, camera_metadata_entry_t* entry);
int get_camera_metadata_ro_entry(const camera_metadata_t* src, size_t index,
                                 camera_metadata_ro_entry_t* entry);

// Replaces the values of the entry at `index`, keeping its tag, type and position. Later
// entries' values move when the size changes. `data` may point into the block only when the data
// size stays the same. `updated_entry` (optional) receives the new view.
int update_camera_metadata_entry(camera_metadata_t* dst, size_t index, const void* data,
                                 size_t data_count, camera_metadata_entry_t* updated_entry);

int delete_camera_metadata_entry(camera_metadata_t* dst, size_t index);

// Appends all entries of `src`, in order, after those of `dst`. `src` may be `dst`.
int append_camera_metadata(camera_metadata_t* dst, const camera_metadata_t* src);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // SYSTEM_CAMERA_METADATA_H
