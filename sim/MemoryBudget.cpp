#include "sim/MemoryBudget.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>

namespace zelk::sim {

namespace {

// A frame's capture result and buffer records, beside its pixels.
constexpr uint64_t kFrameOverheadBytes = 4096;
// What the account keeps of each frame until the end of the run (measured: about 750 bytes).
constexpr uint64_t kAccountBytesPerFrame = 1024;
// Bursts a continuously capturing sensor hands over together (as the run does), and one such
// hand-over may still be in the camera when the next is captured.
constexpr uint64_t kContinuousBurstsPerFeed = 4;
constexpr uint64_t kContinuousFeedsAtOnce = 2;

// Saturates instead of wrapping round, so that an absurd product stays absurd.
uint64_t Times(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

uint64_t Plus(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

}  // namespace

MemoryEstimate EstimateMemory(const ScenarioConfig& config) {
  const uint64_t frame_bytes = Times(Times(config.width, config.height), 3) / 2;  // 4:2:0
  // An output is at most a frame's size: a YUV copy, or a JPEG of it.
  const uint64_t with_output = Plus(Times(frame_bytes, 2), kFrameOverheadBytes);
  uint64_t frames = config.burst_size;
  if (config.continuous) {
    frames = Times(frames, std::min<uint64_t>(config.bursts, kContinuousBurstsPerFeed) *
                               kContinuousFeedsAtOnce);
  }
  MemoryEstimate estimate;
  estimate.frames_at_once = frames;
  estimate.at_once_bytes = Times(frames, with_output);
  estimate.account_bytes = Times(Times(config.bursts, config.burst_size), kAccountBytesPerFrame);
  return estimate;
}

uint64_t MemoryLimit() {
  // A 32-bit process cannot hold more than half its address space, whatever the machine has.
  const uint64_t addressable = uint64_t{std::numeric_limits<uintptr_t>::max()} / 2;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return addressable;
  return std::min(addressable,
                  Times(static_cast<uint64_t>(pages), static_cast<uint64_t>(page_size)) / 2);
}

std::optional<std::string> CheckMemory(const ScenarioConfig& config, uint64_t limit) {
  const MemoryEstimate estimate = EstimateMemory(config);
  if (estimate.Total() <= limit) return std::nullopt;
  return "the run would hold about " + ReadableBytes(estimate.Total()) + " (" +
         std::to_string(estimate.frames_at_once) + " frames of " + std::to_string(config.width) +
         "x" + std::to_string(config.height) +
         " with their outputs at once: " + ReadableBytes(estimate.at_once_bytes) +
         "; the account of " + std::to_string(uint64_t{config.bursts} * config.burst_size) +
         " frames: " + ReadableBytes(estimate.account_bytes) + "), more than the limit of " +
         ReadableBytes(limit) +
         " (half this machine's memory); use smaller frames, shorter bursts or fewer bursts";
}

std::string ReadableBytes(uint64_t bytes) {
  static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof(text), unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace zelk::sim
