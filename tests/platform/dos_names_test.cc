/*
 * Checks the DOS name rules as plain functions, without any disk: wildcard matching, 8.3 validity,
 * ASCII-only case folding, short aliases for long host names, and path splitting. Most tests walk
 * a table of inputs and expected results, so a new rule usually needs just a new row. The groups
 * also check each other: upper-casing a short name must agree with the validity test, and each
 * expected alias must itself be a valid short name.
 */
#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

namespace do2zo4 {
namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(DosNamesTest, MatchesDosPatternFollowsDosWildcardRules) {
  const MatchCase cases[] = {
      {"*.apt", "123.APT", true},
      {"*.APT", "notes.apt", true},  // case-insensitive both ways
      {"*.apt", "123.APX", false},
      {"*.apt", "123", false},
      {"*.apt", "x.aptx", false},
      {"*.apt", "notes.apt.bak", false},  // the extension is after the last dot
      {"*.apt", "verylongname.apt", true},
      {"*.apt", "a.b.apt", true},
      {"*.apt", ".apt", true},  // an empty name field is all "*" needs
      {"*.apt", "apt", false},
      {"*.apt", "x.apt.", false},
      {"*.apt", "x.apu", false},
      {"*X.APT", "ABC.APT", true},
      {"*", "README", true},
      {"*", "README.TXT", false},  // "*" alone: names without extension only
      {"*.*", "README", true},
      {"*.*", "README.TXT", true},
      {"*.", "README", true},
      {"*.", "README.TXT", false},
      {"?.APT", "5.APT", true},
      {"?.APT", "55.APT", false},
      {"??.APT", "5.APT", true},  // "?" also matches the end of the field
      {"A?C.T?T", "ABC.TXT", true},
      {"A?C.T?T", "AC.TXT", false},
      {"1*9.APT", "123.APT", true},  // "*" ends the field: what follows it is ignored
      {"AB.APT", "ABC.APT", false},
      {"ABC.APT", "AB.APT", false},
      {"ABC.AP", "ABC.APT", false},
      {"ABC.APT", "ABC.APT", true},
      {".APT", "X.APT", false},
      {"", "", true},
      {"", "X", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesDosPattern(c.pattern, c.name), c.matches)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
  }
}

TEST(DosNamesTest, IsValidShortNameAcceptsOnly83NamesOfTheShortAlphabet) {
  const std::pair<std::string, bool> cases[] = {
      {"123.APT", true},
      {"notes.apt", true},
      {"ABCDEFGH.XYZ", true},
      {"ABCDEFGHI.XYZ", false},  // stem of 9
      {"A.XYZW", false},         // extension of 4
      {"README", true},
      {"A", true},
      {"A.", false},
      {".APT", false},
      {"", false},
      {".", false},
      {"..", false},
      {"A.B.C", false},
      {"A B.TXT", false},
      {"A+B.TXT", false},
      {"A,B", false},
      {"A*.TXT", false},
      {"A?", false},
      {"A\\B", false},
      {"!#$%&'()", true},
      {"-@^_`{}~", true},
      {"&H1F.APT", true},
      {std::string("\x80\xff.A"), true},
      {std::string("A\x7f"), false},
      {std::string("A\x01"), false},
  };
  for (const auto& [name, valid] : cases) {
    EXPECT_EQ(IsValidShortName(name), valid) << "\"" << name << "\"";
    // Twelve characters hold the longest valid name, 8 + 1 + 3. The buffer is looked at only for
    // valid names and only up to the input's length, so no terminator is assumed.
    std::array<char, 12> upper{};
    EXPECT_EQ(ToUpperShortName(name, upper), valid) << "\"" << name << "\"";
    if (valid) {
      EXPECT_EQ(std::string(upper.data(), name.size()), ToUpperDos(name)) << name;
    }
  }
}

TEST(DosNamesTest, CaseHelpersTouchAsciiLettersOnly) {
  EXPECT_EQ(ToUpperDos("ma.dat-\xe4z"), "MA.DAT-\xe4Z");
  EXPECT_TRUE(EqualsIgnoringCase("Ma.Dat", "MA.DAT"));
  EXPECT_FALSE(EqualsIgnoringCase("MA.DAT", "MA.DA"));
  // These bytes differ by 0x20, just as an ASCII letter pair does, so folding by that bit alone
  // would wrongly call them equal.
  EXPECT_FALSE(EqualsIgnoringCase("\xe4", "\xc4"));
  EXPECT_TRUE(HasWildcards("*.apt"));
  EXPECT_TRUE(HasWildcards("a?.apt"));
  EXPECT_FALSE(HasWildcards("a.apt"));
}

TEST(DosNamesTest, MakeShortAliasBuildsFatStyleNames) {
  // The number eats into the stem so that stem, tilde and digits stay within 8 characters:
  // "VERYLO~1" keeps six letters, "VERYL~12" five and "V~123456" only one.
  const struct {
    const char* hostName;
    int n;
    const char* alias;
  } cases[] = {
      {"verylongname.apt", 1, "VERYLO~1.APT"},
      {"verylongname.apt", 12, "VERYL~12.APT"},
      {"verylongname.apt", 123456, "V~123456.APT"},
      {"my notes.text", 1, "MYNOTE~1.TEX"},  // blanks vanish, extension cut to 3
      {"a+b,c;d=e[f]g.apt", 2, "A_B_C_~2.APT"},
      {"archive.tar.gz", 1, "ARCHIV~1.GZ"},  // extra dots vanish
      {".profile", 1, "PROFIL~1"},           // leading dots are dropped
      {"ab", 3, "AB~3"},
      {"x*y.a?b", 1, "X_Y~1.A_B"},
      {"   .apt", 1, "_~1.APT"},
      {"lower.Apt", 1, "LOWER~1.APT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeShortAlias(c.hostName, c.n), c.alias) << c.hostName << " " << c.n;
    EXPECT_TRUE(IsValidShortName(c.alias)) << c.alias;
  }
  // The stem comes back uncut, here 10 characters; MakeShortAlias shortens it to "ARCHIV" to make
  // room for "~1".
  EXPECT_EQ(ShortAliasStem("archive.tar.gz"), "ARCHIVETAR");
  EXPECT_EQ(ShortAliasExtension("archive.tar.gz"), "GZ");
  EXPECT_EQ(ShortAliasExtension("noext"), "");
  EXPECT_THROW(MakeShortAlias("x", 0), std::out_of_range);
  // The highest number is 999999. Seven digits and the tilde would fill all 8 characters and leave
  // no stem.
  EXPECT_THROW(MakeShortAlias("x", 1000000), std::out_of_range);
}

TEST(DosNamesTest, SplitDosPathSeparatesDriveDirectoryAndLast) {
  // A drive of 0 means none was given, and a letter comes back in upper case. The separator before
  // the last part is dropped, as in "\SUB", unless it is the whole directory: then it stays, so
  // that the root differs from the current directory.
  const struct {
    const char* path;
    char drive;
    const char* directory;
    const char* last;
  } cases[] = {
      {"*.apt", 0, "", "*.apt"},
      {"C:\\SUB\\*.APT", 'C', "\\SUB", "*.APT"},
      {"sub/x*.apt", 0, "sub", "x*.apt"},
      {"a:*.*", 'A', "", "*.*"},
      {"\\*.APT", 0, "\\", "*.APT"},
      {"C:/", 'C', "/", ""},
      {"one\\two/three.apt", 0, "one\\two", "three.apt"},
      {"1:x", 0, "", "1:x"},  // not a drive letter
      {"", 0, "", ""},
  };
  for (const auto& c : cases) {
    const DosPath split = SplitDosPath(c.path);
    EXPECT_EQ(split.drive, c.drive) << c.path;
    EXPECT_EQ(split.directory, c.directory) << c.path;
    EXPECT_EQ(split.last, c.last) << c.path;
  }
}

}  // namespace
}  // namespace do2zo4
