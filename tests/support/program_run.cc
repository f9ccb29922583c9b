/*
 * Starts a program in a child process, captures its output in files and reports how it ended, and
 * makes the directories and day files a run works on. ScratchDirectory underlies the rest:
 * TmpfsMount mounts on one, and RunningProgram keeps the captured streams in another. The
 * RunningProgram constructor opens the streams and forks; Wait then polls until the child ends or
 * the timeout passes, and reads the streams back. `pid_` and `reaped_` together tell Kill, Wait
 * and the destructor whether there is still a child to signal or reap.
 */
#include "program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace do2zo4::support {
namespace {

constexpr std::chrono::milliseconds kPollInterval{1};

// Reads the current errno, so call it before another call can overwrite the failure.
std::string ErrnoText(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

Bytes BytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

Bytes ExpectedRecord(int16_t day, std::span<const uint8_t> dayFileBytes) {
  Bytes record(kRecordSize, 0);
  // Going through uint16_t gives a negative day its two's complement bytes: -2 becomes 0xFFFE,
  // stored as FE FF.
  const auto value = static_cast<uint16_t>(day);
  record[0] = static_cast<uint8_t>(value & 0xFF);
  record[1] = static_cast<uint8_t>(value >> 8);
  // The smaller of the two sizes cuts a long file and leaves the zeros from the constructor behind
  // a short one.
  std::copy_n(dayFileBytes.begin(), std::min(dayFileBytes.size(), kRecordSize - 2),
              record.begin() + 2);
  return record;
}

std::map<int16_t, DayFile> RandomDayFiles(std::mt19937& random, int count, int dayStep,
                                          int firstDay, size_t sizeStep, size_t sizeLimit) {
  std::map<int16_t, DayFile> days;
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < count; ++i) {
    const auto day = static_cast<int16_t>(i * dayStep + firstDay);
    // `sizeLimit` must not be zero. With a step of 1000 and a limit of 2500, files 0 to 3 get 0,
    // 1000, 2000 and 500 bytes.
    Bytes bytes((static_cast<size_t>(i) * sizeStep) % sizeLimit);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(byte(random));
    if (bytes.size() >= 2) {
      // The index goes in low byte first, so file 300 starts with 2C 01.
      bytes[0] = static_cast<uint8_t>(i & 0xFF);
      bytes[1] = static_cast<uint8_t>(i >> 8);
    }
    // Must come before the next line, which moves `bytes` away.
    Bytes record = ExpectedRecord(day, bytes);
    days.emplace(day, DayFile{std::to_string(day) + ".APT", std::move(bytes), std::move(record)});
  }
  return days;
}

// ---------------------------------------------------------------------------------------------

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "do2zo4-e2e-XXXXXX").string();
  // mkdtemp replaces the X's inside `pattern` itself, so the string holds the real name
  // afterwards. A constructor has no result to report failure with, so the process aborts.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::Write(std::string_view name, std::span<const uint8_t> bytes,
                             mode_t mode) const {
  const std::filesystem::path file = path_ / name;
  {
    // The inner scope closes and flushes the stream before the chmod. The mode is set afterwards
    // so that a read-only one does not hinder the writing, and by chmod because the umask does not
    // apply to it.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  ::chmod(file.c_str(), mode);
}

std::optional<Bytes> ScratchDirectory::Read(std::string_view name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool ScratchDirectory::Exists(std::string_view name) const {
  struct stat status {};
  return ::lstat((path_ / name).c_str(), &status) == 0;
}

std::vector<std::string> ScratchDirectory::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order; sorting lets a test compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------------------------

TmpfsMount::TmpfsMount(const std::string& options) {
  if (::mount("tmpfs", directory_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
      0) {
    error_ = ErrnoText("mount -t tmpfs -o " + options);
    return;
  }
  mounted_ = true;
}

// This body runs before `directory_` is destroyed, so the mount is gone when the directory is
// removed. MNT_DETACH takes it out of the tree even while something still uses it.
TmpfsMount::~TmpfsMount() {
  if (mounted_) ::umount2(directory_.path().c_str(), MNT_DETACH);
}

bool TmpfsMount::SetReadOnly(bool readOnly) {
  // A remount replaces the mount's flags, so nosuid and nodev are given again or they would be
  // lost.
  const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
  if (::mount("tmpfs", directory_.path().c_str(), "tmpfs", flags, nullptr) != 0) {
    error_ = ErrnoText("remount");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

RunningProgram::RunningProgram(const std::string& program, const std::filesystem::path& directory,
                               ProgramOptions options)
    : options_(std::move(options)) {
  // Everything the child needs is made here: between fork and exec only plain system calls run.
  std::vector<std::string> argumentStrings = {program};
  argumentStrings.insert(argumentStrings.end(), options_.arguments.begin(),
                         options_.arguments.end());
  std::vector<std::string> environmentStrings = options_.environment;
  std::vector<char*> argv;
  // The pointers lead into the strings' own storage, so neither vector of strings may change from
  // here until the exec.
  for (std::string& argument : argumentStrings) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environmentStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string directoryText = directory.string();

  // Close-on-exec keeps these descriptors out of the program. The copies dup2 makes in the child
  // lack the flag, so they survive as its standard streams.
  const int input = ::open(options_.standardInput.c_str(), O_RDONLY | O_CLOEXEC);
  const int output =
      ::open((outputs_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int errors =
      ::open((outputs_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (input < 0 || output < 0 || errors < 0) {
    error_ = ErrnoText("cannot open the standard streams");
  } else {
    pid_ = ::fork();
    if (pid_ == 0) {
      // A session of its own: the program finds no controlling terminal, as under cron.
      const int outputFd = options_.standardOutputFd >= 0 ? options_.standardOutputFd : output;
      // A failure in this setup ends the child with 126, and a failed execve ends it with 127.
      // Both reach the test as an exit status from Wait, because started() only tells that the
      // fork succeeded.
      if (::setsid() < 0 || ::chdir(directoryText.c_str()) != 0 ||
          ::dup2(input, STDIN_FILENO) < 0 || ::dup2(outputFd, STDOUT_FILENO) < 0 ||
          ::dup2(errors, STDERR_FILENO) < 0) {
        ::_exit(126);
      }
      // Has to follow the dup2 calls, which would open these descriptors again.
      for (const int fd : options_.closedDescriptors) ::close(fd);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (pid_ < 0) error_ = ErrnoText("fork");
  }
  // Runs in the parent only, since the child has left by exec or _exit; after a partial failure it
  // closes just those that opened.
  for (const int fd : {input, output, errors}) {
    if (fd >= 0) ::close(fd);
  }
}

RunningProgram::~RunningProgram() {
  // Without the test, a `pid_` of -1 would make kill signal every process it may, and a reaped pid
  // may already belong to another process.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void RunningProgram::Kill(int signal) const {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

ProgramResult RunningProgram::Wait() {
  ProgramResult result;
  // A program that never started or was already waited for gives a default result, with neither an
  // exit status nor a signal.
  if (pid_ <= 0 || reaped_) return result;
  const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child runs, which leads on to the deadline check and a short
    // sleep.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) return result;
    if (std::chrono::steady_clock::now() >= deadline) {
      // SIGKILL cannot be caught, so the blocking waitpid that follows returns soon. The flag
      // tells this end from a SIGKILL sent by others.
      result.timedOut = true;
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // From here the pid is no longer ours, so Kill and the destructor leave it alone.
  reaped_ = true;
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // Read only after the child has ended. With `standardOutputFd` set, the program's output went to
  // that descriptor and this file stays empty.
  result.standardOutput = ReadText(outputs_ / "stdout");
  result.standardError = ReadText(outputs_ / "stderr");
  return result;
}

ProgramResult RunProgram(const std::string& program, const std::filesystem::path& directory,
                         ProgramOptions options) {
  RunningProgram running(program, directory, std::move(options));
  // The empty `exitStatus` tells the caller that there was no run.
  if (!running.started()) return {};
  return running.Wait();
}

}  // namespace do2zo4::support
