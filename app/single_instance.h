#pragma once
// One receiver per settings file. Two receivers on one file would both capture
// and the last one closed would overwrite what the other saved; a second start
// on the same file asks the running one to bring its window to the front, and
// ends. Receivers with different settings files (portable copies) run side by
// side.
//
// The claim is a lock (flock) on a file in the runtime folder, named after the
// settings file's path: the system releases it when the process ends, however
// it ends. Beside it, a Unix socket where the running receiver hears a second
// start.

#include <string>

namespace quillon {

// The folder the locks live in: `runtimeDir` ($XDG_RUNTIME_DIR) when it names
// a folder; otherwise `<tmpDir>/quillon-decoder-<uid>`, made with mode 0700
// when missing, and used only when it is a real folder of this user that no
// one else may enter. Empty when there is none.
std::string InstanceFolder(const char* runtimeDir, const std::string& tmpDir = "/tmp");

// The claim of this process on one settings file.
struct InstanceLock {
  int LockFd = -1;    // holds the lock while open
  int ListenFd = -1;  // readable when a second start has asked (-1: none can ask)
  std::string SocketPath;
};

enum class InstanceClaim {
  First,     // this process holds the settings file now
  Running,   // another receiver holds it
  Unlocked,  // no lock could be made (no folder, a file system without locks): run without
};

// Claims `settingsPath` for this process, with the lock and socket in `folder`.
// `error` says why when the result is Unlocked.
InstanceClaim ClaimSettingsFile(const std::string& settingsPath, const std::string& folder,
                                InstanceLock& lock, std::string& error);

// From a second start: asks the receiver that holds `settingsPath` to bring
// its window to the front. Waits up to `timeoutMs` for it to listen (it may be
// starting). True when the request was delivered.
bool AskRunningInstanceToShow(const std::string& settingsPath, const std::string& folder,
                              int timeoutMs);

// In the running receiver, when ListenFd is readable: takes the waiting
// requests; true when at least one asked for the window. Never blocks.
bool TakeShowRequest(InstanceLock& lock);

// Gives the claim up (also done by the process's end).
void ReleaseInstance(InstanceLock& lock);

}  // namespace quillon
