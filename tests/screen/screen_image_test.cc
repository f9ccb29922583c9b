// Decoding of packed screen images: plain pairs, run escapes, the escaped 07h character, early
// ends, and the banner's 2,000 cells.
#include "screen/screen_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace do2zo4 {
namespace {

// Test names from the case table.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& tested) {
  return tested.param.name;
}

std::vector<ScreenCell> DecodeAll(std::span<const uint8_t> stream, size_t& bytesRead) {
  ScreenImageDecoder decoder(stream);
  std::vector<ScreenCell> cells;
  while (const auto cell = decoder.Next()) cells.push_back(*cell);
  bytesRead = decoder.BytesRead();
  return cells;
}

// The same cells taken as runs of at most `most`, each run expanded back into its cells.
std::vector<ScreenCell> DecodeAllInRuns(std::span<const uint8_t> stream, int most,
                                        size_t& bytesRead) {
  ScreenImageDecoder decoder(stream);
  std::vector<ScreenCell> cells;
  while (const auto run = decoder.NextRun(most)) {
    EXPECT_GE(run->count, 1);
    EXPECT_LE(run->count, most);
    cells.insert(cells.end(), static_cast<size_t>(run->count), run->cell);
  }
  bytesRead = decoder.BytesRead();
  return cells;
}

// The banner as it must look: title on row 1, the black-on-cyan field on row 5, cyan elsewhere.
ScreenCell ExpectedBannerCell(int row, int column) {
  static const std::string kTitle = " Meridax Appointer v 4.00 Converter DO2ZO4.EXE";
  if (row == 1) {
    const char c = column <= static_cast<int>(kTitle.size()) ? kTitle[column - 1] : ' ';
    return {static_cast<uint8_t>(c), 0x4F};
  }
  if (row == 5 && column >= 5 && column <= 22) return {' ', 0x30};
  return {' ', 0x3F};
}

TEST(BannerImageTest, DecodesToTheFullScreenUsingExactlyItsBytes) {
  const ScreenImage banner(BannerImage);
  const auto window = banner.Window();
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->topRow, 1);
  EXPECT_EQ(window->leftColumn, 1);
  EXPECT_EQ(window->bottomRow, 25);
  EXPECT_EQ(window->rightColumn, 80);
  ASSERT_EQ(window->CellCount(), 2000);

  ScreenImageDecoder decoder(banner.CellStream());
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const auto cell = decoder.Next();
      ASSERT_TRUE(cell.has_value()) << "row " << row << " column " << column;
      EXPECT_EQ(*cell, ExpectedBannerCell(row, column)) << "row " << row << " column " << column;
    }
  }
  // The last run ends exactly at the last cell, on the last byte.
  EXPECT_EQ(kImageHeaderSize + decoder.BytesRead(), kBannerImageSize);
  EXPECT_FALSE(decoder.Next().has_value());
}

struct DecodeCase {
  const char* name;
  const char* what;  // shown with a failure
  std::vector<uint8_t> stream;
  std::vector<ScreenCell> cells;  // every cell the stream holds, in order
  size_t bytesRead;
};

std::vector<ScreenCell> Repeat(ScreenCell cell, size_t times) {
  return std::vector<ScreenCell>(times, cell);
}

