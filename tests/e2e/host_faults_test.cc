// The built program against real faults of the machine, one of each class the fault suite
// injects on the fake disk: a full disk and a file-size limit (Disk full), a read-only mount (a
// write-protect critical error), a full directory and a full table of open files (Too many
// files), a day file the user may not read (Path/File access error), a directory the user may
// not read (Path not found) and a device that fails the read (Device I/O error); the manual
// explains each report's text and address, and the line on standard error names the file. Each
// run is a script's: standard output and standard error to files, standard input from
// /dev/null, no controlling terminal. Mounts are made in a mount namespace of
// this test process, so none outlives it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/manual_page.h"
#include "support/program_run.h"
#include "support/run_text.h"

namespace do2zo4 {
namespace {

using support::Converting;
using support::Hint;
using support::kStarted;
using support::Pattern;
using support::Report;
using support::SeeManual;

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, Bytes>;  // a directory's regular files by name

constexpr size_t kRecordSize = 4357;

std::string ErrnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

Bytes RecordOf(int16_t day, const Bytes& dayFile) {
  Bytes record(kRecordSize, 0);
  record[0] = static_cast<uint8_t>(day & 0xFF);
  record[1] = static_cast<uint8_t>((day >> 8) & 0xFF);
  std::copy_n(dayFile.begin(), std::min(dayFile.size(), kRecordSize - 2), record.begin() + 2);
  return record;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

Files FilesIn(const fs::path& directory) {
  Files files;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] =
        Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// Names and sizes, for a readable message when two directories differ.
std::string Listing(const Files& files) {
  std::string text;
  for (const auto& [name, bytes] : files) {
    text += name + " (" + std::to_string(bytes.size()) + " bytes) ";
  }
  return text;
}

// The directory holds exactly `expected`.
void ExpectFiles(const fs::path& directory, const Files& expected) {
  const Files found = FilesIn(directory);
  EXPECT_TRUE(found == expected) << "found " << Listing(found) << "\nexpected "
                                 << Listing(expected);
}

// Mounts made from here on are this process's own and vanish with it. Empty when that worked.
const std::string& PrivateMounts() {
  static const std::string error = [] {
    if (::unshare(CLONE_NEWNS) != 0) return ErrnoText("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return ErrnoText("making / private");
    }
    return std::string();
  }();
  return error;
}

// A fresh directory, optionally with a tmpfs on it; removed (and unmounted) at the end.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "do2zo4-faults-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Scratch() {
    UnmountAll();
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

  // Mounts a tmpfs with these options here; the reason when this machine refuses.
  std::string MountTmpfs(const std::string& options) {
    if (!PrivateMounts().empty()) return PrivateMounts();
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      return ErrnoText("mount -t tmpfs -o " + options);
    }
    mounts_.push_back(path_);
    return {};
  }
  std::string RemountReadOnly() {
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                nullptr) != 0) {
      return ErrnoText("remount read-only");
    }
    return {};
  }
  void UnmountAll() {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    mounts_.clear();
  }
  // Puts `source` in place of the file `name` until UnmountAll.
  std::string BindOver(const fs::path& source, const std::string& name) {
    if (!PrivateMounts().empty()) return PrivateMounts();
    const fs::path target = path_ / name;
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return ErrnoText("mount --bind " + source.string());
    }
    mounts_.push_back(target);
    return {};
  }

 private:
  fs::path path_;
  std::vector<fs::path> mounts_;
};

// How the run is started, beyond the script's defaults.
struct RunLimits {
  std::optional<rlim_t> openFiles = std::nullopt;  // ulimit -n
  std::optional<rlim_t> fileSize = std::nullopt;   // ulimit -f, in bytes
  std::optional<uid_t> user = std::nullopt;        // run as this ordinary user (and group)
  std::optional<gid_t> group = std::nullopt;
  std::string program = DO2ZO4_BINARY;  // the binary run, the built one unless a copy is given
};

struct RunResult {
  std::optional<int> exitStatus;
  int signal = 0;
  std::string output;   // standard output
  std::string errors;   // standard error
  std::string failure;  // why the program could not be run
};

