// Host directory listings on their own: short names and aliases in byte order, the memo of names
// handed out, when a listing may be kept, and that changes always show.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/disk/clock_steps.h"
#include "host/disk/directory_cache.h"
#include "host/disk/directory_listing.h"
#include "host/disk/fd.h"
#include "host/disk/names.h"
#include "host/disk/short_name_assignment.h"
#include "host/disk/short_names.h"
#include "support/host_test_dir.h"

namespace do2zo4 {
namespace {

using testing::TempDir;

// Returns the short names in byte order of the host names, not in the order given. Names are
// numbered from inode 100 after sorting, so a test can tell which inode a name gets, and the
// directory is {1, 1}, which a memo must use as well to have any effect here.
std::vector<std::string> ShortNamesOf(std::vector<std::string> hostNames,
                                      const ShortNameMemo& memo = {}) {
  std::sort(hostNames.begin(), hostNames.end());
  DirectoryListing listing;
  uint64_t inode = 100;
  for (const std::string& name : hostNames) listing.Add(name, inode++, 0);
  listing.SortByHostName();
  AssignShortNames(listing, DirectoryId{1, 1}, memo);
  std::vector<std::string> shortNames;
  for (const HostEntry& entry : listing.entries()) {
    shortNames.emplace_back(entry.shortName.view());
  }
  return shortNames;
}

// The text must be one that ShortName::From accepts, as its result is unwrapped without a check.
ShortName Short(std::string_view text) {
  return ShortName::From(text).value();
}

// Listings come in any order: in the order made, reversed, or mixed; names that share a long
// prefix, and names that are prefixes of others, included.
TEST(ShortNamesTest, ListingsAreSortedByHostNameWhateverOrderTheyComeIn) {
  std::vector<std::string> sorted = {
      "A", "B.APT",   "appointment", "appointment 1", "appointment 10", "appointment 2",
      "b", "\xe4.apt"};
  // std::string compares bytes as unsigned, so the name that starts with 0xE4 comes last. A
  // listing that compared signed chars would put it first and fail here.
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> shuffled = sorted;
  // The fixed seed gives the same mixed order on every run, so a failure can be repeated.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  const std::vector<std::string> reversed(sorted.rbegin(), sorted.rend());
  const std::vector<std::string>* const orders[] = {&sorted, &reversed, &shuffled};
  for (const std::vector<std::string>* order : orders) {
    DirectoryListing listing;
    uint64_t inode = 1;
    for (const std::string& name : *order) listing.Add(name, inode++, 0);
    listing.SortByHostName();
    std::vector<std::string> names;
    for (const HostEntry& entry : listing.entries()) names.emplace_back(listing.HostName(entry));
    EXPECT_EQ(names, sorted);
    // Each entry moved with its own inode.
    for (const HostEntry& entry : listing.entries()) {
      // Inodes were given from 1 in the order of adding, so an entry's inode must be its name's
      // position in that order plus one. In the reversed order "\xe4.apt" is added first, gets
      // inode 1, and must still have it after sorting to the end.
      const auto at = std::find(order->begin(), order->end(), listing.HostName(entry));
      EXPECT_EQ(entry.inode, static_cast<uint64_t>(at - order->begin()) + 1);
    }
  }
}

// The expected names follow the sorted host names: upper case sorts before lower case, so "APT"
// comes before "a b.apt". In the last case "longname.file.apt" sorts first, as 'm' is below '~',
// and would take LONGNA~1.APT, but that is the plain form of the other name, so it gets number 2.
TEST(ShortNamesTest, ValidNamesShowUpperCasedOthersGetUniqueAliases) {
  // In byte order of the host names.
  EXPECT_EQ(
      ShortNamesOf({"123.apt", "a b.apt", "x+y.apt", "two.dots.apt", "appointments.apt", "APT"}),
      (std::vector<std::string>{"123.APT", "APT", "AB~1.APT", "APPOIN~1.APT", "TWODOT~1.APT",
                                "X_Y~1.APT"}));
  // Of two names differing only in case the first in byte order keeps the plain name.
  EXPECT_EQ(ShortNamesOf({"day.apt", "Day.apt", "DAY.APT"}),
            (std::vector<std::string>{"DAY.APT", "DAY~1.APT", "DAY~2.APT"}));
  // A valid name is never pushed aside by an alias made earlier in byte order.
  EXPECT_EQ(ShortNamesOf({"longname.file.apt", "longna~1.apt"}),
            (std::vector<std::string>{"LONGNA~2.APT", "LONGNA~1.APT"}));
}

// All 3000 names want the same alias stem, so the number has to grow, and its digits take their
// room from the stem: six letters and one digit, or three letters and four digits, both fill the
// eight characters before the dot.
TEST(ShortNamesTest, ManySimilarLongNamesStayUnique) {
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) names.push_back("appointment-" + std::to_string(i) + ".apt");
  const std::vector<std::string> shortNames = ShortNamesOf(names);
  std::set<std::string> unique(shortNames.begin(), shortNames.end());
  EXPECT_EQ(unique.size(), names.size());
  EXPECT_TRUE(unique.count("APPOIN~1.APT"));
  EXPECT_TRUE(unique.count("APP~3000.APT"));
}

TEST(ShortNamesTest, ANameHandedOutStaysWithItsEntry) {
  ShortNameMemo memo;
  // "longnames.apt" was shown as LONGNA~1.APT; a new "longnam.b.apt" sorts before it.
  memo.Remember(DirectoryId{1, 1}, Short("LONGNA~1.APT"), "longnames.apt", 101, 101);
  // Sorted, "longnam.b.apt" gets inode 100 and "longnames.apt" 101, which is the inode remembered.
  // The remembered name is therefore reserved for the second entry, and the first has to take
  // number 2.
  EXPECT_EQ(ShortNamesOf({"longnam.b.apt", "longnames.apt"}, memo),
            (std::vector<std::string>{"LONGNA~2.APT", "LONGNA~1.APT"}));
  // Another file under the old host name (another inode) is not the one shown.
  memo.Remember(DirectoryId{1, 1}, Short("LONGNA~1.APT"), "longnames.apt", 7, 7);
  // The memo now holds inode 7 for the name while the entry has 101, so the memory does not apply
  // and the numbers go out in byte order again.
  EXPECT_EQ(ShortNamesOf({"longnam.b.apt", "longnames.apt"}, memo),
            (std::vector<std::string>{"LONGNA~1.APT", "LONGNA~2.APT"}));
}

TEST(ShortNamesTest, ANameSpellsOnlyItselfExactly) {
  const ShortName day = Short("DAY.APT");
  EXPECT_TRUE(day.Spells("DAY.APT"));
  // The explicit lengths keep the zero bytes inside the views. A comparison that stopped at a
  // zero, or that took the padding of a short name for text, would wrongly accept "DAY.APT\0".
  for (const std::string_view other :
       {std::string_view("DAY.AP"), std::string_view("DAY.APTX"), std::string_view("day.apt"),
        std::string_view("DAY.APT\0", 8), std::string_view("DAY\0APT", 7), std::string_view(),
        std::string_view("DAY.APT.LONGER.THAN.A.SHORT.NAME")}) {
    EXPECT_FALSE(day.Spells(other)) << other;
  }
  // An empty short name must not match a lone zero byte either, since the length counts as well as
  // the bytes.
  EXPECT_FALSE(ShortName{}.Spells(std::string_view("\0", 1)));
}

TEST(ShortNamesTest, ALongNameSpellsOnlyItselfInEveryByte) {
  // The lengths are 8, 12 and 9 characters; 12 is the longest an 8.3 name can be.
  for (const std::string_view name : {"ABCDEFGH", "ABCDEFGH.APT", "ABCDE.APT"}) {
    const ShortName shortName = Short(name);
    EXPECT_TRUE(shortName.Spells(name)) << name;
    for (size_t i = 0; i < name.size(); ++i) {
      std::string other(name);
      // None of the names contains an underscore, so each replacement really changes the byte at
      // i, and a comparison that skipped any position would be caught.
      other[i] = '_';
      EXPECT_FALSE(shortName.Spells(other)) << other;
    }
    EXPECT_FALSE(shortName.Spells(name.substr(0, name.size() - 1))) << name;
  }
}

TEST(ShortNameMemoTest, FindsTheLatestTargetOfEveryNameInItsDirectory) {
  ShortNameMemo memo;
  const DirectoryId dir{1, 1};
  const auto nameOf = [](int i) { return "F" + std::to_string(i) + ".APT"; };
  struct Expected {
    std::string hostName;
    uint64_t listedInode;
    uint64_t fileInode;
  };
  std::vector<Expected> expected(200);
  std::vector<int> order(expected.size());
  std::iota(order.begin(), order.end(), 0);
  // Names are remembered in a mixed order, so finding them cannot depend on their having arrived
  // sorted.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (const int i : order) {
    const std::string name = nameOf(i);
    // Even numbers have a host name equal to the short name, odd ones a host name that differs in
    // case. Both kinds must come back exactly as given.
    const std::string hostName = i % 2 == 0 ? name : "f" + std::to_string(i) + ".apt";
    expected[static_cast<size_t>(i)] = {hostName, uint64_t(i), uint64_t(i) + 1000};
    memo.Remember(dir, Short(name), hostName, uint64_t(i), uint64_t(i) + 1000);
  }
  // Names shown again, some for other entries, some for the same one.
  for (const int i : order) {
    if (i % 3 != 0) continue;
    // A reference, so the expectation changes along with the memo. Multiples of six get a new
    // target, as 6 becomes "renamed 6" with inodes 5006 and 6006, while odd multiples of three,
    // such as 9, are remembered again unchanged.
    Expected& again = expected[static_cast<size_t>(i)];
    if (i % 2 == 0)
      again = {"renamed " + std::to_string(i), uint64_t(i) + 5000, uint64_t(i) + 6000};
    memo.Remember(dir, Short(nameOf(i)), again.hostName, again.listedInode, again.fileInode);
  }
  // The same short name in another directory must not replace the target that F1.APT has in the
  // first one.
  memo.Remember(DirectoryId{1, 2}, Short("F1.APT"), "elsewhere", 1, 1);

  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const std::optional<ShortNameMemo::Target> found = memo.Find(dir, nameOf(int(i)));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->hostName, expected[i].hostName);
    // Reads the byte just past the view, which is valid only because the memo keeps a terminating
    // zero there. With it, data() can be passed to calls that take a C string.
    EXPECT_EQ(found->hostName.data()[found->hostName.size()], '\0');
    EXPECT_EQ(found->listedInode, expected[i].listedInode);
    EXPECT_EQ(found->fileInode, expected[i].fileInode);
  }
  // Names remembered twice must be visited once, and the entry of directory {1, 2} not at all,
  // which leaves exactly 200.
  size_t visited = 0;
  memo.ForEach(dir, [&](const ShortName&, const ShortNameMemo::Target&) { ++visited; });
  EXPECT_EQ(visited, expected.size());
  EXPECT_FALSE(memo.Find(dir, "F200.APT"));
  // "f1.apt" is the host name behind F1.APT, yet it is not found: the lookup goes by the short
  // name, in its exact case.
  EXPECT_FALSE(memo.Find(dir, "f1.apt"));
  EXPECT_FALSE(memo.Find(dir, ""));
  // Text too long for any short name must simply miss, not be cut to fit.
  EXPECT_FALSE(memo.Find(dir, "LONGER THAN A SHORT NAME"));
  EXPECT_EQ(memo.Find(DirectoryId{1, 2}, "F1.APT")->hostName, "elsewhere");
  EXPECT_FALSE(memo.Find(DirectoryId{9, 9}, "F1.APT"));
}

