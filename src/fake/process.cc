/*
 * Answers a program's console, keyboard and exit requests from plain fields, which a test sets
 * beforehand and reads afterwards.
 */
#include "fake/process.h"

#include <utility>

namespace do2zo4 {

void FakeProcess::SetConsole(bool inputIsConsole, bool outputIsConsole) {
  standardInput = {inputIsConsole, inputIsConsole, false};
  standardOutput = {outputIsConsole, false, outputIsConsole};
}

DeviceInfo FakeProcess::StandardHandleInfo(StandardHandle handle) const {
  return handle == StandardHandle::kInput ? standardInput : standardOutput;
}

void FakeProcess::WriteStandardOutput(std::string_view bytes) {
  standardOutputBytes += bytes;
}

void FakeProcess::DirectConsoleOutput(char character) {
  standardOutputBytes += character;
  directOutputBytes += character;
}

void FakeProcess::FlushKeyboard() {
  ++keyboardFlushes;
  // Keys still unread are lost, as in a real flush, and those meant to be typed later take their
  // place.
  keys = std::move(laterKeys);
  laterKeys.clear();
}

uint8_t FakeProcess::ReadKeyWithoutEcho() {
  ++keysRead;
  if (keys.empty()) return 0;
  const uint8_t key = keys.front();
  keys.pop_front();
  return key;
}

// A stop noted while held back takes effect here, on release, by throwing FakeExit: signal 2 gives
// status 130.
void FakeProcess::HoldBackStops(bool holdBack) {
  stopsHeldBack = holdBack;
  if (!holdBack && stopNoted) {
    exits.push_back(static_cast<uint8_t>(128 + stopSignal));
    throw FakeExit{static_cast<uint8_t>(128 + stopSignal), stopSignal};
  }
}

bool FakeProcess::StopRequested() const {
  // Queries count only while stops are held back and a signal is set; once noted, the stop stays
  // noted.
  if (stopsHeldBack && stopSignal != 0 && ++stopQueries >= stopAtQuery) stopNoted = true;
  return stopNoted;
}

void FakeProcess::Exit(uint8_t status) {
  exits.push_back(status);
  throw FakeExit{status};
}

}  // namespace do2zo4
