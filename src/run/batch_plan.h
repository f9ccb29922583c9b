// Which day files a batch takes, as its journal names them before the first of their records is
// written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dirsvc/matching_files.h"
#include "formats/journal_format.h"
#include "run/run_files.h"

namespace do2zo4 {

// The files a batch starting at the name table's entry `first` may take: up to `limit`,
// stopping before one that will stop the run when its turn comes, and before a second name of
// a file already planned. `firstDay` is the day number the file in hand was given at its turn.
// A first file that cannot be named ends the run, naming it.
std::vector<JournalFile> PlanBatch(const NameTable& names, size_t first, int16_t firstDay,
                                   size_t limit, RunFiles& files);

}  // namespace do2zo4
