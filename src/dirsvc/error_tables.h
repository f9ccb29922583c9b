// The two tables that turn what DOS reports during a directory search into the system's error
// numbers: one for critical-error codes (what vector 24h receives), one for DOS error codes and
// the directory services' own reason codes. Pure data and lookups.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace do2zo4 {

// Indexed by the critical-error code; codes of 13 and above share entry 13.
inline constexpr std::array<uint8_t, 14> CriticalCodeToErrorNumber = {
    70,   // 0 disk write-protected: "Permission denied"
    68,   // 1 unknown unit: "Device unavailable"
    71,   // 2 drive not ready: "Disk not ready"
    57,   // 3 unknown command: "Device I/O error"
    57,   // 4 data error (CRC)
    57,   // 5 bad request structure length
    57,   // 6 seek error
    72,   // 7 unknown media type: "Disk-media error"
    57,   // 8 sector not found
    27,   // 9 printer out of paper: "Out of paper"
    25,   // 10 write fault: "Device fault"
    57,   // 11 read fault
    57,   // 12 general failure
    127,  // 13 and above: any other
};

// Indexed by a DOS error code (0 to 18, 32) or one of the reason codes below; codes of 33 and
// above share entry 33. Entries 20 to 26, 28 and 29 are never raised by the directory services
// but keep the numbering of the system's error list.
inline constexpr std::array<uint8_t, 34> DosCodeToErrorNumber = {
    0,    // 0 no error
    127,  // 1 invalid function
    53,   // 2 file not found: "File not found"
    76,   // 3 path not found: "Path not found"
    78,   // 4 too many open files
    75,   // 5 access denied: "Path/File access error"
    52,   // 6 invalid handle: "Bad file name or number"
    127,  // 7 memory control blocks destroyed
    127,  // 8 insufficient memory
    127,  // 9 invalid memory block address
    127,  // 10 invalid environment
    127,  // 11 invalid format
    127,  // 12 invalid access code
    127,  // 13 invalid data
    127,  // 14 reserved
    77,   // 15 invalid drive
    75,   // 16 attempt to remove the current directory: "Path/File access error"
    74,   // 17 not the same device: "Rename across disks"
    53,   // 18 no more files: "File not found"
    64,   // 19 pattern refused: "Bad file name"
    58,   // 20 "File already exists"
    61,   // 21 "Disk full"
    67,   // 22 "Too many files"
    62,   // 23 "Input past end of file"
    80,   // 24 "Feature removed"
    81,   // 25
    82,   // 26
    83,   // 27 name table element shorter than a short name
    84,   // 28
    73,   // 29 "Feature unavailable"
    85,   // 30 critical error reported as a lock violation
    86,   // 31 critical error reported as a sharing violation
    87,   // 32 sharing violation
    127,  // 33 and above: any other (33 is the lock violation)
};

// The directory services' own reason codes, numbered within DosCodeToErrorNumber.
inline constexpr uint16_t kReasonPatternRefused = 19;
inline constexpr uint16_t kReasonElementTooShort = 27;
inline constexpr uint16_t kReasonLockViolation = 30;
inline constexpr uint16_t kReasonSharingViolation = 31;

// The error number for a critical-error code.
constexpr uint8_t ErrorNumberForCriticalCode(uint8_t code) {
  return CriticalCodeToErrorNumber[std::min<size_t>(code, CriticalCodeToErrorNumber.size() - 1)];
}

// The error number for a DOS error code or a reason code.
constexpr uint8_t ErrorNumberForDosCode(uint16_t code) {
  return DosCodeToErrorNumber[std::min<size_t>(code, DosCodeToErrorNumber.size() - 1)];
}

}  // namespace do2zo4
