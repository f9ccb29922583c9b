/*
 * Maps error numbers to their texts through a constant table that ErrorText searches from the
 * front.
 */
#include "console/messages.h"

#include <array>
#include <utility>

namespace do2zo4 {
namespace {

// The size must match the number of entries: too small does not compile, and too large leaves
// spare {0, ""} pairs, so that error 0 would give an empty text.
constexpr std::array<std::pair<uint8_t, std::string_view>, 32> kErrorTexts{{
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {11, "Division by zero"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Feature unavailable"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {80, "Feature removed"},
}};

}  // namespace

// The result views a string literal, so it stays valid for the whole process and callers may keep
// it.
std::string_view MessageCatalog::ErrorText(uint8_t errorNumber) {
  for (const auto& [number, text] : kErrorTexts) {
    if (number == errorNumber) return text;
  }
  // Reached for numbers with no entry, such as 0 or 8.
  return kUnprintable;
}

}  // namespace do2zo4
