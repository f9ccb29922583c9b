// Reading the fake disk's call log in the suites: a call described for a finding, the file each
// call concerns, and the findings of thousands of runs collected for one report.
#pragma once

#include <cstddef>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fake/disk.h"

namespace do2zo4::fault_suite {

inline std::string Describe(const DiskCall& call, size_t index) {
  static const char* const kOps[] = {"Open",
                                     "CreateNew",
                                     "Close",
                                     "Length",
                                     "ReadAt",
                                     "WriteAt",
                                     "Truncate",
                                     "Commit",
                                     "CommitDirectory",
                                     "Lock",
                                     "LockDirectory",
                                     "Delete",
                                     "Stamp",
                                     "CheckStillNamed",
                                     "CheckDirectoryTakesChanges",
                                     "Identify",
                                     "OpenHostFile",
                                     "DeleteHostFile",
                                     "SetDiskTransferArea",
                                     "FindFirst",
                                     "FindNext",
                                     "CriticalErrorVector",
                                     "SetCriticalErrorVector",
                                     "ExtendedErrorCode",
                                     "CheckOpen",
                                     "TestLock",
                                     "OpenHostPath"};
  std::ostringstream text;
  text << "call " << index << " " << kOps[static_cast<size_t>(call.op)] << "(";
  if (!call.name.empty()) text << call.name;
  if (call.handle != 0) text << "handle " << call.handle << " offset " << call.offset;
  text << ")";
  return text.str();
}

// The name each call concerns, as the run spelled it: the name it gave, or for a call on a
// handle, the name the handle was opened by. Empty for the directory's own calls.
inline std::vector<std::string> NamesOfCalls(const std::vector<DiskCall>& calls) {
  std::vector<std::string> names;
  std::map<uint16_t, std::string> handles;  // while open
  for (const DiskCall& call : calls) {
    const bool opens = call.op == DiskOp::kOpen || call.op == DiskOp::kCreateNew ||
                       call.op == DiskOp::kOpenHostFile;
    std::string name = call.name;
    if (opens && call.handle != 0) handles[call.handle] = name;
    if (!opens && call.handle != 0) {
      name = handles[call.handle];
      if (call.op == DiskOp::kClose) handles.erase(call.handle);
    }
    names.push_back(std::move(name));
  }
  return names;
}

// How many of a run's calls are its recovery of an interrupted batch: up to its removal of the
// journal, or up to its look for one where there was none; all of them where it stopped.
inline size_t RecoveryEnd(const std::vector<DiskCall>& calls) {
  for (size_t k = 0; k < calls.size(); ++k) {
    if (calls[k].op != DiskOp::kOpen || calls[k].name != "ma.jnl") continue;
    if (calls[k].result == DosError::kFileNotFound) return k + 1;
    break;
  }
  for (size_t k = 0; k < calls.size(); ++k) {
    if (calls[k].op == DiskOp::kDelete && calls[k].name == "ma.jnl") return k + 1;
  }
  return calls.size();
}

// Collects what went wrong over thousands of runs and reports the first few with the count.
class Findings {
 public:
  void Add(const std::string& what) {
    if (what.empty()) return;
    if (lines_.size() < 25) lines_.push_back(what);
    ++count_;
  }
  bool empty() const { return count_ == 0; }
  size_t count() const { return count_; }
  std::string Summary() const {
    std::string text = std::to_string(count_) + " finding(s):\n";
    for (const std::string& line : lines_) text += "  " + line + "\n";
    return text;
  }

 private:
  std::vector<std::string> lines_;
  size_t count_ = 0;
};

}  // namespace do2zo4::fault_suite
