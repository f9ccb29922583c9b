// Counting and listing over the fake disk: which entries match, how names fill the table, and
// the failures that end an operation without a critical error.
#include "dirsvc/matching_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_directory.h"

namespace do2zo4 {
namespace {

using ::testing::ElementsAre;

std::string Blanks(size_t n) {
  return std::string(n, ' ');
}

// A pattern of `length` characters: "." directories, which the fake resolves to the current
// one, and then the name pattern.
std::string PatternOfLength(size_t length, std::string_view last) {
  // Each step adds two characters, so the length is exact only when the gap is even; an odd gap
  // gives one character too many. For 79 and the 7 characters of "X*.APTX", 36 steps fill the gap
  // of 72.
  std::string pattern;
  while (pattern.size() + last.size() < length) pattern += ".\\";
  return pattern + std::string(last);
}

class MatchingFilesTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so every test starts with its own empty disk
  // and call log.
  FakeDirectory dir;
};

TEST_F(MatchingFilesTest, HiddenAndSystemFilesMatchButDirectoriesAndTheLabelDoNot) {
  // The label and the directory 5.APT have names that fit the pattern, so it must be their
  // attributes that keep them out.
  dir.disk().AddVolumeLabel("DAYS.APT");
  dir.AddFiles({"1.APT"});
  dir.AddFiles({"2.APT"}, kAttrHidden);
  dir.disk().AddDirectory("5.APT");
  dir.AddFiles({"3.APT"}, kAttrSystem);
  dir.AddFiles({"NOTES.TXT"});
  dir.AddFiles({"4.APT"}, kAttrReadOnly | kAttrArchive);

  EXPECT_EQ(dir.files.CountMatchingFiles("*.apt"), 4);
  EXPECT_EQ(dir.files.LastDosErrorNumber(), 0);

  NameTable table = BlankTable("*.apt", 4);
  dir.files.ListMatchingFiles(table);
  EXPECT_THAT(table,
              ElementsAre("*.apt", "1.APT       ", "2.APT       ", "3.APT       ", "4.APT       "));
  EXPECT_EQ(dir.files.LastDosErrorNumber(), 0);
}

TEST_F(MatchingFilesTest, ThePatternReachesDosUnchangedWithTheSearchMask) {
  dir.AddFiles({"123.APT"});
  EXPECT_EQ(dir.files.CountMatchingFiles("*.ApT"), 1);
  const auto& calls = dir.disk().Calls();
  const auto first = std::find_if(calls.begin(), calls.end(),
                                  [](const DiskCall& c) { return c.op == DiskOp::kFindFirst; });
  ASSERT_NE(first, calls.end());
  EXPECT_EQ(first->name, "*.ApT");
  // For find first the log's size field holds the attribute mask: read-only 0x01, hidden 0x02,
  // system 0x04 and archive 0x20 make 0x27. The bits for a volume label (0x08) and a directory
  // (0x10) are left out.
  EXPECT_EQ(first->size, 0x27u);
}

TEST_F(MatchingFilesTest, PatternLengthDecidesWhetherDosIsAsked) {
  struct Case {
    std::string pattern;
    uint16_t count;
    int16_t errorNumber;
  };
  // 78 characters is the longest pattern that reaches DOS. An empty one and one of 79 give error
  // 64 without a search.
  const Case cases[] = {
      {"", 0, 64},
      {PatternOfLength(79, "X*.APTX"), 0, 64},
      {PatternOfLength(78, "X*.APT"), 2, 0},
  };
  // The builder can overshoot by one, so the two lengths at the limit are confirmed before the
  // cases rely on them.
  ASSERT_EQ(cases[1].pattern.size(), 79u);
  ASSERT_EQ(cases[2].pattern.size(), 78u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // A new machine for each case, because the search count below covers the whole log and would
    // include earlier cases.
    FakeDirectory fresh;
    fresh.AddFiles({"X1.APT", "X2.APT"});
    EXPECT_EQ(fresh.files.CountMatchingFiles(c.pattern), c.count);
    EXPECT_EQ(fresh.files.LastDosErrorNumber(), c.errorNumber);

    NameTable table = BlankTable(c.pattern, 2);
    fresh.files.ListMatchingFiles(table);
    EXPECT_EQ(fresh.files.LastDosErrorNumber(), c.errorNumber);
    // The first element changes exactly when there are matches; a refused pattern leaves it blank.
    EXPECT_EQ(table[1] != Blanks(12), c.count > 0);

    // Count and listing each search once, or not at all.
    const size_t searches = c.errorNumber == 0 ? 2 : 0;
    EXPECT_EQ(fresh.CountOf(DiskOp::kFindFirst), searches);
    if (searches > 0) {
      EXPECT_EQ(fresh.disk().Calls()[3].name, c.pattern);
    }
  }
}

TEST_F(MatchingFilesTest, FailedFindFirstIsRecordedExceptThatTheCountTakesNoMatchAsNoError) {
  dir.AddFiles({"1.APT"});
  struct Case {
    std::string pattern;
    int16_t countError;
    int16_t listingError;
  };
  const Case cases[] = {
      {"*.XYZ", 0, 53},           // nothing matches
      {"NOSUCH\\*.APT", 76, 76},  // missing directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // Both cases count 0, so only the error number tells an empty result from a failed search. The
    // listing does record the lack of matches, as 53.
    EXPECT_EQ(dir.files.CountMatchingFiles(c.pattern), 0);
    EXPECT_EQ(dir.files.LastDosErrorNumber(), c.countError);

    NameTable table = BlankTable(c.pattern, 1);
    dir.files.ListMatchingFiles(table);
    EXPECT_EQ(dir.files.LastDosErrorNumber(), c.listingError);
    EXPECT_EQ(table[1], Blanks(12));
  }
}

TEST_F(MatchingFilesTest, AnotherFindFirstFailureIsRecordedThroughTheTable) {
  dir.AddFiles({"1.APT"});
  // The file would match, so the count of 0 comes from the injected fault alone. Access denied is
  // DOS code 5, which the table turns into 75.
  dir.disk().InjectOn(DiskOp::kFindFirst, 1, DiskFault::Error(DosError::kAccessDenied));
  EXPECT_EQ(dir.files.CountMatchingFiles("*.APT"), 0);
  EXPECT_EQ(dir.files.LastDosErrorNumber(), 75);
}

TEST_F(MatchingFilesTest, AnyFindNextFailureEndsTheScanNormally) {
  dir.AddFiles({"1.APT", "2.APT", "3.APT"});
  // Find first gives 1.APT and the first find next 2.APT; the second one fails, so the count ends
  // at 2 and the failure is not recorded.
  dir.disk().InjectOn(DiskOp::kFindNext, 2, DiskFault::Error(DosError::kGeneralFailure));
  EXPECT_EQ(dir.files.CountMatchingFiles("*.APT"), 2);
  EXPECT_EQ(dir.files.LastDosErrorNumber(), 0);

  // The fault's position goes on from the count above, which made two find next calls. The third
  // is therefore the listing's first, and only the name from find first reaches the table.
  dir.disk().InjectOn(DiskOp::kFindNext, 3, DiskFault::Error(DosError::kAccessDenied));
  NameTable table = BlankTable("*.APT", 3);
  dir.files.ListMatchingFiles(table);
  EXPECT_THAT(table, ElementsAre("*.APT", "1.APT       ", Blanks(12), Blanks(12)));
  EXPECT_EQ(dir.files.LastDosErrorNumber(), 0);
}

TEST_F(MatchingFilesTest, NamesOverwriteElementsInPlaceAndAShortElementStopsTheListing) {
  dir.AddFiles({"ABCDEFGH.APT", "7", "12.APT"});
  struct Case {
    std::vector<size_t> lengths;
    std::vector<std::string> expected;  // elements 1..n afterwards
    int16_t errorNumber;
  };
  // A name is padded with blanks to the length of its element, so 15 characters take
  // "ABCDEFGH.APT" and three blanks. An element shorter than 12 stops the listing with 83 even if
  // the name at hand would fit: "7" is not written into 11 characters, and the element after it
  // stays untouched.
  const Case cases[] = {
      {{12, 12, 12}, {"ABCDEFGH.APT", "7           ", "12.APT      "}, 0},
      {{15, 12, 13}, {"ABCDEFGH.APT   ", "7           ", "12.APT       "}, 0},
      {{12, 11, 12}, {"ABCDEFGH.APT", "xxxxxxxxxxx", "xxxxxxxxxxxx"}, 83},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errorNumber);
    const std::string pattern = "*.*";
    NameTable table{pattern};
    // Filled with x, not blanks, so that padding written by the listing can be told from
    // characters it left alone.
    for (size_t length : c.lengths) table.emplace_back(length, 'x');
    // Addresses are taken once the table is complete, because growing the vector may move its
    // strings. They must be the same after the listing.
    std::vector<const char*> storage;
    for (const std::string& element : table) storage.push_back(element.data());

    dir.files.ListMatchingFiles(table);
    EXPECT_EQ(table[0], pattern);
    EXPECT_EQ(std::vector<std::string>(table.begin() + 1, table.end()), c.expected);
    EXPECT_EQ(dir.files.LastDosErrorNumber(), c.errorNumber);
    for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].data(), storage[i]) << i;
  }
}

