// What a run without a terminal writes to standard output: its messages as lines ending in CR
// LF, each name padded to 12 characters, and the failure report.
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

}  // namespace do2zo4::support
