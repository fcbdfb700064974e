#include "sim/sensor/TestPattern.h"

#include <system/graphics.h>

#include <algorithm>
#include <array>

namespace zelk::sim {

namespace {

constexpr uint32_t kGlyphWidth = 5;
constexpr uint32_t kGlyphHeight = 7;

// Rows top to bottom, bit 4 the leftmost column.
constexpr std::array<std::array<uint8_t, kGlyphHeight>, 14> kGlyphs = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00},  // :
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C},  // .
    {0x00, 0x00, 0x1A, 0x15, 0x15, 0x15, 0x15},  // m
    {0x00, 0x00, 0x0F, 0x10, 0x0E, 0x01, 0x1E},  // s
}};

// The position of the character in kGlyphs, so the two must keep the same order. -1 stands for a
// character without a glyph, such as a space.
int GlyphIndex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c == ':') return 10;
  if (c == '.') return 11;
  if (c == 'm') return 12;
  if (c == 's') return 13;
  return -1;
}

// BT.601 studio-swing values of eight bars: white, yellow, cyan, green, magenta, red, blue, black.
struct Yuv {
  uint8_t y, u, v;
};
constexpr std::array<Yuv, 8> kBars = {{{235, 128, 128},
                                       {210, 16, 146},
                                       {170, 166, 16},
                                       {145, 54, 34},
                                       {106, 202, 222},
                                       {81, 90, 240},
                                       {41, 240, 110},
                                       {16, 128, 128}}};

void FillBars(Image& image, uint32_t frame_index) {
  const uint32_t w = image.width;
  const uint32_t h = image.height;
  uint8_t* y_plane = image.bytes.data();
  // At 640x480 U starts at byte 307200 and V at 384000, for 460800 bytes in all.
  uint8_t* u_plane = y_plane + size_t{w} * h;
  uint8_t* v_plane = u_plane + size_t{w / 2} * (h / 2);
  // At a width of 640 the bars move 10 pixels per frame; below 64 they still move 1.
  const uint32_t shift = frame_index * std::max(1u, w / 64);  // the bars scroll left
  for (uint32_t row = 0; row < h; ++row) {
    for (uint32_t col = 0; col < w; ++col) {
      // Scales the column to 0-7 and wraps at the right edge. At width 640 and frame 8 the shift
      // is 80, so column 0 gives 80 * 8 / 640 = 1, the yellow bar.
      const Yuv& bar = kBars[((col + shift) % w) * kBars.size() / w];
      y_plane[size_t{row} * w + col] = bar.y;
      // One chroma sample serves a 2x2 block and takes the colour of its top left pixel.
      if (row % 2 == 0 && col % 2 == 0) {
        const size_t chroma = size_t{row / 2} * (w / 2) + col / 2;
        u_plane[chroma] = bar.u;
        v_plane[chroma] = bar.v;
      }
    }
  }
}

// Changes luma alone, so the colour beneath stays. What lies past the right or bottom edge is cut
// off, and a start beyond the edge draws nothing.
void FillRect(Image& image, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t luma) {
  const uint32_t x_end = std::min(image.width, x + w);
  const uint32_t y_end = std::min(image.height, y + h);
  for (uint32_t row = y; row < y_end; ++row) {
    for (uint32_t col = x; col < x_end; ++col) image.bytes[size_t{row} * image.width + col] = luma;
  }
}

// A grey area: `luma` with neutral chroma, so that text drawn on it shows white on black.
void FillGrey(Image& image, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t luma) {
  FillRect(image, x, y, w, h, luma);
  const uint32_t cw = image.width / 2;
  uint8_t* u_plane = image.bytes.data() + size_t{image.width} * image.height;
  uint8_t* v_plane = u_plane + size_t{cw} * (image.height / 2);
  // Rounded up so that an odd edge is covered: x = 3 and w = 4 span pixels 3 to 6, which need
  // chroma columns 1 to 3.
  const uint32_t x_end = std::min(cw, (x + w + 1) / 2);
  const uint32_t y_end = std::min(image.height / 2, (y + h + 1) / 2);
  for (uint32_t row = y / 2; row < y_end; ++row) {
    for (uint32_t col = x / 2; col < x_end; ++col) {
      u_plane[size_t{row} * cw + col] = 128;
      v_plane[size_t{row} * cw + col] = 128;
    }
  }
}

// The scale of a label of `length` characters drawn at `size` times the scale: one font pixel
// per 80th of the width, or less when the label would not fit the width from its left margin
// of two font pixels. Below one font pixel per image pixel the label is clipped.
uint32_t LabelScale(uint32_t width, size_t length, uint32_t size) {
  const uint32_t cells = 2 + static_cast<uint32_t>(length) * (kGlyphWidth + 1) * size;
  return std::max(1u, std::min(width / 80, width / cells));
}

}  // namespace

bool GlyphPixel(char c, uint32_t column, uint32_t row) {
  const int index = GlyphIndex(c);
  if (index < 0 || column >= kGlyphWidth || row >= kGlyphHeight) return false;
  // The leftmost column is the highest of the five bits, so column 0 shifts by 4 and column 4 by
  // 0.
  return (kGlyphs[static_cast<size_t>(index)][row] >> (kGlyphWidth - 1 - column)) & 1u;
}

void DrawText(Image& image, uint32_t x, uint32_t y, uint32_t scale, const std::string& text,
              uint8_t luma) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Each character takes six columns, five for the glyph and one as a gap: 48 pixels at scale 8.
    // One without a glyph leaves its cell untouched, which is how a space appears.
    const uint32_t cell_x = x + static_cast<uint32_t>(i) * (kGlyphWidth + 1) * scale;
    for (uint32_t row = 0; row < kGlyphHeight; ++row) {
      for (uint32_t col = 0; col < kGlyphWidth; ++col) {
        if (GlyphPixel(text[i], col, row)) {
          FillRect(image, cell_x + col * scale, y + row * scale, scale, scale, luma);
        }
      }
    }
  }
}

Image DrawTestPattern(uint32_t width, uint32_t height, uint32_t frame_index, int64_t timestamp_ns) {
  Image image;
  image.format = HAL_PIXEL_FORMAT_YCbCr_420_888;
  image.width = width;
  image.height = height;
  image.bytes.assign(size_t{width} * height * 3 / 2, 0);
  FillBars(image, frame_index);

  // A square that travels along the bottom, one step per frame.
  const uint32_t side = std::max(2u, height / 8);
  const uint32_t travel = width > side ? width - side : 1;
  FillGrey(image, (frame_index * side / 2) % travel, height - side - height / 16, side, side, 235);

  // The index and the timestamp, on dark bands so they read on any bar.
  const std::string index_text = std::to_string(frame_index).substr(0, 8);
  const std::string time_text = std::to_string(timestamp_ns / 1'000'000) + "." +
                                std::to_string((timestamp_ns / 1000) % 1000 + 1000).substr(1) +
                                " ms";
  const uint32_t scale = LabelScale(width, index_text.size(), 2);
  const uint32_t line = (kGlyphHeight + 2) * scale;
  FillGrey(image, 0, scale, width, line * 2 + scale, 16);
  DrawText(image, scale * 2, scale * 2, scale * 2, index_text, 235);
  const uint32_t time_scale = LabelScale(width, time_text.size(), 1);
  const uint32_t time_top = line * 2 + 2 * scale;
  FillGrey(image, 0, time_top, width, (kGlyphHeight + 2) * time_scale + time_scale, 16);
  DrawText(image, time_scale * 2, time_top + time_scale, time_scale, time_text, 235);
  return image;
}

}  // namespace zelk::sim