void PrintTo(const DecodeCase& c, std::ostream* out) {
  *out << c.name << ": " << c.what;
}

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, YieldsTheCellsAndStopsAtTheEndOfTheBytes) {
  SCOPED_TRACE(GetParam().what);
  size_t bytesRead = 0;
  EXPECT_EQ(DecodeAll(GetParam().stream, bytesRead), GetParam().cells);
  EXPECT_EQ(bytesRead, GetParam().bytesRead);
  // Taken a run at a time (painting takes a row's worth), with runs cut at any length.
  for (const int most : {1, 3, 256}) {
    SCOPED_TRACE(most);
    bytesRead = 0;
    EXPECT_EQ(DecodeAllInRuns(GetParam().stream, most, bytesRead), GetParam().cells);
    EXPECT_EQ(bytesRead, GetParam().bytesRead);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecodeTest,
    testing::Values(
        DecodeCase{"PlainPairs",
                   "character and attribute pairs",
                   {'A', 0x1E, 'B', 0x07},
                   {{'A', 0x1E}, {'B', 0x07}},
                   4},
        DecodeCase{"CountZero",
                   "a run with count 0 is one cell",
                   {0x07, 0x00, 'x', 0x2A, 'y', 0x2B},
                   {{'x', 0x2A}, {'y', 0x2B}},
                   6},
        DecodeCase{"Count255",
                   "a run with count 255 is 256 cells",
                   {0x07, 0xFF, '-', 0x70},
                   Repeat({'-', 0x70}, 256),
                   4},
        DecodeCase{"EscapedBell",
                   "character 07h, escaped as a run of one",
                   {0x07, 0x00, 0x07, 0x1F},
                   {{0x07, 0x1F}},
                   4},
        DecodeCase{"EscapeInARun",
                   "a run's cell starting with 07h is not another escape",
                   {0x07, 0x02, 0x07, 0x07, 'z', 0x01},
                   {{0x07, 0x07}, {0x07, 0x07}, {0x07, 0x07}, {'z', 0x01}},
                   6},
        DecodeCase{"EmptyStream", "no bytes at all", {}, {}, 0},
        DecodeCase{
            "LoneByte", "a lone trailing byte is no cell", {'A', 0x1E, 'B'}, {{'A', 0x1E}}, 2},
        DecodeCase{"EscapeNoCell",
                   "an escape without its cell is no cell",
                   {'A', 0x1E, 0x07, 0x05},
                   {{'A', 0x1E}},
                   2},
        DecodeCase{
            "EscapeHalfCell", "an escape with half its cell is no cell", {0x07, 0x05, 'A'}, {}, 0}),
    CaseName<DecodeCase>);

TEST(DecodeTest, ReadsNothingBeyondTheCellsAskedFor) {
  // Two cells wanted from a run of ten followed by more pairs: the surplus of the run is dropped
  // and the bytes after it stay unread.
  const std::vector<uint8_t> stream = {0x07, 0x09, '*', 0x4E, 'A', 0x1E, 'B', 0x1E};
  ScreenImageDecoder decoder(stream);
  EXPECT_EQ(decoder.Next(), (ScreenCell{'*', 0x4E}));
  EXPECT_EQ(decoder.Next(), (ScreenCell{'*', 0x4E}));
  EXPECT_EQ(decoder.BytesRead(), 4u);
}

TEST(DecodeTest, RunsAndSingleCellsShareWhatARunStillOwes) {
  const std::vector<uint8_t> stream = {0x07, 0x09, '*', 0x4E, 'A', 0x1E};
  ScreenImageDecoder decoder(stream);
  EXPECT_EQ(decoder.Next(), (ScreenCell{'*', 0x4E}));
  const auto run = decoder.NextRun(4);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->cell, (ScreenCell{'*', 0x4E}));
  EXPECT_EQ(run->count, 4);
  EXPECT_EQ(decoder.NextRun(100)->count, 5);  // what is left of the ten, no more
  EXPECT_EQ(decoder.Next(), (ScreenCell{'A', 0x1E}));
  EXPECT_FALSE(decoder.NextRun(1).has_value());
}

TEST(ScreenImageTest, HeaderShorterThanFourBytesHasNoWindowAndNoCells) {
  const std::vector<uint8_t> bytes = {1, 1, 25};
  const ScreenImage image(bytes);
  EXPECT_FALSE(image.Window().has_value());
  EXPECT_TRUE(image.CellStream().empty());
}

TEST(ImageWindowTest, InvertedWindowHasNoCells) {
  EXPECT_EQ((ImageWindow{5, 1, 4, 80}).CellCount(), 0);
  EXPECT_EQ((ImageWindow{1, 9, 25, 8}).CellCount(), 0);
  EXPECT_EQ((ImageWindow{255, 255, 255, 255}).CellCount(), 1);
}

}  // namespace
}  // namespace do2zo4
