// The conversion floor: the least work any converter of a directory of day files must do, kept
// as the yardstick the real program is measured against. One directory scan; then per file one
// read, one record appended to ma.dat and the deletion. No screen, no DOS rules.
//
// Usage: convert_floor [none | data | durable]
//   none     no sync at all: the cost of the work itself, as on a disk that never fails
//   data     one data sync of ma.dat per file, before its deletion (the default)
//   durable  also a directory sync after each deletion: the least work that makes every file
//            durable on its own, so that a crash brings back at most one converted day file
#define _POSIX_C_SOURCE 200809L

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

enum {
  kDaySize = 65 * 67,         // the 65 slots of a day file
  kRecordSize = 2 + kDaySize  // the day number, then the slots
};

// Any failure ends the program: a yardstick that skipped work would measure nothing.
static void Fail(const char* what, const char* name) {
  fprintf(stderr, "convert_floor: %s %s: %s\n", what, name, strerror(errno));
  exit(1);
}

static int IsDayFile(const char* name) {
  const size_t length = strlen(name);
  return length > 4 && strcasecmp(name + length - 4, ".apt") == 0;
}

// The names of the day files, collected in one pass so that deleting cannot disturb the scan.
struct NameList {
  char** names;
  size_t count;
  size_t capacity;
};

static void Collect(struct NameList* list) {
  DIR* directory = opendir(".");
  if (directory == NULL) Fail("cannot read", ".");
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(directory);
    if (entry == NULL) break;
    if (!IsDayFile(entry->d_name)) continue;
    if (list->count == list->capacity) {
      list->capacity = list->capacity == 0 ? 1024 : list->capacity * 2;
      char** grown = realloc(list->names, list->capacity * sizeof *grown);
      if (grown == NULL) Fail("out of memory for", entry->d_name);
      list->names = grown;
    }
    list->names[list->count] = strdup(entry->d_name);
    if (list->names[list->count] == NULL) Fail("out of memory for", entry->d_name);
    ++list->count;
  }
  if (errno != 0) Fail("cannot read", ".");
  closedir(directory);
}

// The stem's leading decimal number, kept to 16 bits as the record stores it.
static int16_t DayNumber(const char* name) {
  const long value = strtol(name, NULL, 10);
  return (int16_t)(value < INT16_MIN ? INT16_MIN : value > INT16_MAX ? INT16_MAX : value);
}

enum SyncMode { kSyncNone, kSyncData, kSyncDurable };

static void Convert(const char* name, int scheduleFd, int directoryFd, enum SyncMode mode,
                    off_t offset, unsigned char* record) {
  const uint16_t day = (uint16_t)DayNumber(name);
  record[0] = (unsigned char)(day & 0xFF);
  record[1] = (unsigned char)(day >> 8);
  // A short day file leaves zeros in the slots it does not reach.
  memset(record + 2, 0, kDaySize);
  const int dayFd = open(name, O_RDONLY | O_CLOEXEC);
  if (dayFd < 0) Fail("cannot open", name);
  if (read(dayFd, record + 2, kDaySize) < 0) Fail("cannot read", name);
  close(dayFd);
  if (pwrite(scheduleFd, record, kRecordSize, offset) != kRecordSize)
    Fail("cannot write", "ma.dat");
  if (mode != kSyncNone && fdatasync(scheduleFd) != 0) Fail("cannot sync", "ma.dat");
  if (unlink(name) != 0) Fail("cannot delete", name);
  if (mode == kSyncDurable && fsync(directoryFd) != 0) Fail("cannot sync", ".");
}

int main(int argc, char** argv) {
  enum SyncMode mode = kSyncData;
  if (argc > 2) {
    fprintf(stderr, "usage: convert_floor [none | data | durable]\n");
    return 2;
  }
  if (argc == 2) {
    if (strcmp(argv[1], "none") == 0) {
      mode = kSyncNone;
    } else if (strcmp(argv[1], "durable") == 0) {
      mode = kSyncDurable;
    } else if (strcmp(argv[1], "data") != 0) {
      fprintf(stderr, "convert_floor: unknown sync mode %s (none, data or durable)\n", argv[1]);
      return 2;
    }
  }

  struct NameList list = {NULL, 0, 0};
  Collect(&list);
  if (list.count == 0) return 0;

  const int scheduleFd = open("ma.dat", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (scheduleFd < 0) Fail("cannot open", "ma.dat");
  struct stat status;
  if (fstat(scheduleFd, &status) != 0) Fail("cannot stat", "ma.dat");
  // Whole records stay; a partial one at the end is written over or skipped, as by rounding.
  off_t base = (status.st_size + kRecordSize / 2) / kRecordSize;

  int directoryFd = -1;
  if (mode == kSyncDurable) {
    directoryFd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0) Fail("cannot open", ".");
  }
  static unsigned char record[kRecordSize];
  for (size_t i = 0; i < list.count; ++i) {
    Convert(list.names[i], scheduleFd, directoryFd, mode, (base + (off_t)i) * kRecordSize, record);
    free(list.names[i]);
  }
  free(list.names);
  if (close(scheduleFd) != 0) Fail("cannot close", "ma.dat");
  return 0;
}