TEST_F(MatchingFilesTest, TheListingFillsAtMostTheElementsItWasGiven) {
  dir.AddFiles({"1.APT", "2.APT", "3.APT", "4.APT", "5.APT"});
  NameTable table = BlankTable("*.APT", 3);
  dir.files.ListMatchingFiles(table);
  EXPECT_THAT(table, ElementsAre("*.APT", "1.APT       ", "2.APT       ", "3.APT       "));
  // Find first and two find next calls fill three elements; the listing must not search again once
  // the table is full.
  EXPECT_EQ(dir.CountOf(DiskOp::kFindNext), 2u);
  EXPECT_EQ(dir.files.LastDosErrorNumber(), 0);

  // With no elements to fill there is nothing to write, and that is no error.
  NameTable patternOnly{"*.APT"};
  dir.files.ListMatchingFiles(patternOnly);
  EXPECT_THAT(patternOnly, ElementsAre("*.APT"));
  EXPECT_EQ(dir.files.LastDosErrorNumber(), 0);

  // Without element 0 there is no pattern at all, which gives the same 64 as an empty one.
  NameTable empty;
  dir.files.ListMatchingFiles(empty);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(dir.files.LastDosErrorNumber(), 64);
}

TEST_F(MatchingFilesTest, FewerMatchesThanElementsLeaveTheRestBlank) {
  dir.AddFiles({"1.APT", "2.APT"});
  NameTable table = BlankTable("*.APT", 4);
  dir.files.ListMatchingFiles(table);
  EXPECT_THAT(table, ElementsAre("*.APT", "1.APT       ", "2.APT       ", Blanks(12), Blanks(12)));
  // Running out of matches after at least one name is the normal end, unlike the 53 for a listing
  // that finds none.
  EXPECT_EQ(dir.files.LastDosErrorNumber(), 0);
}

