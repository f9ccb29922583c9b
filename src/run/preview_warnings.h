// The data warnings of a preview (see DataWarning), found from what it learnt of each day file.
// A day comes from the run's own number rule, applied to the name the run reads (the 8.3 name
// or its alias) and, to tell why a day is 0 or another than meant, to the file's own name.
#pragma once

#include <span>
#include <vector>

#include "run/preview.h"

namespace do2zo4 {

std::vector<DataWarning> FindDataWarnings(std::span<const DayFilePreview> files);

}  // namespace do2zo4
