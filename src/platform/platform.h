// The services the converter needs from the machine it runs on: what DOS, the video BIOS, the
// BIOS data area, text video memory, the CRT ports, the interrupt flag and the mouse driver gave
// the original program. Subsystems see only this header; platform/host_* implements it over
// POSIX and the user's terminal, platform/fake_* in memory for tests.
//
// Three interfaces, grouped by what they stand in for, joined in the `Platform` bundle:
//   DosProcess  process, environment, standard handles, console output, keyboard, Ctrl-C, exit
//   PcVideo     video BIOS, BIOS data, video memory, CRT ports, interrupt flag, mouse driver
//   DosDisk     file services, directory search, the critical-error vector 24h, extended error
// Operations are typed and named after the DOS or BIOS service they replace; errors come back as
// DOS error codes, never as exceptions.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace do2zo4 {

// ---------------------------------------------------------------------------------------------
// Shared vocabulary

// DOS error codes, as a failing DOS call returns them and as get-extended-error (59h) reports.
enum class DosError : uint16_t {
  kNone = 0,
  kInvalidFunction = 1,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInsufficientMemory = 8,
  kInvalidAccessCode = 12,
  kInvalidDrive = 15,
  kNoMoreFiles = 18,
  kWriteProtect = 19,  // extended codes 19..31 accompany critical errors
  kNotReady = 21,
  kGeneralFailure = 31,
  kSharingViolation = 32,
  kLockViolation = 33,
  kFileExists = 80,
  kCannotMakeEntry = 82,      // the directory is full
  kFailOnCriticalError = 83,  // the call failed after the critical-error handler answered
};

// File attribute bits of a directory entry.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolumeLabel = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

// A value or the DOS error that prevented it.
template <class T>
struct DosResult {
  T value{};
  DosError error = DosError::kNone;
  bool ok() const { return error == DosError::kNone; }
};

// ---------------------------------------------------------------------------------------------
// DosProcess

struct DosVersion {
  uint8_t major = 0;
  uint8_t minor = 0;
};

enum class StandardHandle : uint16_t { kInput = 0, kOutput = 1 };

// IOCTL get device information (44h/00h), reduced to the bits the program reads.
struct DeviceInfo {
  bool isCharacterDevice = false;
  bool isConsoleInput = false;   // bit 0
  bool isConsoleOutput = false;  // bit 1
};

// What sits on the Ctrl-C vector 23h.
enum class BreakHandler : uint8_t { kSystem, kDoNothing };

class DosProcess {
 public:
  // Get DOS version (30h).
  virtual DosVersion Version() const = 0;
  // The environment block, one "NAME=value" string per entry, in block order.
  virtual std::span<const std::string> EnvironmentStrings() const = 0;
  // IOCTL get device information (44h/00h) of a standard handle.
  virtual DeviceInfo StandardHandleInfo(StandardHandle handle) const = 0;

  // Extended break checking (33h): read and set.
  virtual bool BreakChecking() const = 0;
  virtual void SetBreakChecking(bool on) = 0;
  // Ctrl-C vector 23h: read and set. With kDoNothing, Ctrl-C and Ctrl-Break have no effect.
  virtual BreakHandler BreakVector() const = 0;
  virtual void SetBreakVector(BreakHandler handler) = 0;

  // Write to standard output (handle 1, 40h). Failures are swallowed: the caller ignores them.
  virtual void WriteStandardOutput(std::string_view bytes) = 0;
  // Direct console output (06h): one character to standard output, the console when it is one.
  virtual void DirectConsoleOutput(char character) = 0;

  // Keyboard: discard type-ahead (0Ch), wait for one key without echo (07h), key waiting (0Bh).
  virtual void FlushKeyboard() = 0;
  virtual uint8_t ReadKeyWithoutEcho() = 0;
  virtual bool KeyWaiting() = 0;

  // End the process with a status (4Ch). Never returns (the fake throws so tests can watch).
  [[noreturn]] virtual void Exit(uint8_t status) = 0;

 protected:
  ~DosProcess() = default;
};

// ---------------------------------------------------------------------------------------------
// PcVideo

// Video BIOS 0Fh.
struct VideoModeInfo {
  uint8_t mode = 3;
  uint8_t columns = 80;
  uint8_t activePage = 0;
};

// Video BIOS 03h: cursor position (0-based, as the BIOS counts) and shape.
struct CursorInfo {
  uint8_t row = 0;
  uint8_t column = 0;
  uint16_t shape = 0x0607;
};
// A cursor shape with this bit set in its start line hides the cursor.
inline constexpr uint16_t kCursorHiddenBit = 0x2000;