TEST_F(MatchingFilesTest, EachOperationStartsWithNoErrorAndTheQueriesReportIt) {
  EXPECT_EQ(dir.files.DosErrorPending(), 0);
  // An empty pattern fails without touching the disk and leaves 64 behind for the queries.
  EXPECT_EQ(dir.files.CountMatchingFiles(""), 0);
  EXPECT_EQ(dir.files.DosErrorPending(), -1);
  EXPECT_EQ(dir.files.LastDosErrorNumber(), 64);

  dir.AddFiles({"1.APT"});
  EXPECT_EQ(dir.files.CountMatchingFiles("*.APT"), 1);
  // The successful count has cleared the earlier 64; no separate reset is needed between
  // operations.
  EXPECT_EQ(dir.files.DosErrorPending(), 0);
  EXPECT_EQ(dir.files.LastDosErrorNumber(), 0);

  // The number is kept as given, negative ones too, and any value but 0 makes the pending query
  // answer -1.
  dir.files.SetDosErrorNumber(-300);
  EXPECT_EQ(dir.files.LastDosErrorNumber(), -300);
  EXPECT_EQ(dir.files.DosErrorPending(), -1);
  dir.files.SetDosErrorNumber(0);
  EXPECT_EQ(dir.files.DosErrorPending(), 0);
}

TEST(MatchingFilesCeilingTest, ACountThatWouldPassTheCeilingStopsThere) {
  FakePlatform machine;
  HookedDisk disk(machine.disk);
  Platform platform{machine.process, machine.video, disk};
  MatchingFiles files(platform);
  // One real file lets find first succeed, so that the scan gets as far as the hook.
  machine.disk.AddFile("1.APT", {});
  size_t findNextCalls = 0;
  // Reports another match every time, so only the ceiling can end the scan.
  disk.findNext = [&](FakeDisk&) {
    ++findNextCalls;
    return DosError::kNone;
  };
  EXPECT_EQ(files.CountMatchingFiles("*.APT"), 65535);
  // Find first supplies the first match and 65534 find next calls the rest, which makes 65535, the
  // largest 16-bit count. One more would wrap it to 0, so no further call is made.
  EXPECT_EQ(findNextCalls, 65534u);
  EXPECT_EQ(files.LastDosErrorNumber(), 0);
}

}  // namespace
}  // namespace do2zo4
