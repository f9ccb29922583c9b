/*
 * Indexes the wanted records by hash and marks their days, then passes once over the schedule in
 * chunks. Each whole record goes through three sieves: its day, its hash, and a byte comparison
 * with the day file read again. The pass ends at the last record, at a failed or short read, or
 * once nothing is left to find.
 */
#include "run/records_in_schedule.h"

#include <algorithm>
#include <unordered_map>

#include "run/record_hash.h"

namespace do2zo4 {
namespace {

// Records read at once.
constexpr uint32_t kChunkRecords = 64;

}  // namespace

RecordsFound FindRecordsInSchedule(DosDisk& disk, FileHandle schedule, uint32_t records,
                                   std::span<const RecordToFind> toFind,
                                   const std::function<bool(size_t, DayRecord&)>& readAgain) {
  RecordsFound found;
  found.records.assign(toFind.size(), 0);
  std::unordered_multimap<size_t, size_t> byHash;
  // Most records of a large "ma.dat" are of days no day file gives: those are not even hashed.
  std::vector<bool> days(65536, false);
  for (size_t k = 0; k < toFind.size(); ++k) {
    byHash.emplace(toFind[k].hash, k);
    // The cast turns a negative day into a valid index: -1 becomes 65535, just as its two bytes
    // read from a record do below.
    days[static_cast<uint16_t>(toFind[k].day)] = true;
  }
  std::vector<bool> unreadable(toFind.size(), false);
  size_t left = toFind.size();
  std::vector<uint8_t> chunk(size_t{kChunkRecords} * kDayRecordSize);
  for (uint32_t first = 1; first <= records && left > 0; first += kChunkRecords) {
    // With 100 records the second chunk starts at 65 and takes min(64, 100 - 65 + 1) = 36.
    const uint32_t n = std::min(kChunkRecords, records - first + 1);
    const std::span<uint8_t> part(chunk.data(), size_t{n} * kDayRecordSize);
    const DosResult<uint32_t> read =
        disk.ReadAt(schedule, static_cast<uint32_t>(RecordOffset(first, kDayRecordSize)), part);
    if (!read.ok()) {
      found.error = read.error;
      break;
    }
    // A record read only in part is not looked at.
    for (uint32_t k = 0; k < n && size_t{k + 1} * kDayRecordSize <= read.value; ++k) {
      const std::span<const uint8_t> record =
          part.subspan(size_t{k} * kDayRecordSize, kDayRecordSize);
      if (!days[static_cast<uint16_t>(record[0] | (record[1] << 8))]) continue;
      const auto [from, to] = byHash.equal_range(RecordHash(record));
      for (auto candidate = from; candidate != to; ++candidate) {
        const size_t index = candidate->second;
        // The first equal record stays the answer, and left falls at most once for each day file,
        // even where the schedule holds duplicates.
        if (found.records[index] != 0 || unreadable[index]) continue;
        DayRecord again;
        if (!readAgain(toFind[index].file, again)) {
          unreadable[index] = true;
          continue;
        }
        if (std::equal(record.begin(), record.end(), again.bytes.begin())) {
          found.records[index] = first + k;
          --left;
        }
      }
    }
    if (read.value < part.size()) break;  // shorter than it was: the rest is not there
  }
  return found;
}

}  // namespace do2zo4