TEST(ChangeTimesTest, LaterChangesShowOnceTheClockHasMovedOnAStep) {
  struct Case {
    timespec changed;
    timespec now;
    bool shows;
  };
  // The trailing zeros of the change time show how coarse its clock may be. With 10000000 ns the
  // step may be a hundredth of a second, so 19999999 still lies in the same step and 20000000 in
  // the next. With 0 ns the step may be two seconds, so only 102 is late enough for a change at
  // 100.
  const std::vector<Case> cases = {
      {{100, 123456789}, {100, 123456789}, false},  // the same tick
      {{100, 123456789}, {100, 123456790}, true},
      {{100, 999999999}, {101, 0}, true},
      {{100, 10000000}, {100, 19999999}, false},  // hundredths of a second
      {{100, 10000000}, {100, 20000000}, true},
      {{100, 0}, {101, 999999999}, false},  // whole seconds, maybe two
      {{100, 0}, {102, 0}, true},
      {{200, 5}, {100, 0}, false},  // a change time ahead of the clock
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.changed.tv_sec << "." << c.changed.tv_nsec << " at "
                                      << c.now.tv_sec << "." << c.now.tv_nsec);
    EXPECT_EQ(LaterChangesShow(c.changed, c.now), c.shows);
  }
}

class DirectoryCacheTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Members are initialised in the order declared: the directory must exist before it is opened,
  // and the descriptor be open before the directory is identified through it.
  UniqueFd fd{::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  DirectoryId id = IdentifyDirectory(fd.get()).value();
  DirectoryCache cache;
};

