// What a run without a terminal writes to standard output: its messages as lines ending in CR
// LF, each name padded to 12 characters, and the failure report; and after that report, on
// standard error, the line that says what to do.
#pragma once

#include <string>

namespace do2zo4::support {

inline const std::string kStarted = "Conversion Started . . .\r\n";
inline const std::string kEnded = "Conversion Ended . . .\r\n";

// The progress line for a listed name.
inline std::string Converting(const std::string& name) {
  return "Converting File: " + name + std::string(12 - name.size(), ' ') + "\r\n";
}

// The failure report for an error text and the step (address) it names.
inline std::string Report(const std::string& text, const std::string& step) {
  return "\r\n" + text + " in line 0 of module DO2ZO4   at address 0001:" + step + "\r\n";
}

// The line a failure adds on standard error when that is apart from the screen: the file it was
// about and what to do; SeeManual(text) where the line has no remedy of its own to give.
inline std::string Hint(const std::string& file, const std::string& what) {
  return "do2zo4: " + file + ": " + what + "\n";
}
inline std::string SeeManual(const std::string& text) {
  return text + "; see DIAGNOSTICS in do2zo4(1), or run do2zo4 --list";
}

}  // namespace do2zo4::support
