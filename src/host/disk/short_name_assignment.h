// The short name each entry of a listing is shown by: its own 8.3 name, or an alias, unique in
// the directory and kept for an entry that was shown one before.
#pragma once

#include "host/disk/directory_listing.h"
#include "host/disk/short_names.h"

namespace do2zo4 {

// Gives each entry of a sorted listing a short name unique in it. An entry keeps a short name
// already handed out for it; a host name that is a valid 8.3 name is shown upper-cased; every
// other name, and the later of two names that differ only in case, gets the lowest free alias
// STEM~N.EXT; a Unix dot-file gets none and stays out of every listing. Everything is decided
// in byte order of the host names, so an unchanged directory always gets the same short names.
void AssignShortNames(DirectoryListing& sortedListing, DirectoryId directory,
                      const ShortNameMemo& memo);

}  // namespace do2zo4