// However soon after a read the directory changes, the next read shows the change.
TEST_F(DirectoryCacheTest, ChangesMadeElsewhereAlwaysShow) {
  // There is no wait between a read and the next write, so both may fall within one tick of the
  // file system's clock and leave the change time as it was. A cache that trusted an equal change
  // time would then return one entry too few.
  for (size_t round = 0; round < 20; ++round) {
    dir.Write(std::to_string(round) + ".apt", {});
    const DirectoryCache::Result read = cache.Listing(fd.get(), id);
    ASSERT_TRUE(read.listing);
    EXPECT_EQ(read.listing->entries().size(), round + 1);
  }
}

TEST_F(DirectoryCacheTest, KeepsTheListingOfAnUnchangedDirectory) {
  dir.Write("1.apt", {});
  dir.Write("2.apt", {});
  // Without this wait the first listing could be too close to the writes to be kept, and the
  // comparison of pointers below would fail.
  testing::WaitUntilListingsAreKept(dir.path());
  const DirectoryCache::Result first = cache.Listing(fd.get(), id);
  ASSERT_TRUE(first.listing);
  EXPECT_EQ(cache.Listing(fd.get(), id).listing, first.listing);
  EXPECT_TRUE(cache.Keeps(first.listing.get()));

  const DirectoryCache::Result fresh =
      cache.Listing(fd.get(), id, DirectoryCache::Freshness::kReadNow);
  ASSERT_TRUE(fresh.listing);
  // Both results are still held here, so different pointers do mean two separate listings, even
  // though the directory did not change.
  EXPECT_NE(fresh.listing, first.listing);
  EXPECT_EQ(fresh.listing->entries().size(), 2u);
  EXPECT_TRUE(cache.Keeps(fresh.listing.get()));
  cache.Forget();
  EXPECT_FALSE(cache.Keeps(fresh.listing.get()));
  EXPECT_NE(cache.Listing(fd.get(), id).listing, fresh.listing);
}