// Video BIOS 1Ah/00h: read display combination code.
struct DisplayCombination {
  uint8_t functionEcho = 0;  // 1Ah when the function is supported
  uint8_t activeCode = 0;
  uint8_t alternateCode = 0;
};

// Video BIOS 12h/10h: EGA information.
struct EgaInformation {
  uint8_t memorySize = 0x10;  // still 10h when no EGA BIOS answered
  uint8_t colourMono = 0;     // 0: colour mode in effect
  uint8_t featureBits = 0;
  uint8_t switchSettings = 0;
};

// A rectangle of the screen, 0-based and inclusive, as the BIOS scroll functions take it.
struct ScreenWindow {
  uint8_t top = 0;
  uint8_t left = 0;
  uint8_t bottom = 0;
  uint8_t right = 0;
};

class PcVideo {
 public:
  // BIOS data area: regen length (0040h:004Ch) and low byte of the CRT controller base
  // (0040h:0063h).
  virtual uint16_t RegenLength() const = 0;
  virtual uint8_t CrtControllerBaseLow() const = 0;

  // Video BIOS services.
  virtual VideoModeInfo GetVideoMode() const = 0;                                 // 0Fh
  virtual CursorInfo GetCursor(uint8_t page) const = 0;                           // 03h
  virtual void SetCursorPosition(uint8_t page, uint8_t row, uint8_t column) = 0;  // 02h
  virtual void SetCursorShape(uint16_t shape) = 0;                                // 01h
  // Scroll a window up (06h): `lines` rows, 0 blanks the whole window; new rows get `attribute`.
  virtual void ScrollUp(uint8_t lines, uint8_t attribute, ScreenWindow window) = 0;
  // Write one character with its attribute at a cell of a page (02h then 09h, cursor unchanged).
  virtual void PutCell(uint8_t page, uint8_t row, uint8_t column, uint8_t character,
                       uint8_t attribute) = 0;
  virtual DisplayCombination ReadDisplayCombination() = 0;  // 1Ah/00h
  virtual EgaInformation GetEgaInformation() = 0;           // 12h/10h

  // Text video memory: one 16-bit word at segment:offset (character low, attribute high). Stores
  // outside the adapter's memory are dropped; loads there read FFFFh.
  virtual void StoreWord(uint16_t segment, uint16_t offset, uint16_t value) = 0;
  virtual uint16_t LoadWord(uint16_t segment, uint16_t offset) const = 0;

  // CRT status ports 3BAh and 3DAh.
  virtual uint8_t ReadPort(uint16_t port) = 0;
  // The maskable-interrupt flag (CLI / STI).
  virtual void DisableInterrupts() = 0;
  virtual void EnableInterrupts() = 0;

  // Mouse driver: segment word of vector 33h (0000h:00CEh) and functions 0, 1 and 2.
  virtual uint16_t MouseVectorSegment() const = 0;
  virtual int16_t MouseReset() = 0;  // -1 with a driver installed, 0 without
  virtual void MouseShowCursor() = 0;
  virtual void MouseHideCursor() = 0;

  // Let the user see what video memory and the cursor hold now. A real screen shows it by
  // itself; a terminal needs to be told. Cheap when nothing changed.
  virtual void Present() = 0;

 protected:
  ~PcVideo() = default;
};

// ---------------------------------------------------------------------------------------------
// DosDisk

struct FileHandle {
  uint16_t value = 0;
  friend bool operator==(FileHandle, FileHandle) = default;
};

// Access codes of open (3Dh).
enum class FileAccess : uint8_t { kReadOnly = 0, kWriteOnly = 1, kReadWrite = 2 };

// A DOS critical error as the handler on vector 24h receives it.
struct CriticalError {
  uint8_t code = 0;    // 0 write-protected, 2 not ready, 7 unknown media, 12 general failure...
  bool onDisk = true;  // false for a character device
};

// The action code a critical-error handler answers with.
enum class CriticalAction : uint8_t { kIgnore = 0, kRetry = 1, kAbort = 2, kFail = 3 };

// Whatever sits on vector 24h. DOS calls it inside the failing call; the call then returns
// kFailOnCriticalError (or, for ignore, whatever DOS makes of it: callers treat it as failed).
class CriticalErrorHandler {
 public:
  virtual CriticalAction OnCriticalError(const CriticalError& error) = 0;

