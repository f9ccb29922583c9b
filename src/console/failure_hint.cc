/*
 * Builds the one line of advice that goes with a failure's error number. FailureHintLine puts the
 * program name and, where there is one, the file in front. WhatToDo picks the advice by error
 * number first and cause second, falling back on the catalogue's error text.
 */
#include "console/failure_hint.h"

#include <string_view>

#include "console/messages.h"

namespace do2zo4 {
namespace {

constexpr std::string_view kSeeManual = "see DIAGNOSTICS in do2zo4(1), or run do2zo4 --list";

// The name as a shell command takes it: as it is where no character is special to the shell,
// else in single quotes.
std::string ForShell(const std::string& name) {
  constexpr std::string_view kPlain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-+,@%=:/";
  // An empty name would vanish from the command and a leading '-' would be read as an option, so
  // neither is passed through bare.
  if (!name.empty() && name.find_first_not_of(kPlain) == std::string::npos && name[0] != '-') {
    return name;
  }
  // For an empty name, name[0] is the terminating null, so the result is ''. The name -a b becomes
  // ./'-a b'.
  std::string quoted = name[0] == '-' ? "./'" : "'";
  for (const char c : name) {
    if (c == '\'') {
      // A single quote cannot stand inside single quotes: close them, add an escaped quote, open
      // them again. So it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string WhatToDo(uint8_t errorNumber, const FailureSubject& subject) {
  // Tested before the cause, so error 61 gives this advice whatever cause the subject carries.
  if (errorNumber == error_number::kDiskFull) {
    return "the disk is full; free some space and run again";
  }
  switch (subject.cause) {
    case FailureCause::kWriteProtected:
      return "the day file is write-protected; make it writable (chmod u+w " +
             ForShell(subject.file) + ") and run again";
    case FailureCause::kHiddenOrSystem:
      return "the day file is marked hidden or system, so it cannot be deleted; clear those "
             "attributes and run again";
    case FailureCause::kLocked:
      if (subject.holder.empty()) {
        return "locked by another program, or the file system offers no locking; wait for that "
               "program to end and run again";
      }
      return "locked by another program (" + subject.holder + "); wait for it to end and run again";
    case FailureCause::kDirectoryRefusesChanges:
      return "the directory does not let files be made or deleted; make it writable (chmod u+w "
             ".) and run again";
    case FailureCause::kJournalDoubt:
      return "the journal of an interrupted run cannot be judged; run do2zo4 --list, which says "
             "why, and see DIAGNOSTICS in do2zo4(1)";
    // The other causes return above; only this one goes on to the general text.
    case FailureCause::kOther:
      break;
  }
  return std::string(MessageCatalog::ErrorText(errorNumber)) + "; " + std::string(kSeeManual);
}

}  // namespace

std::string FailureHintLine(uint8_t errorNumber, const FailureSubject& subject) {
  std::string line = "do2zo4: ";
  if (!subject.file.empty()) line += subject.file + ": ";
  return line + WhatToDo(errorNumber, subject) + "\n";
}

}  // namespace do2zo4
