#pragma once
// The files a tool writes besides standard output (--symbols FILE, --plot FILE.png):
// made under a temporary name in the target's folder and renamed to the target only
// when the tool succeeds, so that a failure never leaves a half-made file nor touches
// an existing one. The temporary file is removed on every other exit: by an atexit
// handler, and on SIGINT, SIGTERM and SIGHUP.
//
// A target that exists and is not a regular file (a device such as /dev/null) is
// written in place; a FIFO is refused, since writing to one waits for a reader.

#include <sys/types.h>

#include <string>

namespace quillon {

// The identity of a file: device and inode.
struct FileIdentity {
  bool Known = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  bool operator==(const FileIdentity& other) const {
    return Known && other.Known && Device == other.Device && Inode == other.Inode;
  }
};
// Of a path (following links) or an open descriptor; Known is false when it has none.
FileIdentity IdentityOfPath(const char* path);
FileIdentity IdentityOfDescriptor(int fd);
// Whether the path names an existing FIFO.
bool IsFifo(const char* path);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file beside `target` (or takes the device in place); false
  // with `error` ("cannot create TARGET: ...") when it cannot be made.
  bool Create(const char* target, std::string& error);
  // The path to write to: the temporary file, or the device itself.
  const std::string& WritePath() const { return writePath_; }
  // Renames the temporary file to the target; false with `error` set on failure.
  bool Commit(std::string& error);
  // Removes the temporary file (also done by the destructor and at exit).
  void Discard();

 private:
  std::string target_;
  std::string writePath_;
  int slot_ = -1;  // in the table of temporary files removed at exit
};

}  // namespace quillon
