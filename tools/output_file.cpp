#include "tools/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillon {

namespace {

// The temporary files in the making, as plain character arrays so that the signal
// handler may read them.
constexpr int MaximumTemporaries = 8;
constexpr std::size_t MaximumPathBytes = 4096;
char temporaries[MaximumTemporaries][MaximumPathBytes];
volatile sig_atomic_t temporaryInUse[MaximumTemporaries];
bool cleanupInstalled = false;

void RemoveTemporaries() {
  for (int i = 0; i < MaximumTemporaries; ++i) {
    if (temporaryInUse[i] != 0) {
      unlink(temporaries[i]);
      temporaryInUse[i] = 0;
    }
  }
}

void RemoveTemporariesOnSignal(int signalNumber) {
  RemoveTemporaries();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void InstallCleanup() {
  if (cleanupInstalled) return;
  cleanupInstalled = true;
  std::atexit(RemoveTemporaries);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesOnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
  }
}

}  // namespace

bool IsFifo(const char* path) {
  struct stat status {};
  return stat(path, &status) == 0 && S_ISFIFO(status.st_mode);
}

std::string ResolveOutputTarget(const char* path) {
  std::string current = path;
  // As many links as the system itself follows.
  for (int links = 0; links < 40; ++links) {
    struct stat status {};
    if (stat(current.c_str(), &status) == 0) {
      // An existing file: its real name, found now, while any descriptor named in the
      // path still has the file open that the user meant.
      char* real = realpath(current.c_str(), nullptr);
      if (real == nullptr) return current;
      std::string resolved = real;
      std::free(real);
      return resolved;
    }
    // Nothing there: a dangling link leads to the file that writing it would make.
    struct stat link {};
    if (lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    char to[MaximumPathBytes];
    const ssize_t length = readlink(current.c_str(), to, sizeof to - 1);
    if (length <= 0) break;
    to[length] = '\0';
    if (to[0] == '/') {
      current = to;
    } else {
      current = current.substr(0, current.rfind('/') + 1) + to;
    }
  }
  // A file yet to be made: its folder's real path and its own name.
  const std::size_t slash = current.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : current.substr(0, slash + 1);
  const std::string name = current.substr(slash == std::string::npos ? 0 : slash + 1);
  char* real = realpath(folder.c_str(), nullptr);
  if (real == nullptr) return current;
  std::string resolved = real;
  std::free(real);
  if (resolved.back() != '/') resolved += '/';
  return resolved + name;
}

namespace {

bool IsKept(const std::string& path, const std::vector<FileIdentity>& keep) {
  const FileIdentity identity = IdentityOfPath(path.c_str());
  for (const FileIdentity& kept : keep) {
    if (identity == kept) return true;
  }
  return false;
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Create(const std::string& target, const char* shown,
                        std::span<const FileIdentity> keep, std::string& error,
                        int* descriptor) {
  Discard();
  if (descriptor != nullptr) *descriptor = -1;
  // A link keeps being a link: the target is where it leads, and that file is replaced.
  target_ = target;
  shown_ = shown;
  keep_.assign(keep.begin(), keep.end());
  if (IsKept(target_, keep_)) {
    error = "cannot create " + shown_ + ": it is the recording being read";
    return false;
  }
  struct stat status {};
  if (stat(target_.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    if (S_ISDIR(status.st_mode)) {
      error = "cannot create " + shown_ + ": " + std::strerror(EISDIR);
      return false;
    }
    writePath_ = target_;  // a device: written in place
    return true;
  }
  InstallCleanup();
  int slot = 0;
  while (slot < MaximumTemporaries && temporaryInUse[slot] != 0) ++slot;
  const std::string slash = target_.substr(0, target_.rfind('/') + 1);
  const std::string base = target_.substr(slash.size());
  std::string pattern = slash + "." + base + ".XXXXXX";
  if (slot == MaximumTemporaries || pattern.size() >= MaximumPathBytes) {
    error = "cannot create " + shown_ + ": " + std::strerror(ENAMETOOLONG);
    return false;
  }
  // The signal handler may see the slot as soon as it is marked, so the name is there
  // first (an unlink of a name not yet made does no harm).
  std::memcpy(temporaries[slot], pattern.c_str(), pattern.size() + 1);
  const int fd = mkostemp(temporaries[slot], O_CLOEXEC);
  if (fd < 0) {
    error = "cannot create " + shown_ + ": " + std::strerror(errno);
    return false;
  }
  temporaryInUse[slot] = 1;
  slot_ = slot;
  writePath_ = temporaries[slot];
  // The permissions a new file would get (mkostemp makes it private).
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  if (descriptor != nullptr) {
    *descriptor = fd;
  } else {
    close(fd);
  }
  return true;
}

bool OutputFile::Commit(std::string& error) {
  if (slot_ < 0) return true;
  // Whatever happened to the names while the tool ran, the recording is never replaced.
  if (IsKept(target_, keep_)) {
    error = "cannot create " + shown_ + ": it has become the recording being read";
    Discard();
    return false;
  }
  if (rename(writePath_.c_str(), target_.c_str()) != 0) {
    error = "cannot create " + shown_ + ": " + std::strerror(errno);
    Discard();
    return false;
  }
  temporaryInUse[slot_] = 0;
  slot_ = -1;
  return true;
}

void OutputFile::Discard() {
  if (slot_ < 0) return;
  unlink(temporaries[slot_]);
  temporaryInUse[slot_] = 0;
  slot_ = -1;
}

}  // namespace quillon
