// Runs the built program the way a script would: in a directory of the test's choosing, with
// chosen standard input, environment and arguments, in a session of its own with no controlling
// terminal, its standard output and error captured. Also scratch directories (optionally on a
// tmpfs) that are seeded, listed and read by host name.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace do2zo4::support {

using Bytes = std::vector<uint8_t>;

Bytes BytesOf(std::string_view text);

// The record the program should append for a day file: the day as signed 16-bit little-endian,
// then the file's first 4,355 bytes, zero-padded.
inline constexpr size_t kRecordSize = 4357;
Bytes ExpectedRecord(int16_t day, std::span<const uint8_t> dayFileBytes);

// Bytes that differ from one seed to the next and from one position to the next, also across
// the 256-byte period of the position alone.
// A number from the environment, for trials longer than the suite's on request; `fallback` when
// it is unset or empty.
inline int SettingFromEnvironment(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

inline Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + i / 251);
  return bytes;
}

// A day file for a run to convert: its name, its bytes and the record it must become.
struct DayFile {
  std::string name;
  Bytes bytes;
  Bytes record;
};

// `count` day files of random bytes, day i * `dayStep` + `firstDay` of (i * `sizeStep`) %
// `sizeLimit` bytes each: distinct days and contents (the first two bytes name the file, so no
// two are alike even when short), sizes from empty to longer than a day.
std::map<int16_t, DayFile> RandomDayFiles(std::mt19937& random, int count, int dayStep,
                                          int firstDay, size_t sizeStep, size_t sizeLimit);

// A fresh directory under the system's temporary directory, removed with its contents.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Writes the file (replacing it), then gives it `mode`.
  void Write(std::string_view name, std::span<const uint8_t> bytes, mode_t mode = 0644) const;
  // The file's bytes, or nullopt when it cannot be read.
  std::optional<Bytes> Read(std::string_view name) const;
  // Whether an entry of that name exists (links not followed).
  bool Exists(std::string_view name) const;
  // The names of the directory's entries, sorted.
  std::vector<std::string> Names() const;

 private:
  std::filesystem::path path_;
};

// A tmpfs mounted on a scratch directory for the life of the object and unmounted at its end.
// mounted() is false, and error() says why, where this process may not mount.
class TmpfsMount {
 public:
  explicit TmpfsMount(const std::string& options);  // mount options, such as "size=256k"
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const ScratchDirectory& directory() const { return directory_; }
  // Remounts read-only or back read-write; returns false (and sets error()) when refused.
  bool SetReadOnly(bool readOnly);

 private:
  ScratchDirectory directory_;
  bool mounted_ = false;
  std::string error_;
};

struct ProgramOptions {
  std::vector<std::string> arguments;
  // The program's whole environment, "NAME=value" each.
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
  // Opened read-only as standard input.
  std::string standardInput = "/dev/null";
  // A descriptor of the test's to give the program as standard output instead of the capture
  // file (a pipe the test holds, say); it stays open in the test.
  int standardOutputFd = -1;
  // Standard descriptors the program starts without (0, 1, 2).
  std::vector<int> closedDescriptors;
  // Wait() gives up after this long and kills the program.
  std::chrono::milliseconds timeout{15000};
};

struct ProgramResult {
  std::optional<int> exitStatus;  // set when the program exited
  int signal = 0;                 // the signal that ended it, 0 when it exited
  bool timedOut = false;          // it was still running at the timeout and was killed
  std::string standardOutput;
  std::string standardError;
};

// One started program. The destructor kills and reaps it if it is still running.
class RunningProgram {
 public:
  // Starts `program` in `directory`; started() is false (and error() says why) when it could not.
  RunningProgram(const std::string& program, const std::filesystem::path& directory,
                 ProgramOptions options = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

  void Kill(int signal) const;
  // Waits for the end (at most the timeout) and returns how it ended with its output.
  ProgramResult Wait();

 private:
  ScratchDirectory outputs_;  // holds the captured streams, apart from the run's directory
  ProgramOptions options_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string error_;
};

// Starts the program and waits for it.
ProgramResult RunProgram(const std::string& program, const std::filesystem::path& directory,
                         ProgramOptions options = {});

}  // namespace do2zo4::support
