// The line a failure adds on standard error where that is apart from the screen (a script's
// log): the file the failure was about and what the user can do. The run names the subject and
// the cause where it fails, and hands them over with the error number; the report line itself
// stays as it is.
#pragma once

#include <cstdint>
#include <string>

namespace do2zo4 {

// What stands in the way, where a user can remove it.
enum class FailureCause : uint8_t {
  kOther,                    // nothing one line can say: the manual and --list do
  kWriteProtected,           // a day file whose delete is refused
  kHiddenOrSystem,           // a day file a delete does not find
  kLocked,                   // another program holds the lock of the file, or the directory's
  kDirectoryRefusesChanges,  // files cannot be made or deleted in the directory
  kJournalDoubt,             // a journal the run cannot judge
};

// The subject of a failure. Names are shown as --list shows them (escaped); a full disk needs
// no cause of its own, as its error number says it.
struct FailureSubject {
  std::string file;  // the host name of the file, "." for the directory; empty: none
  FailureCause cause = FailureCause::kOther;
  std::string holder;  // kLocked: "PROGRAM, pid N" where the system tells which; else empty
};

// "do2zo4: FILE: what stands in the way; what to do", and a line end.
std::string FailureHintLine(uint8_t errorNumber, const FailureSubject& subject);

}  // namespace do2zo4
