// The preview (--list) as lines of text, one item a line, its fields separated by tabs. The
// first field names the kind of line:
//
//   file       RECORD NAME HOST SIZE FIT DAY FATE [ERROR CAUSE]
//              one per day file, in the order the run takes them. RECORD: the record its day
//              is written as, or "-". NAME: as the run shows it (8.3 name or alias). HOST: the
//              host's own name where it is not NAME, else "-". SIZE: bytes. FIT: "whole"
//              (4,355 bytes), "short" (the missing bytes read as zeros) or "long" (the bytes
//              past 4,355 are not kept). DAY: the day number its name gives, or "-". FATE:
//              "converted", "written-then-stop" (its record is written, then its delete is
//              refused and the run stops), "stop" (the run stops at it, its record unwritten)
//              or "not-reached". ERROR ("NUMBER TEXT") and CAUSE follow for a failure, also
//              for a file not reached when it would fail in its turn.
//   files      COUNT               the day files the run takes
//   schedule   "absent" NOTE | NAME SIZE RECORDS NOTE   "ma.dat" as it stands
//   first      RECORD or "-"       the record the first day file's day is written as
//   lock       "free" | "held" | "none", NOTE
//   journal    STATE [NAME NOTE]   none, batch, no-batch, no-schedule, other-schedule,
//                                  foreign, in-use or unknown
//   recovery   "committed" N "of" M | "delete" HOST | "cut" BYTES NOTE   for a batch
//   warning    KIND ...            what the run converts all the same, but a user moving data
//                                  wants to hear first; by kind, each kind in the files' order:
//              "day-zero" NAME HOST REASON NOTE   day 0 from a name without a number that says
//                                  so; REASON "no-number", "digits-not-leading" or "alias"
//                                  (the file's own name gives another day)
//              "alias-day" NAME HOST DAY NOTE     the alias gives another day than the file's
//                                  own name, which gives DAY ("-": none)
//              "same-day" DAY NAMES NOTE          NAMES (", " between) all give DAY
//              "long" NAME HOST BYTES NOTE        BYTES past 4,355 are not converted
//              "empty" NAME HOST NOTE
//              "in-schedule" NAME HOST RECORD NOTE   RECORD of "ma.dat" holds its exact record
//   warnings   COUNT               the warning lines
//   outcome    "converted" NOTE | "nothing" NOTE | "stop" ERROR WHERE CAUSE
//   unknown    NOTE                what the preview cannot know
//   touched    "nothing"
//
// Names are escaped as EscapedName escapes them. Numbers are decimal without separators.
#pragma once

#include <string>

#include "run/preview.h"
#include "run/text_output.h"

namespace do2zo4 {

std::string FormatPreview(const Preview& preview, const TextStyle& style);

// The status --list ends with: 0 when the run would convert everything, 1 when it would stop.
int PreviewStatus(const Preview& preview);

}  // namespace do2zo4
