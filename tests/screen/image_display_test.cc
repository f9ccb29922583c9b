// Painting packed images into the fake's video memory: where cells land, display modes, adapter
// detection, retrace-synchronised stores, the mouse cursor, and clipping to the screen.
#include "screen/image_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake/video.h"
#include "screen/screen_image.h"

namespace do2zo4 {
namespace {

// Test names from the case table.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& tested) {
  // The test framework takes only letters, digits and underscores in a parameterised test's name,
  // and no name twice in one suite, so the `name` fields of the case tables have to keep to that.
  return tested.param.name;
}

using Event = FakeVideo::Event;
// The linear address of B800:0000, segment times 16. Store events carry linear addresses, so the
// expected ones are built as this base plus a byte offset.
constexpr uint32_t kColourMemory = 0xB8000;

// Every word from B000h to BFFFh, to compare the whole of video memory before and after.
std::vector<uint16_t> Memory(const FakeVideo& video) {
  std::vector<uint16_t> words;
  // The offset is kept in 32 bits because a 16-bit one would wrap from FFFEh to 0 and the loop
  // would not end. The result has 32,768 words, and the word at byte offset n from B000h is at
  // index n / 2.
  for (uint32_t offset = 0; offset < 0x10000; offset += 2) {
    words.push_back(video.LoadWord(0xB000, static_cast<uint16_t>(offset)));
  }
  return words;
}

// Linear addresses of the word stores in the order they were made, duplicates kept, so a caller
// can check order and count as well as place.
std::vector<uint32_t> StoreAddresses(const FakeVideo& video) {
  std::vector<uint32_t> addresses;
  for (const auto& call : video.calls) {
    if (call.event == Event::kStoreWord) addresses.push_back(call.detail);
  }
  return addresses;
}

size_t CountOf(const FakeVideo& video, Event event) {
  // The count comes back as a signed difference, and the cast lets it be compared with unsigned
  // literals without a sign mismatch.
  return static_cast<size_t>(std::count_if(video.calls.begin(), video.calls.end(),
                                           [&](const auto& c) { return c.event == event; }));
}

// An image of `cells` plain cells ('c', attribute = index), so each stored cell tells which
// cell of the stream it was.
std::vector<uint8_t> NumberedImage(ImageWindow window, int cells) {
  // The four header bytes go in the order top, left, bottom, right, counted from 1. The window is
  // written as given, even when it is inverted or needs more cells than follow.
  std::vector<uint8_t> bytes = {window.topRow, window.leftColumn, window.bottomRow,
                                window.rightColumn};
  for (int i = 0; i < cells; ++i) {
    bytes.push_back('c');
    // The index has to stay below 256, or two cells would share an attribute and could not be told
    // apart. The tables here go up to 100 cells. The character 'c' is not 07h, the byte that opens
    // a run in the stream.
    bytes.push_back(static_cast<uint8_t>(i));
  }
  return bytes;
}

std::vector<ScreenCell> BannerCells() {
  // The expected cells come from the decoder itself, reading the stream behind the header, so a
  // test using them checks where cells are painted and not how they are unpacked.
  ScreenImageDecoder decoder(ScreenImage(BannerImage).CellStream());
  std::vector<ScreenCell> cells;
  while (const auto cell = decoder.Next()) cells.push_back(*cell);
  return cells;
}

class ImageDisplayTest : public testing::Test {
 protected:
  // The fake starts as a VGA on a colour display: 80 columns, page 0, regen length 4,096.
  FakeVideo video;
  // Declared after `video` because members are built in order of declaration and the display works
  // on that fake. Tests change the fake after this point and the first painting still sees it,
  // since the adapter is detected only when something is painted.
  ScreenImageDisplay display{video};
};

TEST_F(ImageDisplayTest, BannerInModeZeroShowsEveryCellAsStoredAndPresentsOnce) {
  // A fill that differs from the blank screen makes a cell that was skipped show up in the
  // comparison below.
  video.FillMemory(0x1234);
  video.SetCursor(0, {0, 0, 0x0607});
  const DisplayMode mode = 0;
  display.ShowBanner(mode);

  const std::vector<ScreenCell> expected = BannerCells();
  ASSERT_EQ(expected.size(), 2000u);
  for (uint8_t row = 0; row < 25; ++row) {
    for (uint8_t column = 0; column < 80; ++column) {
      // The stream runs row by row, so the cell at row 24, column 79 is number 24 * 80 + 79 =
      // 1999, the last one. The ASSERT stops at the first wrong cell instead of reporting up to
      // 2,000 of them.
      ASSERT_EQ(video.CellAt(0xB800, 0, row, column), expected[row * 80 + column].Word())
          << "row " << int{row} << " column " << int{column};
    }
  }
  EXPECT_EQ(video.RowText(0).substr(0, 46), " Meridax Appointer v 4.00 Converter DO2ZO4.EXE");
  // As the 2,000 cells have been found right, exactly 2,000 stores also means that no cell was
  // stored twice.
  EXPECT_EQ(StoreAddresses(video).size(), 2000u);
  EXPECT_EQ(CountOf(video, Event::kReadPort), 0u);  // no retrace port on this adapter
  EXPECT_EQ(video.presents, 1u);
  // Presenting has to come after the last store, or the picture shown would lack the cells stored
  // later.
  EXPECT_EQ(video.calls.back().event, Event::kPresent);
  EXPECT_EQ(video.GetCursor(0).row, 0);
  EXPECT_EQ(video.GetCursor(0).column, 0);
}

TEST(DisplayModeTest, ModesOutsideOneToFourPaintExactlyAsModeZero) {
  FakeVideo reference;
  ScreenImageDisplay(reference).DisplayScreenImage(BannerImage, 0);
  // The modes tried lie just above the range, far above it and below zero. The whole of video
  // memory is compared, so a stray store outside the banner would be noticed too.
  for (const DisplayMode mode : {DisplayMode{5}, DisplayMode{100}, DisplayMode{-1}}) {
    FakeVideo video;
    ScreenImageDisplay(video).DisplayScreenImage(BannerImage, mode);
    EXPECT_EQ(Memory(video), Memory(reference)) << "mode " << mode;
  }
}

// What three attributes of the banner become in one display mode. Mode 0 is the row that leaves
// them as stored, so it also confirms that the screen positions probed hold those attributes.
struct ModeCase {
  DisplayMode mode;
  uint8_t title;  // stored as 4Fh
  uint8_t field;  // stored as 3Fh
  uint8_t box;    // stored as 30h
};

class DisplayModeRewriteTest : public testing::TestWithParam<ModeCase> {};

TEST_P(DisplayModeRewriteTest, RewritesTheBannerAttributesAndKeepsCharacters) {
  FakeVideo video;
  ScreenImageDisplay(video).DisplayScreenImage(BannerImage, GetParam().mode);
  // Positions count from 0. The title fills row 0 from edge to edge, and the field colour is
  // probed at its first and last cell, so a rewrite that stopped partway would be caught.
  EXPECT_EQ(video.AttributeAt(0, 0), GetParam().title);
  EXPECT_EQ(video.AttributeAt(0, 79), GetParam().title);
  EXPECT_EQ(video.AttributeAt(1, 0), GetParam().field);
  EXPECT_EQ(video.AttributeAt(24, 79), GetParam().field);
  EXPECT_EQ(video.AttributeAt(4, 4), GetParam().box);
  // Columns 21 and 22 lie on either side of the box's right edge. Finding two different attributes
  // there shows that the rewrite goes by the attribute of each cell and not by its position,
  // except where a mode maps both alike.
  EXPECT_EQ(video.AttributeAt(4, 21), GetParam().box);
  EXPECT_EQ(video.AttributeAt(4, 22), GetParam().field);
  EXPECT_EQ(video.RowText(0).substr(0, 46), " Meridax Appointer v 4.00 Converter DO2ZO4.EXE");
}

INSTANTIATE_TEST_SUITE_P(Modes, DisplayModeRewriteTest,
                         testing::Values(ModeCase{0, 0x4F, 0x3F, 0x30},
                                         ModeCase{1, 0x0F, 0x0F, 0x07},
                                         ModeCase{2, 0x78, 0x78, 0x70},
                                         ModeCase{3, 0x0F, 0x0F, 0x70},
                                         ModeCase{4, 0x0F, 0x0F, 0x70}),
                         [](const testing::TestParamInfo<ModeCase>& tested) {
                           // The number is usable in a name only because the modes in this table
                           // are not negative; the minus sign of -1 would not be accepted.
                           return "Mode" + std::to_string(tested.param.mode);
                         });

TEST(DisplayModeTest, EveryRewriteIsStableOnItsOwnOutput) {
  // A run's copies are rewritten one by one; they must all come out alike.
  for (DisplayMode mode = -1; mode <= 5; ++mode) {
    // In mode 2, for example, 4Fh becomes 78h, so 78h must itself stay 78h. The loop takes in -1
    // and 5, the values next to the valid range, as well.
    const AttributeRewrite rewrite = AttributeRewriteFor(mode);
    // An int, because a `uint8_t` counter would wrap from 255 to 0 and stay below 256 for good.
    for (int a = 0; a < 256; ++a) {
      const uint8_t once = rewrite(static_cast<uint8_t>(a));
      EXPECT_EQ(rewrite(once), once) << "mode " << mode << " attribute " << a;
    }
  }
}

TEST_F(ImageDisplayTest, SmallWindowChangesOnlyItsCellsAndNotTheCursor) {
  video.FillMemory(0x1234);
  // A position other than 0, 0 is needed here: a cursor sent to the top left corner would
  // otherwise look like one left alone.
  video.SetCursor(0, {7, 9, 0x0607});
  const std::vector<uint16_t> before = Memory(video);
  // Rows 2-3, columns 10-12, one run crossing the row end.
  display.DisplayScreenImage(std::vector<uint8_t>{2, 10, 3, 12, 'a', 0x1E, 0x07, 0x04, 'b', 0x2F},
                             0);

  std::vector<uint16_t> expected = before;
  const auto cellIndex = [](int row, int column) {  // 0-based, page 0 of B800h
    // Memory() starts at B000h and B800h lies 8000h bytes further on. Row 1, column 9 is cell 89,
    // so its index is (32768 + 178) / 2 = 16473.
    return static_cast<size_t>((0x8000 + (row * 80 + column) * 2) / 2);
  };
  // The attribute is the high byte of a word and the character the low byte. Row 2, column 10 of
  // the image header is row 1, column 9 here, because the header counts from 1.
  expected[cellIndex(1, 9)] = 0x1E00 | 'a';
  // The run's count byte is one less than its length: 4 stands for five cells. Two of them fill up
  // the first row and three make the second.
  for (const int column : {10, 11}) expected[cellIndex(1, column)] = 0x2F00 | 'b';
  for (const int column : {9, 10, 11}) expected[cellIndex(2, column)] = 0x2F00 | 'b';
  EXPECT_EQ(Memory(video), expected);
  EXPECT_EQ(video.GetCursor(0).row, 7);
  EXPECT_EQ(video.GetCursor(0).column, 9);
}

TEST_F(ImageDisplayTest, PaintsTheActivePageAtItsSegment) {
  video.mode.activePage = 1;
  // The page's segment follows from this length: 4,096 bytes are 100h paragraphs of 16, so page 1
  // begins at B800h + 100h = B900h.
  video.regenLength = 4096;
  display.ShowBanner(0);
  const std::vector<uint32_t> stores = StoreAddresses(video);
  ASSERT_EQ(stores.size(), 2000u);
  EXPECT_EQ(stores.front(), 0xB9000u);  // segment B900h, offset 0
  // The last of 2,000 cells begins 1999 * 2 = 3998 bytes into the page.
  EXPECT_EQ(stores.back(), 0xB9000u + 3998u);
  EXPECT_EQ(video.CellAt(0xB800, 0, 0, 0), 0x0720);  // page 0 untouched
}

TEST_F(ImageDisplayTest, WindowAtRow3Column5StartsAtByte328) {
  // Header positions count from 1, so the first cell lies (2 * 80 + 4) * 2 = 328 bytes in, and its
  // right neighbour two bytes later.
  display.DisplayScreenImage(std::vector<uint8_t>{3, 5, 3, 6, 'X', 0x1E, 'Y', 0x1E}, 0);
  EXPECT_EQ(StoreAddresses(video),
            (std::vector<uint32_t>{kColourMemory + 328, kColourMemory + 330}));
}

// --- Adapter detection ---

struct AdapterCase {
  const char* name;
  // Low byte of the display controller's port: B4h for 3B4h on a monochrome base, D4h for 3D4h on
  // a colour base. In the table below the expected segment goes with it, B000h for B4h and B800h
  // for D4h.
  uint8_t crtBase;
  bool herculesBitToggles;
  DisplayCombination combination;
  EgaInformation ega;
  AdapterCode adapterCode;
  uint16_t videoSegment;
  // 0 means that stores wait for no retrace; among the cases only the colour graphics adapter has
  // a port here.
  uint16_t retracePort;
};

// Together with `kNoEga` this is the answer of a machine with neither kind of newer adapter.
// Detection is then left with the port base and, on a monochrome base, with whether bit 7 moves.
constexpr DisplayCombination kNoCombination{0x00, 0x00, 0x00};
constexpr EgaInformation kNoEga{0x10, 0x00, 0x00, 0x00};

class DetectVideoTest : public testing::TestWithParam<AdapterCase> {};

TEST_P(DetectVideoTest, FindsTheAdapterItsSegmentAndRetracePort) {
  const AdapterCase& c = GetParam();
  FakeVideo video;
  video.crtBaseLow = c.crtBase;
  video.displayCombination = c.combination;
  video.egaInformation = c.ega;
  // A Hercules card's bit 7 changes now and then; the plain adapter's never does.
  video.portReader = [&](uint16_t, uint64_t index) -> uint8_t {
    // The first 100 reads give 0, so a probe that gave up after a few equal answers would take the
    // Hercules card for a plain monochrome adapter. Bit 7 set from then on is the change it has to
    // find.
    return c.herculesBitToggles && index >= 100 ? 0x80 : 0x00;
  };
  ScreenImageDisplay display(video);
  display.DetectVideo();
  EXPECT_EQ(display.State().adapterCode, c.adapterCode);
  EXPECT_EQ(display.State().videoSegment, c.videoSegment);
  EXPECT_EQ(display.State().retracePort, c.retracePort);
}

// Some rows differ in one input only, to show what decides. Combination 08h gives colour VGA on
// base D4h but monochrome VGA on B4h, and 07h on D4h has a code of its own. With the same EGA
// answer apart from its last value, 09h and 06h give different codes.
INSTANTIATE_TEST_SUITE_P(Adapters, DetectVideoTest,
                         testing::Values(AdapterCase{"Mda", 0xB4, false, kNoCombination, kNoEga,
                                                     AdapterCode::kMonochrome, 0xB000, 0},
                                         AdapterCase{"Hercules", 0xB4, true, kNoCombination, kNoEga,
                                                     AdapterCode::kHercules, 0xB000, 0},
                                         AdapterCase{"Cga", 0xD4, false, kNoCombination, kNoEga,
                                                     AdapterCode::kColourGraphics, 0xB800, 0x3DA},
                                         AdapterCase{"EgaColour",
                                                     0xD4,
                                                     false,
                                                     kNoCombination,
                                                     {0x03, 0x00, 0x00, 0x09},
                                                     AdapterCode::kEgaColour,
                                                     0xB800,
                                                     0},
                                         AdapterCase{"EgaMono",
                                                     0xB4,
                                                     false,
                                                     kNoCombination,
                                                     {0x03, 0x01, 0x00, 0x0B},
                                                     AdapterCode::kEgaMonochrome,
                                                     0xB000,
                                                     0},
                                         AdapterCase{"EgaSwitches6Colour",
                                                     0xD4,
                                                     false,
                                                     kNoCombination,
                                                     {0x03, 0x00, 0x00, 0x06},
                                                     AdapterCode::kEgaSwitches6Colour,
                                                     0xB800,
                                                     0},
                                         AdapterCase{"EgaSwitches6MonoFallsToMda",
                                                     0xB4,
                                                     false,
                                                     kNoCombination,
                                                     {0x03, 0x01, 0x00, 0x07},
                                                     AdapterCode::kMonochrome,
                                                     0xB000,
                                                     0},
                                         AdapterCase{"VgaColour",
                                                     0xD4,
                                                     false,
                                                     {0x1A, 0x08, 0x00},
                                                     kNoEga,
                                                     AdapterCode::kVgaColour,
                                                     0xB800,
                                                     0},
                                         AdapterCase{"VgaColourDisplayOnMonoBase",
                                                     0xB4,
                                                     false,
                                                     {0x1A, 0x08, 0x00},
                                                     kNoEga,
                                                     AdapterCode::kVgaMonochrome,
                                                     0xB000,
                                                     0},
                                         AdapterCase{"VgaMonoAnalog",
                                                     0xB4,
                                                     false,
                                                     {0x1A, 0x07, 0x00},
                                                     kNoEga,
                                                     AdapterCode::kVgaMonochrome,
                                                     0xB000,
                                                     0},
                                         AdapterCase{"VgaMonoAnalogOnColourBase",
                                                     0xD4,
                                                     false,
                                                     {0x1A, 0x07, 0x00},
                                                     kNoEga,
                                                     AdapterCode::kVgaMonochromeOnColourBase,
                                                     0xB800,
                                                     0},
                                         AdapterCase{"McgaMono",
                                                     0xD4,
                                                     false,
                                                     {0x1A, 0x0B, 0x00},
                                                     kNoEga,
                                                     AdapterCode::kMcgaMonochrome,
                                                     0xB800,
                                                     0},
                                         AdapterCase{"McgaColour",
                                                     0xD4,
                                                     false,
                                                     {0x1A, 0x0C, 0x00},
                                                     kNoEga,
                                                     AdapterCode::kMcgaColour,
                                                     0xB800,
                                                     0}),
                         CaseName<AdapterCase>);

TEST_F(ImageDisplayTest, MonochromeProbeIsBoundedAndDetectionRunsOnce) {
  video.crtBaseLow = 0xB4;
  video.portDefault = 0x00;  // bit 7 never moves: a plain monochrome adapter
  video.displayCombination = kNoCombination;
  video.egaInformation = kNoEga;
  display.DisplayScreenImage(std::vector<uint8_t>{1, 1, 1, 1, 'A', 0x07}, 0);
  // As bit 7 never moves, nothing but the probe's own bound ends it. The exact count, 8000h + 1
  // reads, pins that bound, so changing the limit means changing this number too.
  EXPECT_EQ(video.portReads, 32769u);
  EXPECT_EQ(display.State().adapterCode, AdapterCode::kMonochrome);
  EXPECT_EQ(StoreAddresses(video), std::vector<uint32_t>{0xB0000});

  // Emptying the log leaves only the second painting in it. The adapter found by the first is kept
  // in the display's state, so neither the two video queries nor the port probe may come again.
  video.calls.clear();
  display.DisplayScreenImage(std::vector<uint8_t>{1, 1, 1, 1, 'B', 0x07}, 0);
  EXPECT_EQ(CountOf(video, Event::kReadPort), 0u);
  EXPECT_EQ(CountOf(video, Event::kDisplayCombination), 0u);
  EXPECT_EQ(CountOf(video, Event::kEgaInformation), 0u);
  EXPECT_EQ(CountOf(video, Event::kStoreWord), 1u);
}

TEST_F(ImageDisplayTest, RetraceStoreWaitsForTheEndThenTheStartOfARetrace) {
  video.crtBaseLow = 0xD4;
  video.displayCombination = kNoCombination;
  video.egaInformation = kNoEga;
  // In a retrace, out of it, then into the next one.
  video.portScripts[1] = {0x09, 0x01, 0x00, 0x08, 0x00, 0x01};
  display.DisplayScreenImage(std::vector<uint8_t>{1, 1, 1, 1, 'A', 0x1E}, 0);

  using Call = FakeVideo::Call;
  // Only bit 0 of the port counts. The reads 09h, 01h, 00h end the first wait as soon as the bit
  // is clear. Interrupts then go off, and 08h, 00h, 01h end the second wait when the bit is set;
  // 08h does not end it, since its bit 0 is clear. The store follows at once, because an interrupt
  // between the last read and the store could delay it past the retrace.
  const std::vector<Call> expected = {{Event::kDisplayCombination, 0},
                                      {Event::kEgaInformation, 0},
                                      {Event::kDisplayCombination, 0},
                                      {Event::kReadPort, 0x3DA},
                                      {Event::kReadPort, 0x3DA},
                                      {Event::kReadPort, 0x3DA},
                                      {Event::kDisableInterrupts, 0},
                                      {Event::kReadPort, 0x3DA},
                                      {Event::kReadPort, 0x3DA},
                                      {Event::kReadPort, 0x3DA},
                                      {Event::kStoreWord, kColourMemory},
                                      {Event::kEnableInterrupts, 0},
                                      {Event::kPresent, 0}};
  EXPECT_EQ(video.calls, expected);
  // The painting has to leave interrupts on, or the machine would go on without them after a
  // single cell.
  EXPECT_TRUE(video.interruptsEnabled);
  EXPECT_EQ(video.CellAt(0xB800, 0, 0, 0), 0x1E00 | 'A');
}

// --- Mouse ---

TEST_F(ImageDisplayTest, NoMouseDriverMeansNoMouseCalls) {
  // Starting from a value that is neither answer shows that the 0 was written by the call and not
  // merely left there.
  int16_t status = 123;
  display.ResetMouse(status);  // vector 33h is empty
  EXPECT_EQ(status, 0);
  EXPECT_EQ(display.State().mousePresent, 0);
  // Absence found by the reset must also keep the painting from hiding and showing a cursor.
  display.ShowBanner(0);
  EXPECT_EQ(CountOf(video, Event::kMouseCall), 0u);
}

TEST_F(ImageDisplayTest, DriverAnsweringNoneLeavesTheMouseAbsent) {
  // A vector that is set only makes the reset worth asking. The driver's answer of 0 then decides
  // that there is no mouse, which is why one call is made and no more.
  video.mouseVectorSegment = 0xC800;
  video.mouseResetAnswer = 0;
  int16_t status = 123;
  display.ResetMouse(status);
  EXPECT_EQ(status, 0);
  display.ShowBanner(0);
  // The detail of a mouse call is its function number: 0 resets, 1 shows the cursor and 2 hides
  // it.
  EXPECT_EQ(video.calls.front(), (FakeVideo::Call{Event::kMouseCall, 0}));  // the reset only
  EXPECT_EQ(CountOf(video, Event::kMouseCall), 1u);
}

TEST_F(ImageDisplayTest, MouseCursorIsHiddenForTheWholePainting) {
  video.mouseVectorSegment = 0xC800;
  video.mouseResetAnswer = -1;
  int16_t status = 0;
  display.ResetMouse(status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(display.State().mousePresent, 0xFF);
  // Drops the reset from the log, so that the first entry is the painting's own.
  video.calls.clear();

  display.ShowBanner(0);
  const auto& calls = video.calls;
  // Guards the index `size() - 2` below, which would wrap to a huge number on a shorter log.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front(), (FakeVideo::Call{Event::kMouseCall, 2}));
  // The cursor comes back after the last store but before the picture is presented, so that it is
  // part of what is shown. With just two mouse calls in the log, hiding and showing are balanced.
  EXPECT_EQ(calls[calls.size() - 2], (FakeVideo::Call{Event::kMouseCall, 1}));
  EXPECT_EQ(calls.back().event, Event::kPresent);
  EXPECT_EQ(CountOf(video, Event::kMouseCall), 2u);
}

// --- Windows that do not fit, images that end early ---

struct Probe {
  // Counts from 0 as `CellAt` does, while the window of a case counts from 1: window row 24 is
  // probe row 23.
  uint8_t row;  // 0-based
  uint8_t column;
  uint16_t word;
};

struct FitCase {
  const char* name;
  const char* what;  // shown with a failure
  uint8_t columns;
  ImageWindow window;
  // May be fewer than the window has room for; the cells are then numbered up to where the stream
  // ends.
  int cellsInImage;
  size_t stores;
  std::vector<Probe> probes;
};

// The test framework finds this by argument-dependent lookup, so it has to stay in the namespace
// of `FitCase`. Without it a failing case would be printed as raw bytes.
void PrintTo(const FitCase& c, std::ostream* out) {
  *out << c.name << ": " << c.what;
}

class WindowFitTest : public testing::TestWithParam<FitCase> {};

TEST_P(WindowFitTest, StoresOnlyCellsOnTheScreenAndKeepsTheStreamInStep) {
  const FitCase& c = GetParam();
  SCOPED_TRACE(c.what);
  FakeVideo video;
  video.mode.columns = c.columns;
  video.FillMemory(0x1234);
  ScreenImageDisplay(video).DisplayScreenImage(NumberedImage(c.window, c.cellsInImage), 0);

  const std::vector<uint32_t> stores = StoreAddresses(video);
  EXPECT_EQ(stores.size(), c.stores);
  // 25 rows of two-byte cells, 2,000 bytes for 40 columns. With no columns the end equals the
  // start, so a store at any address would fail one of the two checks.
  const uint32_t screenEnd = kColourMemory + 25u * 2u * c.columns;
  for (const uint32_t address : stores) {
    EXPECT_GE(address, kColourMemory);
    EXPECT_LT(address, screenEnd);
  }
  for (const Probe& p : c.probes) {
    EXPECT_EQ(video.CellAt(0xB800, 0, p.row, p.column), p.word)
        << "row " << int{p.row} << " column " << int{p.column};
  }
  // Presenting does not depend on anything having been stored: the cases that expect 0 stores must
  // reach it as well.
  EXPECT_EQ(video.presents, 1u);
}

constexpr uint16_t Numbered(int index) {
  // The word that cell `index` of `NumberedImage` makes in mode 0, so the two have to change
  // together. Index 50 gives 3263h: 32h is 50 and 63h is 'c'.
  return static_cast<uint16_t>(index << 8 | 'c');
}
// Equal to the fill in the test. Its low byte is 34h and not 'c', so it cannot be mistaken for a
// numbered cell.
constexpr uint16_t kUntouched = 0x1234;

// Cells off the screen are dropped but still use up the stream. In TooWide the second row starts
// with cell 50 and not 40, and 2 * 40 = 80 cells are stored. In RowColumnZero cells 0 to 2 belong
// to row 0 and cell 3 to column 0, so cell 4 is the first one seen. An inverted window holds no
// cells, whatever the stream offers.
INSTANTIATE_TEST_SUITE_P(
    Windows, WindowFitTest,
    testing::Values(
        FitCase{"TooWide",
                "50 columns on a 40-column screen: each row's last ten cells are dropped",
                40,
                {1, 1, 2, 50},
                100,
                80,
                {{0, 39, Numbered(39)},
                 {1, 0, Numbered(50)},
                 {1, 39, Numbered(89)},
                 {2, 0, kUntouched}}},
        FitCase{"TooTall",
                "rows 24 to 27 on a 25-row screen: only rows 24 and 25 are painted",
                80,
                {24, 1, 27, 3},
                12,
                6,
                {{23, 0, Numbered(0)}, {24, 2, Numbered(5)}, {24, 3, kUntouched}}},
        FitCase{"RowColumnZero",
                "row 0 and column 0 are off the screen",
                80,
                {0, 0, 1, 2},
                6,
                2,
                {{0, 0, Numbered(4)}, {0, 1, Numbered(5)}, {0, 2, kUntouched}}},
        FitCase{"OffScreen", "a window entirely off the screen", 80, {26, 81, 30, 90}, 50, 0, {}},
        FitCase{"Inverted",
                "the bottom row above the top, the right column left of the left",
                80,
                {5, 5, 4, 4},
                4,
                0,
                {{3, 3, kUntouched}}},
        FitCase{"NoColumns", "a screen of no columns", 0, {1, 1, 1, 4}, 4, 0, {}},
        FitCase{"EndsEarly",
                "the stream ends after three of ten cells: those three are painted, the rest kept",
                80,
                {1, 1, 1, 10},
                3,
                3,
                {{0, 2, Numbered(2)}, {0, 3, kUntouched}}}),
    CaseName<FitCase>);

// Rows are stored whole where no retrace is waited for, cell by cell where one is; either way a
// run crossing the screen's edge and the row's end lands on exactly the cells a cell-by-cell
// painting stores, in the same order.
TEST(RunPaintingTest, ARunCutByTheScreenEdgeStoresTheSameCellsWithAndWithoutRetraceWaits) {
  // Rows 1-2, columns 30-50 on a 40-column screen: a run of 30, a plain cell, a run of 11.
  const std::vector<uint8_t> image = {1,    30,  2,    50,   0x07, 29,  'r',
                                      0x1E, 'p', 0x2F, 0x07, 10,   's', 0x3C};
  std::vector<uint32_t> expectedStores;
  for (uint32_t row = 0; row < 2; ++row) {
    // Columns 30 to 40 are 29 to 39 counted from 0, so 11 of each row's 21 cells are on the screen
    // and 22 stores are due in all.
    for (uint32_t column = 29; column < 40; ++column) {
      expectedStores.push_back(kColourMemory + (row * 40 + column) * 2);
    }
  }
  for (const bool retrace : {false, true}) {
    SCOPED_TRACE(retrace ? "colour graphics adapter" : "VGA");
    FakeVideo video;
    video.mode.columns = 40;
    video.FillMemory(0x1234);
    if (retrace) {
      // The fake keeps its colour base, so without these two answers it is found to be a colour
      // graphics adapter, the one that waits for a retrace.
      video.displayCombination = kNoCombination;
      video.egaInformation = kNoEga;
      // Out of a retrace, then into one: each store waits two reads.
      video.portReader = [](uint16_t, uint64_t index) { return static_cast<uint8_t>(index % 2); };
    }
    ScreenImageDisplay display(video);
    display.DisplayScreenImage(image, 0);
    // Makes sure that the two passes really take the two different ways of storing; otherwise the
    // comparison would prove nothing.
    EXPECT_EQ(display.State().retracePort, retrace ? 0x3DA : 0);
    EXPECT_EQ(StoreAddresses(video), expectedStores);
    EXPECT_EQ(video.CellAt(0xB800, 0, 0, 28), 0x1234);
    EXPECT_EQ(video.CellAt(0xB800, 0, 0, 39), 0x1E00 | 'r');  // columns 30-40 of row 1
    // Each row takes 21 cells, so the run of 30 leaves nine for row 2, in columns 30 to 38. The
    // plain cell follows in column 39, and the run of 11 shows only its first cell, in column 40,
    // before the edge cuts it.
    EXPECT_EQ(video.CellAt(0xB800, 0, 1, 29), 0x1E00 | 'r');  // the run goes on in row 2
    EXPECT_EQ(video.CellAt(0xB800, 0, 1, 38), 0x2F00 | 'p');
    EXPECT_EQ(video.CellAt(0xB800, 0, 1, 39), 0x3C00 | 's');
    EXPECT_EQ(video.CellAt(0xB800, 0, 2, 29), 0x1234);
  }
}

TEST_F(ImageDisplayTest, HeaderCutShortPaintsNothingButStillPresents) {
  // Three of the four header bytes give no complete window, so there is nowhere to paint.
  display.DisplayScreenImage(std::vector<uint8_t>{1, 1, 25}, 0);
  EXPECT_EQ(CountOf(video, Event::kStoreWord), 0u);
  EXPECT_EQ(video.presents, 1u);
}

}  // namespace
}  // namespace do2zo4
