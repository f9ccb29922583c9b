// Which day files' records "ma.dat" holds already, found record by record: each record of it is
// hashed as it is read and compared byte for byte only where it hashes as a day file's record
// does, so neither the file nor its records are held, and the work grows with the number of
// records and of day files, not with their product.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "formats/schedule_formats.h"
#include "platform/disk.h"

namespace do2zo4 {

// A day file's record as the run would write it, known by its day and its hash.
struct RecordToFind {
  size_t file = 0;  // the caller's own number for the day file
  int16_t day = 0;
  size_t hash = 0;  // RecordHash of the record
};

struct RecordsFound {
  // For each record to find, the first record of "ma.dat" equal to it, or 0.
  std::vector<uint32_t> records;
  // The failure that ended the reading of "ma.dat" early; the records after it are not known.
  DosError error = DosError::kNone;
};

// Looks among records 1 to `records` of the schedule file open as `schedule`. `readAgain(file,
// record)` gives a day file's record again for the comparison; false when it cannot, and the
// file counts as not found.
RecordsFound FindRecordsInSchedule(DosDisk& disk, FileHandle schedule, uint32_t records,
                                   std::span<const RecordToFind> toFind,
                                   const std::function<bool(size_t, DayRecord&)>& readAgain);

}  // namespace do2zo4
