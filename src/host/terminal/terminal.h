// Takes the user's terminal over for the run and hands it back as it was on every way out: the
// normal end, every signal whose default action ends the process (all that can be caught, the
// real-time ones included) and a suspension with Ctrl-Z, after which the run retakes it. While
// the run is not in the terminal's foreground it leaves the terminal to the shell and makes no
// terminal call at all. The signal side is async-signal-safe: it writes bytes prepared
// beforehand and puts back terminal modes saved at start.
#pragma once

#include <string_view>

namespace do2zo4 {

class HostTerminal {
 public:
  // Saves the modes of whichever of `displayFd` (-1 for none) and standard input are terminals.
  // With `quiet`, typed keys stop echoing and line editing stops on them for the run; the signal
  // keys keep working. Installs the signal handlers that hand the terminals back; a signal the
  // process started with ignored stays ignored. At most one may exist at a time.
  HostTerminal(int displayFd, bool quiet);
  // Hands the terminals back (Restore).
  ~HostTerminal();

  HostTerminal(const HostTerminal&) = delete;
  HostTerminal& operator=(const HostTerminal&) = delete;

  // Whether the run has the terminal now: false once handed back, while suspended and while the
  // process is not in the terminal's foreground. Nothing may be drawn while it is false.
  bool Holding() const;

  // The bytes that give the display back (colours, cursor place and visibility), written by
  // Restore and by the signal handlers. Longer input is cut to the buffer of the handlers.
  void SetRestoreBytes(std::string_view bytes);

  // Ctrl-C and Ctrl-\ ignored (true), or ending the process after the terminals have been handed
  // back (false, the state at start).
  void SetBreakIgnored(bool ignored);

  // Standard input without echo and one byte at a time, for a key read; then back to the run's
  // mode. Ctrl-C and Ctrl-\ arrive as keys during the read, Ctrl-Z still suspends. Nothing
  // happens when standard input is not a terminal.
  void EnterKeyMode();
  void LeaveKeyMode();

  // True once after the terminal was handed back and taken again (Ctrl-Z, then fg) or resized:
  // what it shows is unknown and must be drawn anew.
  bool TakeRedrawRequest();

  // While stops are held back, SIGTERM and SIGHUP are only noted (with or without a terminal).
  // Letting them through with one noted hands the terminals back and ends the process by it.
  void HoldBackStops(bool holdBack);
  bool StopRequested() const;

  // Writes the restore bytes and puts the saved modes back. Later calls, and signals after it,
  // find nothing left to do.
  void Restore();
};

}  // namespace do2zo4
