#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace quillon {
namespace {

// The settings file's own path (symbolic links and "..", resolved), also for a
// file not made yet, so that two spellings of one file share one lock.
std::string CanonicalPath(const std::string& path) {
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string result = real;
    std::free(real);
    return result;
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (char* real = ::realpath(folder.c_str(), nullptr)) {
    std::string result = std::string(real) + "/" + path.substr(slash + 1);
    std::free(real);
    return result;
  }
  return path;
}

// The name of the lock and the socket: a hash of the path (FNV-1a, 64 bits),
// short enough for a socket's address whatever the path's length.
std::string NameFor(const std::string& settingsPath, const std::string& folder,
                    const char* suffix) {
  uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : CanonicalPath(settingsPath)) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char name[64];
  std::snprintf(name, sizeof name, "/quillon-decoder-%016llx.%s",
                static_cast<unsigned long long>(hash), suffix);
  return folder + name;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::string InstanceFolder(const char* runtimeDir, const std::string& tmpDir) {
  struct stat info {};
  if (runtimeDir != nullptr && runtimeDir[0] == '/' && ::stat(runtimeDir, &info) == 0 &&
      S_ISDIR(info.st_mode)) {
    return runtimeDir;
  }
  const uid_t user = ::geteuid();
  const std::string folder = tmpDir + "/quillon-decoder-" + std::to_string(user);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Somebody else's folder, or one they may write into, could hold their lock
  // or their socket in our place.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != user ||
      (info.st_mode & 077) != 0) {
    return {};
  }
  return folder;
}

InstanceClaim ClaimSettingsFile(const std::string& settingsPath, const std::string& folder,
                                InstanceLock& lock, std::string& error) {
  ReleaseInstance(lock);
  if (folder.empty()) {
    error = "no runtime folder for the lock";
    return InstanceClaim::Unlocked;
  }
  const std::string lockPath = NameFor(settingsPath, folder, "lock");
  lock.LockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock.LockFd < 0) {
    error = lockPath + ": " + std::strerror(errno);
    return InstanceClaim::Unlocked;
  }
  int locked;
  do {
    locked = ::flock(lock.LockFd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int cause = errno;
    CloseIfOpen(lock.LockFd);
    if (cause == EWOULDBLOCK) return InstanceClaim::Running;
    error = lockPath + ": " + std::strerror(cause);
    return InstanceClaim::Unlocked;
  }

  // Ours now: a socket left by a receiver that crashed goes first.
  const std::string socketPath = NameFor(settingsPath, folder, "socket");
  sockaddr_un address;
  if (!FillAddress(socketPath, address)) return InstanceClaim::First;  // nobody can ask then
  ::unlink(socketPath.c_str());
  lock.ListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (lock.ListenFd < 0) return InstanceClaim::First;
  if (::bind(lock.ListenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(lock.ListenFd, 8) != 0) {
    CloseIfOpen(lock.ListenFd);
    return InstanceClaim::First;
  }
  lock.SocketPath = socketPath;
  return InstanceClaim::First;
}

bool AskRunningInstanceToShow(const std::string& settingsPath, const std::string& folder,
                              int timeoutMs) {
  sockaddr_un address;
  if (folder.empty() || !FillAddress(NameFor(settingsPath, folder, "socket"), address)) {
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (connected) {
      // The connection is the request; the byte only makes it plain.
      const ssize_t written = ::send(fd, "S", 1, MSG_NOSIGNAL);
      ::close(fd);
      return written == 1;
    }
    ::close(fd);
    // The running receiver may not listen yet: it is starting.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool TakeShowRequest(InstanceLock& lock) {
  if (lock.ListenFd < 0) return false;
  bool asked = false;
  for (;;) {
    const int fd = ::accept4(lock.ListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return asked;
    }
    asked = true;
    ::close(fd);
  }
}

void ReleaseInstance(InstanceLock& lock) {
  if (lock.ListenFd >= 0 && lock.LockFd >= 0 && !lock.SocketPath.empty()) {
    ::unlink(lock.SocketPath.c_str());
  }
  CloseIfOpen(lock.ListenFd);
  lock.SocketPath.clear();
  CloseIfOpen(lock.LockFd);
}

}  // namespace quillon
