// The judgement's reads (recovery_plan.h) through the run's own file operations: "ma.dat" as
// file 1, each day file as file 2, so that a failing read ends the run as any other would.
#pragma once

#include "run/recovery_plan.h"
#include "run/run_files.h"

namespace do2zo4 {

class RunBatchReader final : public BatchReader {
 public:
  explicit RunBatchReader(RunFiles& files) : files_(files) {}
  DosError ReadSchedule(uint64_t offset, std::span<uint8_t> out) override {
    files_.ReadAt(kScheduleFile, offset, out);
    return DosError::kNone;
  }
  DosResult<bool> OpenDayFile(const HostFile& file) override {
    return {files_.OpenHostFile(kDayFile, file), DosError::kNone};
  }
  DosResult<FileStamp> DayFileStamp() override { return {files_.Stamp(kDayFile), DosError::kNone}; }
  DosResult<size_t> ReadDayFile(std::span<uint8_t, kDayFileBytes> slots) override {
    return {files_.ReadFromStart(kDayFile, slots), DosError::kNone};
  }
  void CloseDayFile() override { files_.Close(kDayFile); }

 private:
  RunFiles& files_;
};

}  // namespace do2zo4
