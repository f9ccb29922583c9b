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
//   recovery   "converted" N "of" M | "delete" HOST | "cut" BYTES NOTE   for a batch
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
