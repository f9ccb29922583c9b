// The user's documentation against the program: --help and the manual page list the same options
// and exit statuses, every error the manual explains is a text the program can report, the
// failure report, the line on standard error after it and the version look as the manual says,
// the documented options and no others are accepted, the kinds of line --list and --check print
// are the ones the manual explains, and the manual's examples print what it shows when run on
// the sample.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "formats/journal_format.h"
#include "run/run_steps.h"
#include "support/journal_bytes.h"
#include "support/manual_page.h"
#include "support/program_run.h"

namespace do2zo4 {
namespace {

namespace fs = std::filesystem;
using support::Lines;
using support::Manual;
using support::ProgramOptions;
using support::ProgramResult;
using support::ReadText;
using support::ScratchDirectory;

const fs::path kSourceDir = DO2ZO4_SOURCE_DIR;

std::string WithoutTrailingBlanks(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

ProgramResult RunDo2zo4(const ScratchDirectory& directory, std::vector<std::string> arguments) {
  ProgramOptions options;
  options.arguments = std::move(arguments);
  return support::RunProgram(DO2ZO4_BINARY, directory.path(), std::move(options));
}

ProgramResult Help() {
  const ScratchDirectory directory;
  return RunDo2zo4(directory, {"--help"});
}

// The first word of each entry of the --help block that starts with `heading`, up to a blank
// line. An entry starts two blanks in; deeper lines continue the one before.
std::set<std::string> HelpBlockWords(const std::string& heading) {
  const ProgramResult help = Help();
  EXPECT_EQ(help.exitStatus, 0);
  const std::vector<std::string> lines = Lines(help.standardOutput);
  std::set<std::string> words;
  auto line = std::find(lines.begin(), lines.end(), heading);
  EXPECT_NE(line, lines.end()) << "--help has no '" << heading << "' block:\n"
                               << help.standardOutput;
  if (line == lines.end()) return words;
  for (++line; line != lines.end() && !line->empty(); ++line) {
    if (!line->starts_with("  ") || line->starts_with("   ")) continue;
    std::istringstream in(*line);
    std::string word;
    in >> word;
    words.insert(word);
  }
  return words;
}

std::set<std::string> ManualTagWords(const std::string& section) {
  std::set<std::string> words;
  for (const std::string& tag : Manual().Tags(section)) words.insert(tag.substr(0, tag.find(' ')));
  return words;
}

// The error texts of the program's message catalogue, read from its source: the table of texts
// by number and the text for numbers without one.
std::set<std::string> CatalogueTexts() {
  std::set<std::string> texts;
  const std::string table = ReadText(kSourceDir / "src" / "console" / "messages.cc");
  const std::regex entry(R"re(\{\s*\d+\s*,\s*"([^"]+)"\s*\})re");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), entry);
       it != std::sregex_iterator(); ++it) {
    texts.insert((*it)[1]);
  }
  const std::string header = ReadText(kSourceDir / "src" / "console" / "messages.h");
  std::smatch unprintable;
  if (std::regex_search(header, unprintable, std::regex(R"re(kUnprintable\s*=\s*"([^"]+)")re"))) {
    texts.insert(unprintable[1]);
  }
  return texts;
}

TEST(DocsTest, HelpAndManualListTheSameOptions) {
  const std::set<std::string> manual = ManualTagWords("OPTIONS");
  EXPECT_EQ(HelpBlockWords("Options:"), manual);
  EXPECT_TRUE(manual.contains("--help"));
}

TEST(DocsTest, HelpAndManualNameTheSameExitStatuses) {
  const std::set<std::string> expected = {"0", "1", "2", "255", "128+n"};
  EXPECT_EQ(HelpBlockWords("Exit status:"), expected);
  EXPECT_EQ(ManualTagWords("EXIT STATUS"), expected);
}

// The documented options answer with status 0 and an unknown one is refused with 2, in either
// case before anything in the directory is touched. Each option is given as it is meant to be
// used: --verbose goes with --check.
TEST(DocsTest, DocumentedOptionsAreAcceptedAndAnUnknownOneIsRefusedWithStatusTwo) {
  const std::map<std::string, std::vector<std::string>> uses = {
      {"--help", {"--help"}},
      {"-h", {"-h"}},
      {"--version", {"--version"}},
      {"-V", {"-V"}},
      {"--list", {"--list"}},
      {"-n", {"-n"}},
      {"--dry-run", {"--dry-run"}},
      {"--check", {"--check"}},
      {"--verbose", {"--check", "--verbose"}}};
  std::map<std::string, int> expectedStatus = {{"--frobnicate", 2}};
  for (const std::string& option : ManualTagWords("OPTIONS")) {
    EXPECT_TRUE(uses.contains(option))
        << "the manual documents " << option << ", which this test does not know how to use";
    expectedStatus[option] = 0;
  }
  for (const auto& [option, status] : expectedStatus) {
    SCOPED_TRACE(option);
    const ScratchDirectory directory;
    directory.Write("1.APT", support::BytesOf("day one"));
    directory.Write("ma.dat", std::vector<uint8_t>(4357, 0));
    const auto use = uses.find(option);
    const ProgramResult result =
        RunDo2zo4(directory, use != uses.end() ? use->second : std::vector<std::string>{option});
    EXPECT_EQ(result.exitStatus, status);
    EXPECT_EQ(result.standardOutput.empty(), status != 0) << result.standardOutput;
    EXPECT_EQ(result.standardError.empty(), status == 0) << result.standardError;
    EXPECT_EQ(directory.Names(), (std::vector<std::string>{"1.APT", "ma.dat"}));
    EXPECT_EQ(directory.Read("ma.dat"), std::vector<uint8_t>(4357, 0));
  }
}

// The first field of every line a report prints, and the second of a warning line: its kind.
std::set<std::string> KindsOfLine(const std::string& report) {
  std::set<std::string> kinds;
  for (const std::string& line : Lines(report)) {
    const std::string kind = line.substr(0, line.find('\t'));
    kinds.insert(kind);
    if (kind == "warning") {
      const size_t from = kind.size() + 1;
      kinds.insert(line.substr(from, line.find('\t', from) - from));
    }
  }
  return kinds;
}

std::vector<uint8_t> RecordOf(int16_t day, uint8_t fill) {
  std::vector<uint8_t> record(4357, fill);
  record[0] = static_cast<uint8_t>(day & 0xFF);
  record[1] = static_cast<uint8_t>((day >> 8) & 0xFF);
  return record;
}

// Every kind of line --list and --check print, and every kind of warning, is explained in the
// manual, and the manual explains no kind they never print.
TEST(DocsTest, ReportLinesAreOfTheKindsTheManualExplains) {
  std::set<std::string> explained = {"file"};  // --list's file line is shown as an example
  for (const std::string& tag : Manual().Tags("LOOKING BEFORE AND AFTER")) {
    explained.insert(tag.substr(0, tag.find(' ')));
  }

  std::set<std::string> printed;
  {
    // A run cut off in its batch: a journal, and a recovery that deletes and cuts.
    const ScratchDirectory directory;
    directory.Write("1.APT", support::BytesOf("one"));
    directory.Write("2.APT", support::BytesOf("two"));
    std::vector<uint8_t> schedule = support::ExpectedRecord(1, support::BytesOf("one"));
    schedule.insert(schedule.end(), schedule.begin(), schedule.begin() + 100);
    directory.Write("ma.dat", schedule);
    struct stat scheduleStatus {};
    struct stat one {};
    struct stat two {};
    ASSERT_EQ(::stat((directory / "ma.dat").c_str(), &scheduleStatus), 0);
    ASSERT_EQ(::stat((directory / "1.APT").c_str(), &one), 0);
    ASSERT_EQ(::stat((directory / "2.APT").c_str(), &two), 0);
    // A batch cut off before it was committed, the first record of it torn: the recovery cuts
    // it off.
    const Journal journal =
        support::BatchJournal(static_cast<uint64_t>(scheduleStatus.st_dev),
                              static_cast<uint64_t>(scheduleStatus.st_ino), 2,
                              {{"1.APT", static_cast<uint64_t>(one.st_ino), 1},
                               {"2.APT", static_cast<uint64_t>(two.st_ino), 2}});
    directory.Write("ma.jnl", EncodeJournal(journal));
    const ProgramResult list = RunDo2zo4(directory, {"--list"});
    EXPECT_EQ(list.exitStatus, 0) << list.standardError;
    printed.merge(KindsOfLine(list.standardOutput));
    EXPECT_TRUE(printed.contains("recovery")) << list.standardOutput;
  }
  {
    // A warning of every kind: day 0 from a name without a number, an alias that gives another
    // day, a day given twice, a long and an empty file, a record ma.dat holds already.
    const ScratchDirectory directory;
    directory.Write("ABC.APT", support::BytesOf("no number"));
    directory.Write("1.5.apt", support::BytesOf("day 2, shown as 15~1.APT"));
    directory.Write("12.apt", support::Bytes(5000, 'x'));
    directory.Write("12a.apt", {});
    directory.Write("7.APT", support::BytesOf("seven"));
    directory.Write("ma.dat", support::ExpectedRecord(7, support::BytesOf("seven")));
    const ProgramResult list = RunDo2zo4(directory, {"--list"});
    EXPECT_EQ(list.exitStatus, 0) << list.standardError;
    printed.merge(KindsOfLine(list.standardOutput));
  }
  {
    // A tail, identical records and one day with different slots.
    const ScratchDirectory directory;
    std::vector<uint8_t> schedule;
    for (const auto& record : {RecordOf(1, 'a'), RecordOf(1, 'a'), RecordOf(1, 'b')}) {
      schedule.insert(schedule.end(), record.begin(), record.end());
    }
    schedule.resize(schedule.size() + 10, 0);
    directory.Write("ma.dat", schedule);
    const ProgramResult check = RunDo2zo4(directory, {"--check", "--verbose"});
    EXPECT_EQ(check.exitStatus, 1) << check.standardError;
    printed.merge(KindsOfLine(check.standardOutput));
  }
  {
    const ScratchDirectory directory;
    const int fd = ::open((directory / "ma.dat").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const bool sparse = ::ftruncate(fd, off_t{1} << 32) == 0;
    ::close(fd);
    if (sparse) {
      printed.merge(KindsOfLine(RunDo2zo4(directory, {"--check"}).standardOutput));
    } else {
      printed.insert("refused");  // no sparse file here: the one line only such a file shows
    }
  }
  EXPECT_EQ(printed, explained);
}

TEST(DocsTest, ManualCarriesTheProgramsVersion) {
  const ScratchDirectory directory;
  const ProgramResult version = RunDo2zo4(directory, {"--version"});
  ASSERT_GE(Manual().header().size(), 4u);
  EXPECT_EQ(Manual().header()[3] + "\n", version.standardOutput);
}

TEST(DocsTest, EveryDiagnosticTheManualExplainsIsATextOfTheProgram) {
  const std::set<std::string> catalogue = CatalogueTexts();
  ASSERT_GE(catalogue.size(), 20u) << "the message table was not found in its source";
  const std::vector<std::string> diagnostics = Manual().Tags("DIAGNOSTICS");
  ASSERT_FALSE(diagnostics.empty());
  for (const std::string& text : diagnostics) {
    EXPECT_TRUE(catalogue.contains(text))
        << "the manual explains \"" << text << "\", which the program never reports";
  }
}

// The running text of a section, its lines joined as the page fills them; macro lines left out.
std::string RunningText(const std::string& section) {
  std::string text;
  for (const std::string& line : Manual().Section(section)) {
    if (!line.starts_with(".")) text += support::Unescape(line) + " ";
  }
  return text;
}

// The words of the line on standard error after "do2zo4: FILE: ", as the manual shows them: the
// file as FILE, the holder of a lock as PROGRAM and PID, the report's text as TEXT.
std::string AsTheManualShowsIt(const std::string& file, std::string words,
                               const std::string& reportText) {
  if (file != ".") {
    for (size_t at = words.find(file); at != std::string::npos; at = words.find(file, at)) {
      words.replace(at, file.size(), "FILE");
    }
  }
  words =
      std::regex_replace(words, std::regex(R"re(\([^()]*, pid [0-9]+\))re"), "(PROGRAM, pid PID)");
  if (words.starts_with(reportText + "; ")) words.replace(0, reportText.size(), "TEXT");
  return words;
}

// The manual lists the address of every step of a run at which a failure can be reported, and no
// other: the steps and the addresses they give have their home in the run's table of steps.
TEST(DocsTest, TheManualListsTheAddressOfEveryStepThatCanFail) {
  std::vector<std::string> mayFail;
  for (const RunStepEntry& entry : kRunSteps) {
    if (!entry.mayFail) continue;
    char address[5];
    std::snprintf(address, sizeof address, "%04X", static_cast<unsigned>(entry.step));
    mayFail.emplace_back(address);
  }
  EXPECT_EQ(Manual().IndentTags("DIAGNOSTICS"), mayFail);
}

// Host conditions driven through the real program: whatever report each produces, its text and
// its address are explained in the manual, and so is the line that follows it on standard error.
TEST(DocsTest, EveryReportTheProgramGivesIsExplainedInTheManual) {
  const std::vector<std::string> texts = Manual().Tags("DIAGNOSTICS");
  const std::vector<std::string> addresses = Manual().IndentTags("DIAGNOSTICS");
  ASSERT_FALSE(addresses.empty()) << "DIAGNOSTICS lists no report addresses";
  const std::string diagnostics = RunningText("DIAGNOSTICS");
  const support::Bytes day(4355, 'x');
  struct Condition {
    const char* what;
    std::function<bool(const ScratchDirectory&)> arrange;  // false: cannot be made here
  };
  const auto write = [](const ScratchDirectory& d, const char* name, const support::Bytes& bytes,
                        mode_t mode = 0644) { d.Write(name, bytes, mode); };
  const std::vector<Condition> conditions = {
      {"a name out of range", [&](const auto& d) { return write(d, "40000.APT", day), true; }},
      {"a type character that does not fit",
       [&](const auto& d) { return write(d, "40000%.APT", day), true; }},
      {"a write-protected day file",
       [&](const auto& d) { return write(d, "1.APT", day, 0444), true; }},
      {"ma.dat a directory",
       [&](const auto& d) {
         write(d, "1.APT", day);
         return fs::create_directory(d / "ma.dat");
       }},
      {"ma.dat locked elsewhere",
       [&](const auto& d) {
         write(d, "1.APT", day);
         write(d, "ma.dat", {});
         // Held by this process through a descriptor of its own until the test ends.
         static std::vector<int> held;
         const int fd = ::open((d / "ma.dat").c_str(), O_RDWR | O_CLOEXEC);
         held.push_back(fd);
         return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
       }},
      {"a directory that keeps its files",
       [&](const auto& d) {
         write(d, "1.APT", day);
         write(d, "ma.dat", {});
         return ::chmod(d.path().c_str(), 0555) == 0;
       }},
      {"ma.dat under a day file's name",
       [&](const auto& d) {
         write(d, "ma.dat", {});
         return ::link((d / "ma.dat").c_str(), (d / "1.apt").c_str()) == 0;
       }},
      {"another program's file called ma.jnl",
       [&](const auto& d) {
         write(d, "1.APT", day);
         write(d, "ma.jnl", support::BytesOf("notes"));
         return true;
       }},
      {"a journal of another version",
       [&](const auto& d) {
         write(d, "1.APT", day);
         write(d, "ma.jnl", support::BytesOf(std::string("DO2ZO4JL\x03\x00", 10)));
         return true;
       }},
      {"a ma.dat whose next record passes 4 GiB",
       [&](const auto& d) {
         write(d, "1.APT", day);
         write(d, "ma.dat", {});
         // Whole records up to 4,294,965,034 bytes: the next one would end past 4 GiB - 1.
         return ::truncate((d / "ma.dat").c_str(), 985762ll * 4357) == 0;
       }},
      {"a ma.dat of 4 GiB",
       [&](const auto& d) {
         write(d, "1.APT", day);
         write(d, "ma.dat", {});
         return ::truncate((d / "ma.dat").c_str(), 0x100000000ll) == 0;
       }},
      {"more day files than the list holds",
       [&](const auto& d) {
         for (int i = 0; i < 16383; ++i) write(d, (std::to_string(i) + ".APT").c_str(), {});
         return true;
       }},
  };
  const std::regex report(
      R"re(\r\n(.+) in line 0 of module DO2ZO4   at address 0001:([0-9A-F]{4})\r\n$)re");
  for (const Condition& condition : conditions) {
    SCOPED_TRACE(condition.what);
    ScratchDirectory directory;
    if (!condition.arrange(directory)) {
      ADD_FAILURE() << "could not be made here: " << std::strerror(errno);
      continue;
    }
    const ProgramResult result = RunDo2zo4(directory, {});
    ::chmod(directory.path().c_str(), 0755);
    EXPECT_EQ(result.exitStatus, 255);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(result.standardOutput, found, report)) << result.standardOutput;
    EXPECT_NE(std::find(texts.begin(), texts.end(), found[1].str()), texts.end())
        << "the manual does not explain \"" << found[1] << "\"";
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), found[2].str()), addresses.end())
        << "the manual does not name address " << found[2];
    std::smatch hint;
    ASSERT_TRUE(
        std::regex_match(result.standardError, hint, std::regex("do2zo4: ([^:\n]+): ([^\n]+)\n")))
        << result.standardError;
    const std::string words = AsTheManualShowsIt(hint[1], hint[2], found[1]);
    EXPECT_NE(diagnostics.find(words), std::string::npos)
        << "the manual does not show the line \"" << words << "\"";
  }
}

TEST(DocsTest, FailureReportHasTheDocumentedForm) {
  std::string format;
  for (const auto& block : Manual().Examples("DIAGNOSTICS")) {
    for (const std::string& line : block) {
      if (line.find("module DO2ZO4") != std::string::npos) format = line;
    }
  }
  ASSERT_FALSE(format.empty()) << "DIAGNOSTICS shows no report line";
  // The placeholders become what they stand for; everything else must match literally.
  std::string pattern;
  for (const char c : format) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != ' ') pattern += '\\';
    pattern += c;
  }
  pattern = std::regex_replace(pattern, std::regex("^TEXT"), "Overflow");
  pattern = std::regex_replace(pattern, std::regex("XXXX"), "[0-9A-F]{4}");
  pattern = std::regex_replace(pattern, std::regex("YYYY"), "[0-9A-F]{4}");

