/*
 * Reads a file into memory and writes it back by one of two routes, reporting failures as errno
 * values. Links are to be resolved with FollowLinks first, since a rename onto a link would
 * replace the link itself. ReplaceByRename never opens the target and swaps in a finished copy;
 * RewriteInPlace keeps the inode, and with it hard links and owner, but overwrites the old bytes
 * as it goes. Both write through WriteAll.
 */
#include "settings/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace quillon::file_replacement {
namespace {

// Carries on after short writes: if 4 of 10 bytes went out, the next round writes the other 6 at
// offset + 4.
bool WriteAll(int fd, std::string_view bytes, off_t offset, int& error) {
  while (!bytes.empty()) {
    ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (put < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    // Without this, a call that makes no progress would repeat forever.
    if (put == 0) {
      error = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
    offset += put;
  }
  return true;
}

}  // namespace

// Looks at the path again after the failed read; directories and regular files keep the errno
// text.
std::string ReadFailureReason(const std::string& path, int error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    const char* kind = S_ISFIFO(info.st_mode)   ? "a FIFO (named pipe)"
                       : S_ISSOCK(info.st_mode) ? "a socket"
                       : S_ISCHR(info.st_mode)  ? "a character device"
                       : S_ISBLK(info.st_mode)  ? "a block device"
                                                : "not a file";
    return std::string("not a regular file: the path is ") + kind;
  }
  return std::strerror(error);
}

ReadResult ReadWholeFile(const std::string& path, std::string& bytes, int& error) {
  bytes.clear();
  // Non-blocking, so that a FIFO in the file's place cannot hang the program.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = errno;
    return error == ENOENT ? ReadResult::Missing : ReadResult::Failed;
  }
  struct stat info {};
  // Only a regular file is a settings file (a device could be endless).
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return ReadResult::Failed;
  }
  // The size it has now, so that a large file is not copied as it grows.
  if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char chunk[65536];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Bytes read so far stay in the buffer, so its content must not be used after Failed.
      error = errno;
      ::close(fd);
      return ReadResult::Failed;
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return ReadResult::Ok;
}

int ReplaceByRename(const std::string& target, std::string_view bytes, const struct stat* old,
                    bool& folderRefused) {
  const mode_t mode = old ? (old->st_mode & 07777) : 0666;
  static std::atomic<unsigned> counter{0};
  folderRefused = false;
  std::string temp;
  int fd = -1;
  // O_EXCL refuses a name already taken, and the counter then supplies the next one; other errors
  // end the loop at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    folderRefused = true;
    return errno;
  }
  int error = 0;
  bool ok = WriteAll(fd, bytes, 0, error);
  if (ok && old) {
    // A courtesy: only a privileged user may give the file back to its owner,
    // and a file whose mode cannot be restored is still written.
    if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
    }
    // Must follow fchown, which can clear the set-user-ID and set-group-ID bits. It also restores
    // what the umask removed at creation: 0664 under umask 022 starts as 0644.
    if (::fchmod(fd, mode) != 0) {
    }
  }
  // Before the rename, so that the target name does not come to stand for data not yet flushed.
  if (ok && ::fsync(fd) != 0) {
    error = errno;
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    error = errno;
    ok = false;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    error = errno;
    ok = false;
  }
  if (!ok) ::unlink(temp.c_str());
  return ok ? 0 : error;
}

int RewriteInPlace(const std::string& target, std::string_view bytes, off_t oldSize) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  const off_t newSize = static_cast<off_t>(bytes.size());
  if (newSize > oldSize) {
    // Returns its error instead of setting errno. A failed attempt may have lengthened the file,
    // hence the cut back to oldSize.
    int reserve = ::posix_fallocate(fd, 0, newSize);
    if (reserve != 0) {
      if (::ftruncate(fd, oldSize) != 0) {
        // Nothing more can be done; the old bytes are still in place.
      }
      ::close(fd);
      return reserve;
    }
  }
  // The truncation drops the old tail: 80 bytes written over 100 would otherwise leave 20 old
  // ones. The comma expressions save errno before close can change it.
  bool ok = WriteAll(fd, bytes, 0, error) &&
            (::ftruncate(fd, newSize) == 0 || (error = errno, false)) &&
            (::fsync(fd) == 0 || (error = errno, false));
  if (::close(fd) != 0 && ok) {
    error = errno;
    ok = false;
  }
  return ok ? 0 : error;
}

int FollowLinks(const std::string& path, std::string& target) {
  target = path;
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0) {
      return errno == ENOENT ? 0 : errno;
    }
    if (!S_ISLNK(info.st_mode)) return 0;
    // Forty links are followed; one more counts as a cycle.
    if (hops >= 40) return ELOOP;
    // Some links, such as those in /proc, report size 0; PATH_MAX serves for them.
    std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1,
                     '\0');
    const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
    if (length < 0) return errno;
    link.resize(static_cast<std::size_t>(length));
    if (link.empty()) return ENOENT;
    // A relative link counts from the folder holding it: "../b.ini" in "/etc/a/x.ini" gives
    // "/etc/a/../b.ini".
    if (link.front() != '/') {
      const std::size_t slash = target.rfind('/');
      link = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
    }
    target = std::move(link);
  }
}

bool ModeAllowsWriting(const struct stat& info) { return (info.st_mode & 0222) != 0; }

}  // namespace quillon::file_replacement