// Runs the program in `directory` in a session of its own, as a script would, and waits for it.
RunResult RunConverter(const fs::path& directory, const RunLimits& limits = {}) {
  RunResult result;
  Scratch outputs;
  const std::string outPath = (outputs / "output").string();
  const std::string errPath = (outputs / "errors").string();
  const std::string dir = directory.string();
  const char* const binary = limits.program.c_str();
  char path[] = "PATH=/usr/bin:/bin";
  char* const environment[] = {path, nullptr};
  char* const arguments[] = {const_cast<char*>(binary), nullptr};

  const pid_t pid = ::fork();
  if (pid < 0) {
    result.failure = ErrnoText("fork");
    return result;
  }
  if (pid == 0) {
    // Only calls that are safe after fork from here to exec.
    ::setsid();
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0) {
      ::_exit(126);
    }
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    // A file-size limit signals the writer; a user's shell leaves that signal as it is.
    ::signal(SIGXFSZ, SIG_DFL);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (limits.user) {
      if (::setgroups(0, nullptr) != 0 ||
          ::setresgid(*limits.group, *limits.group, *limits.group) != 0 ||
          ::setresuid(*limits.user, *limits.user, *limits.user) != 0) {
        ::_exit(126);
      }
    }
    if (limits.fileSize) {
      const rlimit limit{*limits.fileSize, *limits.fileSize};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (limits.openFiles) {
      const rlimit limit{*limits.openFiles, *limits.openFiles};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    ::execve(binary, arguments, environment);
    ::_exit(127);
  }

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.failure = "the program did not end within 20 seconds";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (result.exitStatus == 126 || result.exitStatus == 127) {
    result.failure =
        "the program could not be started (status " + std::to_string(*result.exitStatus) + ")";
  }
  std::ifstream in(outPath, std::ios::binary);
  result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::ifstream errors(errPath, std::ios::binary);
  result.errors.assign(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>());
  return result;
}

// The run failed with the report naming `text` at `step`: opening the schedule file (1200) or a
// step of converting the first day file, 1.APT (14xx). The manual explains both to the user;
// standard error names the file that failed, `hint`.
void ExpectFailedAtFirstDay(const RunResult& run, const std::string& text, const std::string& step,
                            const std::string& hint) {
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.signal, 0) << "killed by a signal; output: " << run.output;
  EXPECT_EQ(run.exitStatus, 255);
  const std::string progress = step.starts_with("14") ? Converting("1.APT") : "";
  EXPECT_EQ(run.output, kStarted + progress + Report(text, step));
  EXPECT_EQ(run.errors, hint);
  const std::vector<std::string> texts = support::Manual().Tags("DIAGNOSTICS");
  const std::vector<std::string> steps = support::Manual().IndentTags("DIAGNOSTICS");
  EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end())
      << "the manual does not explain \"" << text << "\"";
  EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end())
      << "the manual does not name address " << step;
}

// The superuser is refused nothing, so a run that must meet a refusal goes to an ordinary user
// (nobody) when it is root, the files it must reach handed over. The build tree may sit where
// other users may not enter (a home directory of mode 700), so that user runs a copy of the
// program from a directory open to all, kept in `programCopy`. Empty when that worked.
std::string AsOrdinaryUser(RunLimits& limits, const Scratch& programCopy,
                           const std::vector<fs::path>& handedOver) {
  if (::geteuid() != 0) return {};
  const passwd* nobody = ::getpwnam("nobody");
  limits.user = nobody != nullptr ? nobody->pw_uid : 65534;
  limits.group = nobody != nullptr ? nobody->pw_gid : 65534;
  const fs::path copy = programCopy / "do2zo4";
  std::error_code error;
  fs::copy_file(DO2ZO4_BINARY, copy, error);
  if (error) return "cannot copy the program to " + copy.string() + ": " + error.message();
  if (::chmod(programCopy.path().c_str(), 0755) != 0 || ::chmod(copy.c_str(), 0755) != 0) {
    return ErrnoText("chmod " + copy.string());
  }
  limits.program = copy.string();
  for (const fs::path& p : handedOver) {
    if (::chown(p.c_str(), *limits.user, *limits.group) != 0)
      return ErrnoText("chown " + p.string());
  }
  return {};
}

