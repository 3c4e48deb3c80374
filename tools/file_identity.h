#pragma once
// The identity of a file (device and inode), by which two names, a link and a
// descriptor are found to be the same file.

#include <sys/stat.h>
#include <sys/types.h>

namespace quillon {

struct FileIdentity {
  bool Known = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  bool operator==(const FileIdentity& other) const {
    return Known && other.Known && Device == other.Device && Inode == other.Inode;
  }
};

// Of a path (following links, also a descriptor's name such as /proc/self/fd/3) or of an
// open descriptor; Known is false when there is no such file.
inline FileIdentity IdentityOfPath(const char* path) {
  struct stat status {};
  if (stat(path, &status) != 0) return {};
  return {true, status.st_dev, status.st_ino};
}

inline FileIdentity IdentityOfDescriptor(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return {};
  return {true, status.st_dev, status.st_ino};
}

}  // namespace quillon
