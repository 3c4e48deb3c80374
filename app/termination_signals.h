#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, a service stop, Ctrl+C in the
// terminal) end the program the way its close box does. The handler itself
// does nothing but note the signal: it writes one byte into a pipe whose
// reading end the event loop watches, and the event loop runs the close path.
// A second of these signals, while the first still waits or the close path
// runs, ends the program at once (by the signal's default action).

namespace quillon {

// Installs the handlers for the three signals (once per process; later calls
// return the same descriptor). Returns the descriptor to watch for reading,
// or -1 when no pipe could be made (the signals then keep their defaults).
int InstallTerminationSignals();

// Called when the descriptor is readable: the number of the signal that asked
// the program to end, or 0 when none did. Never blocks.
int TakeTerminationRequest();

}  // namespace quillon