// Why a run as that user may not have started: the reason to skip, empty when it ran.
std::string OrdinaryUserCouldNotRun(const RunLimits& limits, const RunResult& run) {
  if (!limits.user || run.failure.empty()) return {};
  return "user " + std::to_string(*limits.user) + " (nobody) cannot run the program copied to " +
         limits.program + " (" + run.failure +
         "): a directory above it is closed to other users; set TMPDIR to one that is not";
}

TEST(HostFaultsTest, FullDiskIsDiskFullAndCutsThePartOfTheRecordBack) {
  if (::sysconf(_SC_PAGESIZE) != 4096) GTEST_SKIP() << "the layout below assumes 4 KiB pages";
  Scratch disk;
  if (const std::string refused = disk.MountTmpfs("size=64k"); !refused.empty()) {
    GTEST_SKIP() << "a tmpfs cannot be mounted here (" << refused << ")";
  }
  // Two records end 522 bytes into their third page: the third record fits its first 3,574
  // bytes into that page and finds no page for the rest.
  const Bytes existing = Pattern(2 * kRecordSize, 1);
  WriteFile(disk / "ma.dat", existing);
  WriteFile(disk / "1.APT", Pattern(4355, 2));
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const Bytes block(4096, 0x55);
    while (filler.write(reinterpret_cast<const char*>(block.data()), 4096)) filler.flush();
  }
  // One page left for the journal that names the batch.
  std::filesystem::resize_file(disk / "filler", std::filesystem::file_size(disk / "filler") - 4096);
  const Files before = FilesIn(disk.path());

  ExpectFailedAtFirstDay(RunConverter(disk.path()), "Disk full", "1407",
                         Hint("ma.dat", "the disk is full; free some space and run again"));
  ExpectFiles(disk.path(), before);
}

TEST(HostFaultsTest, FileSizeLimitIsDiskFullAndCutsThePartOfTheRecordBack) {
  Scratch directory;
  const Bytes existing = Pattern(kRecordSize, 3);
  WriteFile(directory / "ma.dat", existing);
  WriteFile(directory / "1.APT", Pattern(4355, 4));
  const Files before = FilesIn(directory.path());

  // The limit falls inside the second record.
  const RunResult run = RunConverter(directory.path(), {.fileSize = kRecordSize + 1000});
  ExpectFailedAtFirstDay(run, "Disk full", "1407",
                         Hint("ma.dat", "the disk is full; free some space and run again"));
  ExpectFiles(directory.path(), before);
}

TEST(HostFaultsTest, ReadOnlyMountIsPermissionDeniedAndChangesNothing) {
  Scratch disk;
  if (const std::string refused = disk.MountTmpfs("size=256k"); !refused.empty()) {
    GTEST_SKIP() << "a tmpfs cannot be mounted here (" << refused << ")";
  }
  WriteFile(disk / "ma.dat", Pattern(kRecordSize, 5));
  WriteFile(disk / "1.APT", Pattern(100, 6));
  const Files before = FilesIn(disk.path());
  if (const std::string refused = disk.RemountReadOnly(); !refused.empty()) {
    GTEST_SKIP() << "the tmpfs cannot be made read-only (" << refused << ")";
  }

  ExpectFailedAtFirstDay(RunConverter(disk.path()), "Permission denied", "1200",
                         Hint("ma.dat", SeeManual("Permission denied")));
  ExpectFiles(disk.path(), before);
}

TEST(HostFaultsTest, FullDirectoryIsTooManyFilesAndCreatesNothing) {
  Scratch disk;
  // One inode for the directory itself, one for the day file: none for "ma.dat".
  if (const std::string refused = disk.MountTmpfs("size=256k,nr_inodes=2"); !refused.empty()) {
    GTEST_SKIP() << "a tmpfs cannot be mounted here (" << refused << ")";
  }
  WriteFile(disk / "1.APT", Pattern(100, 7));
  const Files before = FilesIn(disk.path());

  ExpectFailedAtFirstDay(RunConverter(disk.path()), "Too many files", "1200",
                         Hint("ma.dat", SeeManual("Too many files")));
  ExpectFiles(disk.path(), before);
}

