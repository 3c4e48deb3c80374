#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, a service stop, Ctrl+C in the
// terminal) end the program the way its close box does. The handler itself
// does nothing but note the signal: it writes one byte into a pipe whose
// reading end the event loop watches, and the event loop runs the close path.
// What a second of these signals does, while the first still waits or the
// close path runs, is the program's choice (RepeatedSignal).

namespace quillon {

enum class RepeatedSignal {
  // Ends the program at once, by the signal's default action: the window's
  // way out of a close path that hangs.
  EndsAtOnce,
  // Only noted like the first: the program ends by its own close path however
  // many signals come (timeout(1) and service managers send SIGTERM to the
  // process and to its group, two signals within milliseconds).
  Noted,
};

// Installs the handlers for the three signals (once per process; later calls
// return the same descriptor and keep the first call's choice). Returns the
// descriptor to watch for reading, or -1 when no pipe could be made (the
// signals then keep their defaults).
int InstallTerminationSignals(RepeatedSignal repeated = RepeatedSignal::EndsAtOnce);

// Called when the descriptor is readable: the number of the signal that asked
// the program to end, or 0 when none did. Never blocks.
int TakeTerminationRequest();

}  // namespace quillon
