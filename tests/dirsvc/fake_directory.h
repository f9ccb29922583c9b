// The directory services over the in-memory fake machine, and the small views of its call log
// the directory tests compare.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "dirsvc/matching_files.h"
#include "platform/fake_platform.h"

namespace do2zo4 {

struct FakeDirectory {
  FakePlatform machine;
  MatchingFiles files{machine.platform};

  FakeDisk& disk() { return machine.disk; }

  std::vector<DiskOp> Ops() const {
    std::vector<DiskOp> ops;
    for (const DiskCall& call : machine.disk.Calls()) ops.push_back(call.op);
    return ops;
  }
  size_t CountOf(DiskOp op) const {
    const auto& calls = machine.disk.Calls();
    return static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [op](const DiskCall& c) { return c.op == op; }));
  }
  void AddFiles(std::initializer_list<const char*> names, uint8_t attributes = 0) {
    for (const char* name : names) machine.disk.AddFile(name, {}, attributes);
  }
};

// A table as the conversion run builds it: the pattern, then `n` elements of 12 blanks.
inline NameTable BlankTable(std::string pattern, size_t n) {
  NameTable table(n + 1, std::string(kShortNameLength, ' '));
  table[0] = std::move(pattern);
  return table;
}

}  // namespace do2zo4
