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

FileIdentity IdentityOfPath(const char* path) {
  struct stat status {};
  if (stat(path, &status) != 0) return {};
  return {true, status.st_dev, status.st_ino};
}

FileIdentity IdentityOfDescriptor(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return {};
  return {true, status.st_dev, status.st_ino};
}

bool IsFifo(const char* path) {
  struct stat status {};
  return stat(path, &status) == 0 && S_ISFIFO(status.st_mode);
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Create(const char* target, std::string& error) {
  Discard();
  target_ = target;
  // A link keeps being a link: the file it leads to is replaced.
  struct stat link {};
  if (lstat(target, &link) == 0 && S_ISLNK(link.st_mode)) {
    char* resolved = realpath(target, nullptr);
    if (resolved != nullptr) {
      target_ = resolved;
      std::free(resolved);
    }
  }
  struct stat status {};
  if (stat(target, &status) == 0 && !S_ISREG(status.st_mode)) {
    if (S_ISDIR(status.st_mode)) {
      error = std::string("cannot create ") + target + ": " + std::strerror(EISDIR);
      return false;
    }
    writePath_ = target;  // a device: written in place
    return true;
  }
  InstallCleanup();
  int slot = 0;
  while (slot < MaximumTemporaries && temporaryInUse[slot] != 0) ++slot;
  const std::string slash = target_.substr(0, target_.rfind('/') + 1);
  const std::string base = target_.substr(slash.size());
  std::string pattern = slash + "." + base + ".XXXXXX";
  if (slot == MaximumTemporaries || pattern.size() >= MaximumPathBytes) {
    error = std::string("cannot create ") + target + ": " + std::strerror(ENAMETOOLONG);
    return false;
  }
  // The signal handler may see the slot as soon as it is marked, so the name is there
  // first (an unlink of a name not yet made does no harm).
  std::memcpy(temporaries[slot], pattern.c_str(), pattern.size() + 1);
  const int fd = mkostemp(temporaries[slot], O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot create ") + target + ": " + std::strerror(errno);
    return false;
  }
  temporaryInUse[slot] = 1;
  slot_ = slot;
  writePath_ = temporaries[slot];
  // The permissions a new file would get (mkostemp makes it private).
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  return true;
}

bool OutputFile::Commit(std::string& error) {
  if (slot_ < 0) return true;
  if (rename(writePath_.c_str(), target_.c_str()) != 0) {
    error = "cannot create " + target_ + ": " + std::strerror(errno);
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