  const ScratchDirectory directory;
  directory.Write("40000.APT", support::BytesOf("out of range"));
  const ProgramResult result = RunDo2zo4(directory, {});
  EXPECT_EQ(result.exitStatus, 255);
  const std::vector<std::string> lines = Lines(result.standardOutput);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex(pattern)))
      << "report: " << lines.back() << "\nformat: " << format;
  EXPECT_TRUE(directory.Exists("40000.APT"));
}

// One typed command of an example transcript and what it prints.
struct ExampleStep {
  std::string command;
  std::vector<std::string> output;
};

// Lines starting "$ " are typed, "> " continue the command, other lines are its output.
std::vector<ExampleStep> TranscriptSteps(const std::vector<std::vector<std::string>>& blocks) {
  std::vector<ExampleStep> steps;
  for (const auto& block : blocks) {
    for (const std::string& line : block) {
      if (line.starts_with("$ ")) {
        steps.push_back({line.substr(2), {}});
      } else if (steps.empty()) {
        throw std::runtime_error("example output before any command: " + line);
      } else if (line.starts_with("> ")) {
        steps.back().command += "\n" + line.substr(2);
      } else {
        steps.back().output.push_back(WithoutTrailingBlanks(line));
      }
    }
  }
  return steps;
}

// Runs the steps in one shell, in order, as a user would type them, in `directory` with
// `environment`, and checks that each prints what the transcript shows and nothing goes to
// standard error.
void ExpectTranscript(const std::vector<ExampleStep>& steps, const fs::path& directory,
                      std::vector<std::string> environment) {
  ASSERT_FALSE(steps.empty());
  // Each step is announced by a marker, so that what it printed can be told apart.
  const std::string marker = "@@ step ";
  std::string script;
  for (size_t i = 0; i < steps.size(); ++i) {
    script += "echo '" + marker + std::to_string(i) + "'\n" + steps[i].command + "\n";
  }
  ProgramOptions options;
  options.arguments = {"-c", script};
  options.environment = std::move(environment);
  const ProgramResult result = support::RunProgram("/bin/sh", directory, options);
  EXPECT_EQ(result.standardError, "");

  std::vector<std::vector<std::string>> printed;
  for (const std::string& line : Lines(result.standardOutput)) {
    if (line.starts_with(marker)) {
      printed.emplace_back();
    } else if (!printed.empty()) {
      printed.back().push_back(WithoutTrailingBlanks(line));
    }
  }
  ASSERT_EQ(printed.size(), steps.size()) << result.standardOutput;
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(printed[i], steps[i].output) << "$ " << steps[i].command;
  }
}

