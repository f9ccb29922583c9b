// Every text the process shows: the error texts by number, the fragments of the failure report,
// the key prompt and the start-up failure texts. The line on standard error after a report is
// failure_hint.h's.
#pragma once

#include <cstdint>
#include <string_view>

namespace do2zo4 {

struct MessageCatalog {
  // Fragments of the failure report, in the order the report uses them.
  static constexpr std::string_view kIn = " in ";
  static constexpr std::string_view kLine = "line ";
  static constexpr std::string_view kOf = " of ";
  static constexpr std::string_view kModule = "module ";
  static constexpr std::string_view kAtAddress = " at address ";
  static constexpr std::string_view kKeyPrompt = "Hit any key to return to system";
  static constexpr std::string_view kUnprintable = "Unprintable error";

  // The conversion run's module, as the report prints it: an 8-character field.
  static constexpr std::string_view kModuleField = "DO2ZO4  ";

  // Start-up failures.
  static constexpr std::string_view kInitializationError = "Error during run-time initialization";
  static constexpr std::string_view kMemoryArenaError = "DOS memory-arena error";
  static constexpr std::string_view kRunTimeErrorPrefix = "\r\nrun-time error ";
  static constexpr std::string_view kStackOverflow = "R6000\r\n- stack overflow\r\n";
  static constexpr std::string_view kFloatingPointNotLoaded =
      "R6002\r\n- floating point not loaded\r\n";
  static constexpr std::string_view kDosVersionRequired = "R6004\r\n- DOS 2.10 or later required";

  // The text of an ordinary error number; "Unprintable error" for a number without one.
  static std::string_view ErrorText(uint8_t errorNumber);
};

// Error numbers the program raises by name.
namespace error_number {
inline constexpr uint8_t kIllegalFunctionCall = 5;
inline constexpr uint8_t kOverflow = 6;
inline constexpr uint8_t kOutOfMemory = 7;
inline constexpr uint8_t kSubscriptOutOfRange = 9;
inline constexpr uint8_t kTypeMismatch = 13;
inline constexpr uint8_t kOutOfStringSpace = 14;
inline constexpr uint8_t kDeviceTimeout = 24;
inline constexpr uint8_t kDeviceFault = 25;
inline constexpr uint8_t kOutOfPaper = 27;
inline constexpr uint8_t kFileNotFound = 53;
inline constexpr uint8_t kDeviceIoError = 57;
inline constexpr uint8_t kDiskFull = 61;
inline constexpr uint8_t kTooManyFiles = 67;
inline constexpr uint8_t kDeviceUnavailable = 68;
inline constexpr uint8_t kPermissionDenied = 70;
inline constexpr uint8_t kDiskNotReady = 71;
inline constexpr uint8_t kDiskMediaError = 72;
inline constexpr uint8_t kPathFileAccessError = 75;
inline constexpr uint8_t kPathNotFound = 76;
}  // namespace error_number

}  // namespace do2zo4
