// The check of a schedule file (--check) as lines of text, one item a line, fields separated by
// tabs; the first field names the kind of line:
//
//   file       NAME                 the file checked
//   size       BYTES
//   records    COUNT                whole records
//   tail       BYTES                of a partial record at the end; 0 when there is none
//   refused    NOTE                 for a file of 4 GiB or more, whose records are not read
//   record     NUMBER DAY FILLED    with --verbose, one per record: FILLED slots not blank
//   days       RANGES               the day numbers present, as "-1,5..7,250", or "-"
//   identical  RECORDS DAY          one per set of records that are equal to the byte
//   same-day   DAY RECORDS          a day number whose records do not all hold the same slots
//   journal    STATE [NAME NOTE]    none, batch, other-schedule, no-batch, foreign, unreadable
//   result     "ok" | "problems", NOTE   the note also counts the days of the same-day lines
//
// Names are escaped as EscapedName escapes them; RECORDS are record numbers as RANGES.
#pragma once

#include <string>

#include "run/schedule_check.h"
#include "run/text_output.h"

namespace do2zo4 {

std::string FormatCheck(const ScheduleCheck& check, bool verbose, const TextStyle& style);

// 0: whole records, none identical; 1: a tail, identical records or a file of 4 GiB or more.
int CheckStatus(const ScheduleCheck& check);

}  // namespace do2zo4
