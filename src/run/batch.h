// A batch of day files on its way into "ma.dat", committed together: the journal that names the
// batch is durable before its first record is written; one sync makes all its records durable;
// only then are its day files deleted, and the directory is synced once. A run cut off anywhere
// in between leaves the journal, and the next run finishes the batch from it (recovery.h): no
// day is lost, none doubled, and no torn record kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/run_end.h"
#include "formats/journal_format.h"
#include "run/run_files.h"

namespace do2zo4 {

// The journal's name, beside "ma.dat".
inline constexpr std::string_view kJournalName = "ma.jnl";

class Batch {
 public:
  Batch(RunFiles& files, RunEnd& runEnd);

  // Starts a batch of the files `planned` names, whose first record is record `firstRecord` of
  // the open "ma.dat" (`schedule`): the journal naming them is made durable first.
  void Begin(const FileStamp& schedule, uint32_t firstRecord, std::vector<JournalFile> planned);
  bool open() const { return open_; }
  // Every planned file has its record written.
  bool full() const { return written_.size() == journal_.files.size(); }
  size_t written() const { return written_.size(); }
  // Whether the batch's plan names the next file, and the day number it gave that file.
  bool Planned() const { return open_ && !full(); }
  int16_t PlannedDay() const { return journal_.files[written_.size()].day; }
  // Whether the file opened for the next turn, as `stamp` describes it, is the one the plan (and
  // so the journal) names; one put in its place since is not.
  bool PlannedIs(const FileStamp& stamp) const {
    return journal_.files[written_.size()].inode == stamp.inode;
  }

  // The record of the next planned file is written; its day file, as `stamp` describes it, is
  // deleted at the commit if it is still that file, unchanged. `name` must outlive the batch.
  void Written(std::string_view name, const FileStamp& stamp);
  // Makes the batch's records durable, deletes its day files and makes that durable. A failure
  // leaves things as a run that had committed each file on its own would leave them, and ends
  // the run: a failed sync deletes nothing and cuts the batch's records off again, a delete
  // refused cuts off the records after that file's.
  void Commit();
  // Before a failure is reported: the files written so far are committed, the journal goes,
  // unless a failed commit left it for the next run to finish.
  void CommitBeforeFailure();
  // At the end of the run: the journal goes, durably (if there is one).
  void RemoveJournal();

 private:
  struct WrittenFile {
    std::string_view name;  // in the run's name table
    FileStamp stamp;
  };

  void WriteJournal();
  // Byte offset of the end of the batch's `n`-th record (0: the batch's start).
  uint32_t EndOfRecord(size_t n) const;

  RunFiles& files_;
  RunEnd& runEnd_;
  std::vector<uint8_t> journalBytes_;
  Journal journal_;  // the open batch's plan, as its journal names it
  uint32_t firstRecord_ = 0;
  bool journalExists_ = false;
  // A commit failed and could not cut its records off again: the next run's recovery must.
  bool journalKeptForRecovery_ = false;
  bool open_ = false;
  std::vector<WrittenFile> written_;
};

}  // namespace do2zo4