// Whether the program under test carries a sanitizer runtime, which opens files of its own.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

TEST(HostFaultsTest, FullTableOfOpenFilesIsTooManyFilesOrNothingToDo) {
  // How many descriptors the program needs depends on the machine, so the limit goes up from
  // the three standard streams. Too few, and the program cannot start; then the directory
  // cannot be read (to look for a journal, or for the count, reported with the search's number
  // for a full table of open files, 78, which has no text); then the first day file or the journal
  // beside the schedule file cannot be opened, then the second day file while the journal is; then
  // the run goes through.
  const Bytes one = Pattern(4355, 8), two = Pattern(100, 9);
  Bytes both = RecordOf(1, one);
  const Bytes second = RecordOf(2, two);
  both.insert(both.end(), second.begin(), second.end());
  enum class Seen {
    kNothing,
    kNoStart,
    kSearchFailed,
    kTooManyFiles,
    kTooManyForTheSecond,
    kFullRun
  } seen{};
  bool sawTooManyFiles = false;
  for (rlim_t openFiles = 4; openFiles <= 16 && seen != Seen::kFullRun; ++openFiles) {
    SCOPED_TRACE("ulimit -n " + std::to_string(openFiles));
    Scratch directory;
    WriteFile(directory / "1.APT", one);
    WriteFile(directory / "2.APT", two);
    const Files before = FilesIn(directory.path());
    const RunResult run = RunConverter(directory.path(), {.openFiles = openFiles});
    ASSERT_EQ(run.failure, "");
    const Seen previous = seen;
    if (!run.output.starts_with(kStarted)) {
      seen = Seen::kNoStart;
      ExpectFiles(directory.path(), before);
    } else if (run.output == kStarted + Report("Unprintable error", "0600") ||
               run.output == kStarted + Report("Too many files", "0510")) {
      // The directory could not be read: for the count, or before it, to look for the journal
      // of an interrupted run.
      seen = Seen::kSearchFailed;
      EXPECT_EQ(run.exitStatus, 255);
      ExpectFiles(directory.path(), before);
    } else if (run.output.starts_with(kStarted + Converting("1.APT") + "\r\nToo many files")) {
      seen = Seen::kTooManyFiles;
      sawTooManyFiles = true;
      if (run.output != kStarted + Converting("1.APT") + Report("Too many files", "1410")) {
        EXPECT_EQ(run.output, kStarted + Converting("1.APT") + Report("Too many files", "1404"));
      }
      EXPECT_EQ(run.exitStatus, 255);
      Files after = before;
      after["ma.dat"] = {};
      ExpectFiles(directory.path(), after);
    } else if (run.output.starts_with(kStarted + Converting("1.APT") + Converting("2.APT") +
                                      "\r\nToo many files")) {
      seen = Seen::kTooManyForTheSecond;
      sawTooManyFiles = true;
      EXPECT_EQ(run.output, kStarted + Converting("1.APT") + Converting("2.APT") +
                                Report("Too many files", "1404"));
      EXPECT_EQ(run.exitStatus, 255);
      // The first day is committed before the report, as if it had gone on its own.
      ExpectFiles(directory.path(), {{"2.APT", two}, {"ma.dat", RecordOf(1, one)}});
    } else {
      seen = Seen::kFullRun;
      EXPECT_EQ(run.signal, 0);
      EXPECT_EQ(run.exitStatus, 0) << run.output;
      ExpectFiles(directory.path(), {{"ma.dat", both}});
    }
    EXPECT_GE(seen, previous) << "more descriptors made the run go less far";
  }
  EXPECT_EQ(seen, Seen::kFullRun) << "no limit up to 16 let the run through";
  if (!sawTooManyFiles && kSanitized) {
    GTEST_SKIP() << "the sanitizer runtime takes descriptors of its own, so no limit fell "
                    "between the search and the day file's open";
  }
  EXPECT_TRUE(sawTooManyFiles) << "no limit made the day file's open fail";
}

