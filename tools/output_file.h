#pragma once
// The files a tool writes besides standard output (the analyzer's --symbols FILE and
// --plot FILE.png, the generator's recording): made under a temporary name in the
// target's folder and renamed to the target only when the tool succeeds, so that a
// failure never leaves a half-made file nor touches an existing one. The temporary file
// is removed on every other exit: by an atexit handler, and on SIGINT, SIGTERM and SIGHUP.
//
// A target that exists and is not a regular file (a device such as /dev/null) is
// written in place. A FIFO is the caller's to deal with before: writing to one waits for
// a reader (the analyzer refuses one, the generator streams to it once a reader opens it).

#include <span>
#include <string>
#include <vector>

#include "tools/file_identity.h"

namespace quillon {

// Whether the path names an existing FIFO.
bool IsFifo(const char* path);

// Where writing `path` lands, as a path that stays valid whatever the program opens
// later: symbolic links are followed to their end, a dangling one too (to the file it
// would make), and a descriptor's name (/dev/fd/N, /proc/self/fd/N, /proc/PID/fd/N) to
// the file that descriptor has open now. A name whose file cannot be named otherwise
// (a pipe, a deleted file behind a descriptor) stays as it is.
std::string ResolveOutputTarget(const char* path);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file beside `target` (a path from ResolveOutputTarget), or
  // takes the device in place; false with `error` ("cannot create SHOWN: ...") when it
  // cannot be made. `keep` are files that must never be replaced (the recording being
  // read): a target that is one of them is refused here, and again by Commit. With
  // `descriptor`, the temporary file is handed over open for reading and writing (the
  // caller closes it), so that it is written even when the umask leaves it read-only;
  // for a device it is set to -1, and the caller opens WritePath itself.
  bool Create(const std::string& target, const char* shown, std::span<const FileIdentity> keep,
              std::string& error, int* descriptor = nullptr);
  // The path to write to: the temporary file, or the device itself.
  const std::string& WritePath() const { return writePath_; }
  // Renames the temporary file to the target; false with `error` set on failure, also
  // when the target has become one of the files to keep (the temporary file is removed).
  bool Commit(std::string& error);
  // Removes the temporary file (also done by the destructor and at exit).
  void Discard();

 private:
  std::string target_;
  std::string shown_;
  std::string writePath_;
  std::vector<FileIdentity> keep_;
  int slot_ = -1;  // in the table of temporary files removed at exit
};

}  // namespace quillon