bool ToolsPresent(std::string& missing) {
  for (const char* tool : {"/usr/bin/xxd", "/usr/bin/setsid"}) {
    if (!fs::exists(tool)) {
      missing = tool;
      return false;
    }
  }
  return true;
}

TEST(DocsTest, ExamplesPrintWhatTheManualShowsForTheSample) {
  std::string missing;
  if (!ToolsPresent(missing)) GTEST_SKIP() << missing << " is not installed";
  const ScratchDirectory sample;
  for (const auto& file : fs::directory_iterator(kSourceDir / "testdata" / "sample")) {
    fs::copy_file(file.path(), sample.path() / file.path().filename());
  }
  ExpectTranscript(
      TranscriptSteps(Manual().Examples("EXAMPLES")), sample.path(),
      {"PATH=" + fs::path(DO2ZO4_BINARY).parent_path().string() + ":/usr/bin:/bin", "LC_ALL=C"});
}

// The shell blocks of a README section whose lines start "$ ", as they stand.
std::vector<std::vector<std::string>> ReadmeTranscripts(const std::string& heading) {
  std::vector<std::vector<std::string>> blocks;
  bool inSection = false;
  bool inBlock = false;
  for (const std::string& line : Lines(ReadText(kSourceDir / "README.md"))) {
    if (line.starts_with("## ")) inSection = line == "## " + heading;
    if (!inSection) continue;
    if (!inBlock && line == "```sh") {
      inBlock = true;
      blocks.emplace_back();
    } else if (inBlock && line == "```") {
      inBlock = false;
    } else if (inBlock) {
      blocks.back().push_back(line);
    }
  }
  std::erase_if(
      blocks, [](const auto& block) { return block.empty() || !block.front().starts_with("$ "); });
  return blocks;
}