TEST(HostFaultsTest, DayFileTheUserMayNotReadIsPathFileAccessError) {
  // Mode 200 lets the owner write but not read: the read-write open is refused, write-only
  // succeeds, and the first read through it is refused.
  Scratch directory;
  const Bytes day = Pattern(300, 10);
  WriteFile(directory / "1.APT", day);
  ASSERT_EQ(::chmod((directory / "1.APT").c_str(), 0200), 0) << std::strerror(errno);
  RunLimits limits;
  Scratch programCopy;
  ASSERT_EQ(AsOrdinaryUser(limits, programCopy, {directory.path(), directory / "1.APT"}), "");

  const RunResult run = RunConverter(directory.path(), limits);
  if (const std::string why = OrdinaryUserCouldNotRun(limits, run); !why.empty()) {
    GTEST_SKIP() << why;
  }
  ExpectFailedAtFirstDay(run, "Path/File access error", "1405",
                         Hint("1.APT", SeeManual("Path/File access error")));
  // The mode is as the test left it; only then may the test read the file back.
  struct stat status {};
  ASSERT_EQ(::stat((directory / "1.APT").c_str(), &status), 0) << std::strerror(errno);
  EXPECT_EQ(status.st_mode & 07777, 0200u);
  ASSERT_EQ(::chmod((directory / "1.APT").c_str(), 0600), 0) << std::strerror(errno);
  ExpectFiles(directory.path(), {{"1.APT", day}, {"ma.dat", {}}});
}

TEST(HostFaultsTest, DirectoryTheUserMayNotReadIsPathNotFoundAndChangesNothing) {
  // Mode 300: the user may enter the directory and change it, but not read it.
  Scratch directory;
  const Bytes day = Pattern(300, 12);
  WriteFile(directory / "1.APT", day);
  WriteFile(directory / "ma.dat", Pattern(kRecordSize, 13));
  const Files before = FilesIn(directory.path());
  RunLimits limits;
  Scratch programCopy;
  ASSERT_EQ(AsOrdinaryUser(limits, programCopy, {directory.path()}), "");
  ASSERT_EQ(::chmod(directory.path().c_str(), 0300), 0) << std::strerror(errno);

  const RunResult run = RunConverter(directory.path(), limits);
  ASSERT_EQ(::chmod(directory.path().c_str(), 0700), 0) << std::strerror(errno);
  if (const std::string why = OrdinaryUserCouldNotRun(limits, run); !why.empty()) {
    GTEST_SKIP() << why;
  }
  // The first look into the directory is for a batch left behind.
  ExpectFailedAtFirstDay(run, "Path not found", "0510", Hint(".", SeeManual("Path not found")));
  ExpectFiles(directory.path(), before);
}

TEST(HostFaultsTest, DeviceErrorWhileReadingADayFileIsDeviceIoError) {
  // A process's memory file answers a read at an address nothing is mapped at, such as 0, with
  // EIO, as a failing disk does. A paused child lends its memory file, put over the day file.
  Scratch directory;
  const Bytes day = Pattern(100, 11);
  WriteFile(directory / "1.APT", day);
  const pid_t lender = ::fork();
  ASSERT_GE(lender, 0) << std::strerror(errno);
  if (lender == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string refused =
      directory.BindOver("/proc/" + std::to_string(lender) + "/mem", "1.APT");
  RunResult run;
  if (refused.empty()) run = RunConverter(directory.path());
  ::kill(lender, SIGKILL);
  ::waitpid(lender, nullptr, 0);
  if (!refused.empty()) GTEST_SKIP() << "no bind mount here (" << refused << ")";

  ExpectFailedAtFirstDay(run, "Device I/O error", "1405",
                         Hint("1.APT", SeeManual("Device I/O error")));
  directory.UnmountAll();
  ExpectFiles(directory.path(), {{"1.APT", day}, {"ma.dat", {}}});
}

}  // namespace
}  // namespace do2zo4
