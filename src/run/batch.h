// A batch of day files on its way into "ma.dat", committed together in two durable phases. The
// journal's header names the batch and is durable before its first record is written; one sync
// makes all its records durable; a trailer appended to the journal, durable too, says how many
// are committed; only then are its day files deleted, and the directory is synced once. A run cut
// off anywhere in between leaves the journal, and the next run finishes the batch from it
// (recovery.h): before the trailer it cuts the batch's records back off, after it it deletes the
// day files whose records stand. No day is lost, none doubled, and no torn record kept.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/run_end.h"
#include "dirsvc/matching_files.h"
#include "formats/journal_format.h"
#include "run/day_file_turn.h"
#include "run/run_files.h"
#include "run/run_steps.h"

namespace do2zo4 {

// The journal's name, beside "ma.dat".
inline constexpr std::string_view kJournalName = "ma.jnl";

class Batch {
 public:
  // The batches of a run that appends to "ma.dat" (`schedule`, open as the run's schedule file
  // and `scheduleLength` bytes long) the records of the day files `names` lists, at most `limit`
  // to a batch. From here until Finish, a failure first commits what the open batch has written
  // (README.md: the failure path).
  Batch(RunFiles& files, RunEnd& runEnd, const NameTable& names, const FileStamp& schedule,
        uint32_t scheduleLength, size_t limit);
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // The record the day file of the name table's entry `entry` is written as.
  uint32_t RecordOf(size_t entry) const { return appendBase_ + static_cast<uint32_t>(entry); }
  // The day number the open batch's plan gave its next file, taken from its name; none where no
  // plan names the next file.
  std::optional<int16_t> PlannedDay() const {
    if (!Planned()) return std::nullopt;
    return journal_.files[written_.size()].day;
  }
  // The next day file is open, as `stamp` describes it. Where the plan names another file under
  // its name, put there since the plan was made, the batch so far is committed without it and
  // `stamp` taken afresh (the commit's deletes may have moved its change time); the next batch
  // is planned from it.
  void Opened(FileStamp& stamp) {
    if (Planned() && journal_.files[written_.size()].inode != stamp.inode) EndBefore(stamp);
  }
  // The record of the name table's entry `entry`, read from the day file `name` (which must
  // outlive the batch) as its turn describes it: a batch is begun for it where none is open, the
  // record written, and the batch committed once every file it planned is in.
  void Add(size_t entry, std::string_view name, const TurnOutcome& read,
           std::span<const uint8_t> record) {
    const uint32_t recordNumber = RecordOf(entry);
    if (!open()) BeginAt(entry, read.day);
    MarkStep(runEnd_, RunStep::kWriteRecord);
    files_.WriteRecord(kScheduleFile, recordNumber, record);
    scheduleLength_ = std::max(
        scheduleLength_, static_cast<uint32_t>(RecordOffset(recordNumber + 1, kDayRecordSize)));
    written_.push_back(WrittenFile{name, read.stamp});
    if (full()) Commit();
  }
  // The end of the run's turns, at the last file or at a request to stop: what is written is
  // committed, and the journal goes, durably.
  void Finish();

 private:
  enum class State : uint8_t {
    kIdle,        // no batch; a journal left names nothing to finish
    kWriting,     // the journal names the batch, records are being written
    kUnresolved,  // a commit began: until it ends, the journal is the next run's to judge
  };

  bool open() const { return state_ == State::kWriting; }
  bool full() const { return written_.size() == journal_.files.size(); }
  bool Planned() const { return open() && !full(); }
  // Starts a batch of the files `planned` names, whose first record is record `firstRecord`: a
  // partial record "ma.dat" ends in, which that record is written over, is cut off first, then
  // the journal naming the batch is made durable, so that all "ma.dat" holds past the batch's
  // start is the batch's own. A "ma.dat" grown or cut since by another program ends the run (75).
  void Begin(uint32_t firstRecord, std::vector<JournalFile> planned);
  // Begins a batch planned from the name table's entry `entry`, the file in hand.
  void BeginAt(size_t entry, int16_t day);
  // Makes the batch's records durable, then the journal's trailer, then deletes its day files
  // and makes that durable. A failure ends the run and keeps the journal for the next run, which
  // cuts the records off again (a failure before the trailer is durable) or finishes the
  // deletes (after it). A day file changed since its read stays, and the run ends once the
  // others are deleted (75); so does one gone since (53).
  void Commit();
  // Before a failure is reported: what the batch has written is committed; the journal goes
  // unless it names something left for the next run.
  void CommitBeforeFailure();
  void RemoveJournal();
  void EndBefore(FileStamp& stamp);
  void WriteJournal();
  // The bytes at the journal's end, made durable.
  void AppendToJournal(std::span<const uint8_t> bytes);
  DosError TryRemoveJournal();

  RunFiles& files_;
  RunEnd& runEnd_;
  const NameTable& names_;
  const FileStamp schedule_;
  // How long "ma.dat" is as the next batch begins: it ends at the batch's first record, but for
  // a partial record left at its end, which that batch cuts off first.
  uint32_t scheduleLength_;
  const uint32_t appendBase_;  // the whole records "ma.dat" held at the start
  const size_t limit_;
  std::vector<uint8_t> journalBytes_;
  Journal journal_;  // the open batch's plan, as its journal names it
  bool journalExists_ = false;
  uint32_t journalEnd_ = 0;
  State state_ = State::kIdle;
  struct WrittenFile {
    std::string_view name;  // in the run's name table
    FileStamp stamp;        // as read
  };
  std::vector<WrittenFile> written_;  // the day files whose records are written
};

}  // namespace do2zo4
