// The standard descriptors a process may be started without. A file opened later would take the
// lowest free number, so a closed descriptor 1 would make "ma.dat" receive every message the
// run prints. They are filled before the program opens anything.
#pragma once

namespace do2zo4 {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null (or, where that cannot be
// opened, on something that takes neither reads nor writes).
void OpenMissingStandardDescriptors();

}  // namespace do2zo4
