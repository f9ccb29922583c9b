// A batch of day files on its way into "ma.dat", committed together in two durable phases. The
// journal's header names the batch and is durable before its first record is written; one sync
// makes all its records durable; a trailer appended to the journal, durable too, says how many
// are committed; only then are its day files deleted, and the directory is synced once. A run cut
// off anywhere in between leaves the journal, and the next run finishes the batch from it
// (recovery.h): before the trailer it cuts the batch's records back off, after it it deletes the
// day files whose records stand. No day is lost, none doubled, and no torn record kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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
  // the open "ma.dat" (`schedule`, `scheduleLength` bytes long as the run left it; another
  // length ends the run, 75): a partial record it ends in, which that record is written over,
  // is cut off first, then the journal naming the batch is made durable, so that all "ma.dat"
  // holds past the batch's start is the batch's own.
  void Begin(const FileStamp& schedule, uint32_t firstRecord, uint32_t scheduleLength,
             std::vector<JournalFile> planned);
  bool open() const { return state_ == State::kWriting; }
  // Every planned file has its record written.
  bool full() const { return written_.size() == journal_.files.size(); }
  size_t written() const { return written_.size(); }
  // Whether the batch's plan names the next file, and the day number it gave that file.
  bool Planned() const { return open() && !full(); }
  int16_t PlannedDay() const { return journal_.files[written_.size()].day; }
  // Whether the file opened for the next turn, as `stamp` describes it, is the one the plan (and
  // so the journal) names; one put in its place since is not.
  bool PlannedIs(const FileStamp& stamp) const {
    return journal_.files[written_.size()].inode == stamp.inode;
  }

  // The record of the next planned file is written; its day file, as `stamp` describes it, is
  // deleted at the commit if it still holds what was read. `name` must outlive the batch.
  void Written(std::string_view name, const FileStamp& stamp);
  // Makes the batch's records durable, then the journal's trailer, then deletes its day files
  // and makes that durable. A failure ends the run and keeps the journal for the next run, which
  // cuts the records off again (a failure before the trailer is durable) or finishes the
  // deletes (after it). A day file changed since its read stays, and the run ends once the
  // others are deleted (75); so does one gone since (53).
  void Commit();
  // Before a failure is reported: what the batch has written is committed; the journal goes
  // unless it names something left for the next run.
  void CommitBeforeFailure();
  // At the end of the run: the journal goes, durably (if there is one).
  void RemoveJournal();

 private:
  enum class State : uint8_t {
    kIdle,        // no batch; a journal left names nothing to finish
    kWriting,     // the journal names the batch, records are being written
    kUnresolved,  // a commit began: until it ends, the journal is the next run's to judge
  };

  void WriteJournal();
  // The bytes at the journal's end, made durable.
  void AppendToJournal(std::span<const uint8_t> bytes);
  DosError TryRemoveJournal();

  RunFiles& files_;
  RunEnd& runEnd_;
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
