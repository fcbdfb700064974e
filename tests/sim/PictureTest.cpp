// The pictures: the sensor's frame carries its index in the digit font, and the camera's JPEG
// decodes back to that frame.

#include <gtest/gtest.h>

#include <system/graphics.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/client/OutputWriter.h"
#include "sim/processing/Reprocessor.h"
#include "sim/sensor/TestPattern.h"
#include "tests/support/TempPath.h"

namespace zelk::sim::testing {
namespace {

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;
// DrawTestPattern writes the index at (2s, 2s) with 2s-pixel font pixels, s = width / 80.
constexpr uint32_t kScale = kWidth / 80;
// With a 640-pixel width the scale is 8, so each font pixel is a 16x16 square and the index starts
// at (16, 16).
constexpr uint32_t kIndexPixel = 2 * kScale;

// Decodes to grey only. The pitch of 0 packs the rows without padding, so a pixel sits at y *
// width + x, which IndexPixel relies on. A failed decode is recorded but does not stop the test,
// and the buffer still has its full size.
std::vector<uint8_t> DecodeLuma(const Image& jpeg) {
  tjhandle decoder = tjInitDecompress();
  std::vector<uint8_t> luma(size_t{jpeg.width} * jpeg.height);
  const int status =
      tjDecompress2(decoder, jpeg.bytes.data(), jpeg.bytes.size(), luma.data(),
                    static_cast<int>(jpeg.width), 0, static_cast<int>(jpeg.height), TJPF_GRAY, 0);
  tjDestroy(decoder);
  EXPECT_EQ(status, 0) << tjGetErrorStr();
  return luma;
}

// The luma in the middle of font pixel (column, row) of the `digit`-th character of the index.
uint8_t IndexPixel(const std::vector<uint8_t>& luma, size_t digit, uint32_t column, uint32_t row) {
  // Characters are 6 font pixels apart: 5 columns of glyph and one of gap. The last term moves
  // from the square's corner to its middle, away from blurred edges. For digit 1, column 0, x is
  // 16 + 96 + 0 + 8 = 120.
  const uint32_t x = kIndexPixel + static_cast<uint32_t>(digit) * 6 * kIndexPixel +
                     column * kIndexPixel + kIndexPixel / 2;
  const uint32_t y = kIndexPixel + row * kIndexPixel + kIndexPixel / 2;
  return luma[size_t{y} * kWidth + x];
}

TEST(PictureTest, JpegShowsTheFrameIndex) {
  const Image frame = DrawTestPattern(kWidth, kHeight, 47, 1'000'033'333'333);
  Reprocessor reprocessor;
  const std::optional<Image> jpeg = reprocessor.Run(frame, HAL_PIXEL_FORMAT_BLOB, 90);
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_EQ(jpeg->format, HAL_PIXEL_FORMAT_BLOB);
  // Fatal, because the next checks index into the bytes.
  ASSERT_GE(jpeg->bytes.size(), 4u);
  EXPECT_EQ(jpeg->bytes[0], 0xFF);  // SOI
  EXPECT_EQ(jpeg->bytes[1], 0xD8);

  const std::vector<uint8_t> luma = DecodeLuma(*jpeg);
  ASSERT_EQ(luma.size(), size_t{kWidth} * kHeight);
  const char digits[] = {'4', '7'};
  for (size_t d = 0; d < 2; ++d) {
    for (uint32_t row = 0; row < 7; ++row) {
      for (uint32_t column = 0; column < 5; ++column) {
        const uint8_t value = IndexPixel(luma, d, column, row);
        // JPEG is lossy, so set pixels need only be above 200 and clear ones below 50. Checking
        // the clear ones too means a plain white area cannot pass for a digit.
        if (GlyphPixel(digits[d], column, row)) {
          EXPECT_GT(value, 200) << digits[d] << " at " << column << "," << row;
        } else {
          EXPECT_LT(value, 50) << digits[d] << " at " << column << "," << row;
        }
      }
    }
  }
}

// Whether `text` is drawn whole at scale `t` from (2t, y) in the Y plane of `frame`: every
// font pixel inside the picture, lit or dark as the font has it.
bool DrawnWhole(const Image& frame, const std::string& text, uint32_t t, uint32_t y) {
  for (size_t i = 0; i < text.size(); ++i) {
    for (uint32_t row = 0; row < 7; ++row) {
      for (uint32_t column = 0; column < 5; ++column) {
        const uint32_t px = 2 * t + static_cast<uint32_t>(i) * 6 * t + column * t + t / 2;
        const uint32_t py = y + row * t + t / 2;
        if (px >= frame.width || py >= frame.height) return false;
        const uint8_t luma = frame.bytes[size_t{py} * frame.width + px];
        if ((luma == 235) != GlyphPixel(text[i], column, row)) return false;
      }
    }
  }
  return true;
}

// The timestamp label sits below the index band, at a scale of at most a font pixel per 80th
// of the width, and fits the picture at the widths a camera uses.
TEST(PictureTest, TimestampLabelFitsTheWidth) {
  for (const auto& [width, height] :
       {std::pair<uint32_t, uint32_t>{320, 240}, {640, 480}, {1920, 1080}, {4096, 2160}}) {
    const Image frame = DrawTestPattern(width, height, 12, 1'000'366'666'662);
    const uint32_t s = width / 80;
    const uint32_t time_top = 2 * 9 * s + 2 * s;
    bool whole = false;
    for (uint32_t t = s; t >= 1 && !whole; --t) {
      whole = DrawnWhole(frame, "1000366.666 ms", t, time_top + t);
    }
    EXPECT_TRUE(whole) << width << "x" << height;
  }
}

// Both frames take the same last argument, 0, so the index alone has to make the bytes differ. The
// size is full luma plus half as much chroma: 460800 bytes at 640x480.
TEST(PictureTest, FramesMoveFromOneToTheNext) {
  const Image first = DrawTestPattern(kWidth, kHeight, 1, 0);
  const Image second = DrawTestPattern(kWidth, kHeight, 2, 0);
  EXPECT_EQ(first.bytes.size(), size_t{kWidth} * kHeight * 3 / 2);
  EXPECT_NE(first.bytes, second.bytes);
}

TEST(PictureTest, YuvToYuvIsACopyAndOtherPairsAreRefused) {
  const Image frame = DrawTestPattern(64, 48, 3, 0);
  Reprocessor reprocessor;
  const std::optional<Image> copy = reprocessor.Run(frame, HAL_PIXEL_FORMAT_YCbCr_420_888, 90);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->bytes, frame.bytes);
  EXPECT_FALSE(reprocessor.Run(frame, HAL_PIXEL_FORMAT_RGBA_8888, 90).has_value());
}

// A run starts with the folder holding none of an earlier run's pictures; files of other
// names stay.
TEST(PictureTest, PreparingTheFolderRemovesOnlyEarlierPictures) {
  const std::filesystem::path folder = zelk::testing::UniqueTempPath("sim_pictures");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const char* name : {"frame-0001.jpg", "frame-12345.yuv", "notes.txt", "frame-1.jpg"}) {
    // The temporary stream closes at the end of the statement, so each file is complete on disk
    // before Prepare looks at the folder.
    std::ofstream(folder / name) << "x";
  }
  const OutputWriter writer(folder.string());
  std::string error;
  ASSERT_TRUE(writer.Prepare(&error)) << error;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    left.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted before the comparison.
  // frame-1.jpg stays because its number is shorter than four digits, while the five digits of
  // frame-12345.yuv still count as a picture.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"frame-1.jpg", "notes.txt"}));
  std::filesystem::remove_all(folder);
}

TEST(PictureTest, PictureNamesAreRecognised) {
  EXPECT_TRUE(OutputWriter::IsPictureName(OutputWriter::FileName(7, HAL_PIXEL_FORMAT_BLOB)));
  EXPECT_TRUE(
      OutputWriter::IsPictureName(OutputWriter::FileName(12345, HAL_PIXEL_FORMAT_YCbCr_420_888)));
  // Each name breaks the pattern in one way: no digits, a letter among the digits, another
  // extension, or a different name altogether.
  for (const char* name : {"frame-.jpg", "frame-00a1.jpg", "frame-0001.png", "timeline.json"}) {
    EXPECT_FALSE(OutputWriter::IsPictureName(name)) << name;
  }
}

}  // namespace
}  // namespace zelk::sim::testing