// The commands of the README's shell blocks in a section, a line ending in a backslash joined
// with the next.
std::vector<std::string> ReadmeCommands(const std::string& heading) {
  std::vector<std::string> commands;
  bool inSection = false;
  bool inBlock = false;
  bool continued = false;
  for (const std::string& line : Lines(ReadText(kSourceDir / "README.md"))) {
    if (line.starts_with("## ")) inSection = line == "## " + heading;
    if (!inSection) continue;
    if (!inBlock && line == "```sh") {
      inBlock = true;
    } else if (inBlock && line == "```") {
      inBlock = false;
    } else if (inBlock) {
      if (continued) {
        commands.back() += " " + line.substr(std::min(line.find_first_not_of(' '), line.size()));
      } else {
        commands.push_back(line);
      }
      std::string& command = commands.back();
      continued = command.ends_with('\\');
      if (continued) command.erase(command.find_last_not_of(" \\") + 1);
    }
  }
  return commands;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The packages .ci/run makes sure of, from its list "packages=(...)".
std::vector<std::string> CiPackages() {
  const std::string script = ReadText(kSourceDir / ".ci" / "run");
  std::smatch list;
  if (!std::regex_search(script, list, std::regex(R"re(\npackages=\(([^)]*)\))re"))) return {};
  return Words(list[1]);
}

// The set-up lines install, unattended on a fresh Debian, what CI installs: the first refreshes
// the package lists, none waits for an answer or pulls in what is only recommended, and together
// they name each package CI needs once, and none that every Debian system has.
TEST(DocsTest, TheReadmeSetUpInstallsUnattendedWhatCiInstalls) {
  std::vector<std::string> installs;
  for (const std::string& command : ReadmeCommands("Set-up: two commands")) {
    if (command.find("apt-get") != std::string::npos) installs.push_back(command);
  }
  ASSERT_GE(installs.size(), 1u) << "the README's set-up has no apt-get line";
  const std::string install = "apt-get install -y --no-install-recommends ";
  std::vector<std::string> named;
  for (size_t i = 0; i < installs.size(); ++i) {
    const std::string start = i == 0 ? "apt-get update && " + install : install;
    ASSERT_TRUE(installs[i].starts_with(start)) << installs[i];
    const std::vector<std::string> packages = Words(installs[i].substr(start.size()));
    EXPECT_FALSE(packages.empty()) << installs[i];
    named.insert(named.end(), packages.begin(), packages.end());
  }
  const std::vector<std::string> ci = CiPackages();
  ASSERT_FALSE(ci.empty()) << ".ci/run has no list of packages";
  EXPECT_EQ(std::set<std::string>(named.begin(), named.end()),
            std::set<std::string>(ci.begin(), ci.end()));
  EXPECT_EQ(std::set<std::string>(named.begin(), named.end()).size(), named.size())
      << "a package is named twice";
  // Where dpkg knows the packages (CI installs them all), none is one every system has: naming
  // one makes apt offer to upgrade it and what it needs.
  if (!fs::exists("/usr/bin/dpkg-query")) return;
  const ScratchDirectory directory;
  for (const std::string& package : named) {
    ProgramOptions options;
    options.arguments = {"-W", "-f=${Essential}", package};
    const ProgramResult essential =
        support::RunProgram("/usr/bin/dpkg-query", directory.path(), options);
    EXPECT_NE(essential.standardOutput, "yes") << package << " is on every Debian system";
  }
}

// The tour is run exactly as printed, from a tree laid out as a clone after the set-up commands
// (the built program in build/, the sample in testdata/), with nothing of ours on PATH.
TEST(DocsTest, TheReadmeTourRunsAsPrinted) {
  std::string missing;
  if (!ToolsPresent(missing)) GTEST_SKIP() << missing << " is not installed";
  const ScratchDirectory clone;
  fs::create_directories(clone.path() / "build");
  fs::create_directories(clone.path() / "testdata" / "sample");
  fs::create_directories(clone.path() / "tmp");
  fs::copy_file(DO2ZO4_BINARY, clone.path() / "build" / "do2zo4");
  for (const auto& file : fs::directory_iterator(kSourceDir / "testdata" / "sample")) {
    fs::copy_file(file.path(), clone.path() / "testdata" / "sample" / file.path().filename());
  }
  const std::vector<ExampleStep> steps = TranscriptSteps(ReadmeTranscripts("A short tour"));
  ASSERT_GE(steps.size(), 3u) << "the README's tour has no transcript";
  ExpectTranscript(steps, clone.path(),
                   {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=" + clone.path().string(),
                    "TMPDIR=" + (clone.path() / "tmp").string()});
  // The sample copy is read, never changed.
  for (const auto& file : fs::directory_iterator(kSourceDir / "testdata" / "sample")) {
    EXPECT_EQ(ReadText(clone.path() / "testdata" / "sample" / file.path().filename()),
              ReadText(file.path()));
  }
}

}  // namespace
}  // namespace do2zo4