 protected:
  ~CriticalErrorHandler() = default;
};

// Disk transfer area: the find-first result record (43 bytes of DOS's layout) and one spare byte.
//   0..20  search state (the platform's own; find next continues from it)
//   21     attribute    22..23 time    24..25 date    26..29 size    30..42 name, NUL-terminated
inline constexpr size_t kDiskTransferAreaSize = 44;
inline constexpr size_t kFindSearchStateSize = 21;
inline constexpr size_t kFindAttributeOffset = 21;
inline constexpr size_t kFindSizeOffset = 26;
inline constexpr size_t kFindNameOffset = 30;
inline constexpr size_t kFindNameSize = 13;
// The pattern buffer find first reads: up to 78 characters and a NUL.
inline constexpr size_t kPatternBufferSize = 80;

class DosDisk {
 public:
  // Open an existing file (3Dh). Never creates. Names are relative to the current directory,
  // case-insensitive. Fails with kFileNotFound, kPathNotFound, kAccessDenied, kTooManyOpenFiles,
  // kSharingViolation, kInsufficientMemory, or kFailOnCriticalError after a critical error.
  virtual DosResult<FileHandle> Open(std::string_view name, FileAccess access) = 0;
  // Create a new file with normal attributes and open it read-write (5Bh); an existing entry
  // of that name is never truncated: kFileExists. kCannotMakeEntry when the directory is full.
  virtual DosResult<FileHandle> CreateNew(std::string_view name) = 0;
  // Close (3Eh). kInvalidHandle for a handle that is not open.
  virtual DosError Close(FileHandle handle) = 0;
  // File size in bytes; no file position is involved.
  virtual DosResult<uint32_t> Length(FileHandle handle) = 0;
  // Read up to buffer.size() bytes at offset (42h + 3Fh). Fewer at the end of the file.
  virtual DosResult<uint32_t> ReadAt(FileHandle handle, uint32_t offset,
                                     std::span<uint8_t> buffer) = 0;
  // Write the bytes at offset in one write (42h + 40h), extending the file. A count below
  // bytes.size() means the disk is full; kAccessDenied for a handle opened read-only.
  virtual DosResult<uint32_t> WriteAt(FileHandle handle, uint32_t offset,
                                      std::span<const uint8_t> bytes) = 0;
  // Cut the file to `length` bytes (a zero-byte write at that position).
  virtual DosError Truncate(FileHandle handle, uint32_t length) = 0;
  // Commit file (68h): what was written is durable when this returns without error.
  virtual DosError Commit(FileHandle handle) = 0;
  // Make the creation and deletion of entries in the current directory durable.
  virtual DosError CommitDirectory() = 0;
  // Lock a byte range (5Ch) against other processes until the handle is closed. The host locks
  // the whole file whatever the range: the run only ever locks all of it.
  // kLockViolation when another process holds it.
  virtual DosError Lock(FileHandle handle, uint32_t offset, uint32_t length) = 0;
  // Delete a file (41h): normal and read-only entries only, so hidden and system entries give
  // kFileNotFound; a read-only entry gives kAccessDenied.
  virtual DosError Delete(std::string_view name) = 0;

  // Set disk transfer area (1Ah); the area must outlive the searches made into it.
  virtual void SetDiskTransferArea(std::span<uint8_t, kDiskTransferAreaSize> area) = 0;
  // Find first (4Eh): the pattern is read from the buffer up to its NUL; matches by DOS rules
  // on 8.3 names with the attribute mask. Fills the transfer area. kFileNotFound or
  // kNoMoreFiles when nothing matches, kPathNotFound for a missing directory.
  virtual DosError FindFirst(std::span<const char, kPatternBufferSize> pattern,
                             uint8_t attributes) = 0;
  // Find next (4Fh): continues the search recorded in the transfer area. kNoMoreFiles at the end.
  virtual DosError FindNext() = 0;

  // Critical-error vector 24h (35h / 25h). Never null while the program runs.
  virtual CriticalErrorHandler* CriticalErrorVector() const = 0;
  virtual void SetCriticalErrorVector(CriticalErrorHandler* handler) = 0;
  // Get extended error (59h): the code of the last failing call.
  virtual DosError ExtendedErrorCode() const = 0;

 protected:
  ~DosDisk() = default;
};

// ---------------------------------------------------------------------------------------------

// The machine as the subsystems see it.
struct Platform {
  DosProcess& process;
  PcVideo& video;
  DosDisk& disk;
};

}  // namespace do2zo4