// A directory whose records take many reads of the kernel's records, each entry once, in order.
TEST_F(DirectoryCacheTest, ReadsEveryEntryOfADirectoryTooBigForOneRead) {
  std::vector<std::string> hostNames;
  // On Linux each of these names takes a directory record of 56 bytes, about 168000 bytes in all.
  for (int i = 0; i < 3000; ++i) {
    hostNames.push_back("appointments of day number " + std::to_string(i) + ".apt");
    dir.Write(hostNames.back(), {});
  }
  ::mkdir((dir.path() / "sub").c_str(), 0755);
  // Subdirectories are listed too; telling them apart is left to the entry's type, checked at the
  // end.
  hostNames.push_back("sub");
  std::sort(hostNames.begin(), hostNames.end());
  DirectoryListing listing;
  ASSERT_EQ(ReadDirectory(fd.get(), id, ShortNameMemo{}, listing), 0);
  std::vector<std::string> read;
  std::set<std::string> shortNames;
  for (const HostEntry& entry : listing.entries()) {
    read.emplace_back(listing.HostName(entry));
    shortNames.emplace(entry.shortName.view());
  }
  EXPECT_EQ(read, hostNames);
  EXPECT_EQ(shortNames.size(), hostNames.size());
  EXPECT_EQ(listing.FindHostName("sub")->type, DT_DIR);
}

}  // namespace
}  // namespace do2zo4
