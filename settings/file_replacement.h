#pragma once
// Reading a small file whole and replacing it so that a failed write leaves
// the old bytes in place: the storage under the INI layer. Plain POSIX calls;
// nothing here knows the file's grammar.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace quillon::file_replacement {

enum class ReadResult { Ok, Missing, Failed };

// The whole of a regular file into `bytes`. Missing (ENOENT) and Failed set
// `error` to the errno; a path that is no regular file fails (EISDIR or
// EINVAL). Opened without blocking, so that a FIFO in the file's place cannot
// hang the program.
ReadResult ReadWholeFile(const std::string& path, std::string& bytes, int& error);

// Why a file could not be read, naming what stands at the path when it is no
// file at all (a FIFO says more than "Invalid argument").
std::string ReadFailureReason(const std::string& path, int error);

// Writes `bytes` to a fresh file beside `target` and renames it over `target`.
// The result keeps the old file's permissions and, where allowed, its owner
// (`old`; a new file gets 0666 less the umask). Returns 0 or the errno of the
// step that failed; the target is untouched on failure. `folderRefused` tells
// whether the temporary file could not even be created.
int ReplaceByRename(const std::string& target, std::string_view bytes, const struct stat* old,
                    bool& folderRefused);

// Rewrites an existing file in place, for folders that refuse new files. The
// new size is reserved first, so running out of space cannot leave it half
// written.
int RewriteInPlace(const std::string& target, std::string_view bytes, off_t oldSize);

// Follows symbolic links to the file they finally name, which need not exist
// yet (a dangling link is written through, as the link's owner meant). 0 or
// an errno (ELOOP for a cycle).
int FollowLinks(const std::string& path, std::string& target);

// Whether the file's mode gives anyone write permission. The system lets the
// superuser write any file; a file made read-only is left as it is for the
// superuser too.
bool ModeAllowsWriting(const struct stat& info);

}  // namespace quillon::file_replacement
