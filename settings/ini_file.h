#pragma once
// The settings file's INI layer: profile-string semantics over a plain text file.
//
// Reading: section and key names match without regard to (ASCII) case; white
// space around names and values is ignored; a missing file, section or key
// gives the caller's default. Lines end at "\n", "\r\n" or a lone "\r". A line
// whose first non-blank character is ';' is a comment,
// a line starting with '[' opens a section (name up to ']' or the line's end),
// a line with '=' is a key; anything else is ignored. When a section or key
// stands more than once, the first key in file order wins. A UTF-8 byte-order
// mark is skipped. Any bytes are accepted; nothing is limited in length.
//
// Writing keys re-reads the file once, changes only the bytes of those keys'
// values (or inserts lines, and section headers if needed, with the file's own
// line end) and leaves every other byte as it was; when no byte would change,
// the file is not touched. The new content goes to a temporary file in the same
// folder that then replaces the old one, so a failed write (read-only folder,
// full disk) leaves the old file whole; the new file keeps the old one's
// permissions. A file with other names (hard links) is rewritten in place
// after reserving its new size, so that it stays one file; so is a writable
// file in a folder that refuses new files. Symbolic links are followed to the
// file they name, which is made if missing. A file without write permission is
// never written, not even by the superuser; nor is a file whose byte-order mark
// says UTF-16 or UTF-32. Each call opens and closes the file; nothing is cached.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillon {

// Integer values of the settings file: optional '+' or '-', then decimal digits,
// or hexadecimal digits after "0x"/"0X" or "$". Surrounding white space is
// allowed, nothing else. A decimal value outside the 32-bit signed range gives
// nullopt; a hexadecimal one may use all 32 bits and is taken as two's
// complement ("$FFFFFFFF" is -1), more than 32 bits give nullopt.
std::optional<int32_t> ParseIniInteger(std::string_view text);

struct IniIndex;

// One key to write: WriteStrings takes several at once.
struct IniWrite {
  std::string_view Section;
  std::string_view Key;
  std::string_view Value;
};

// A file read and indexed once: any number of keys for the cost of one read.
// The load of the settings reads the file through this, so that even a file of
// many megabytes is parsed once. Only section headers and keys take room.
class IniDocument {
 public:
  // The file as it stands now; a missing or unreadable file (or one that is not
  // a regular file) gives an empty document, in which every key is missing.
  static IniDocument Read(const std::string& path);
  explicit IniDocument(std::string bytes);
  IniDocument(IniDocument&&) noexcept;
  IniDocument& operator=(IniDocument&&) noexcept;
  ~IniDocument();

  // As IniFile's readers below.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback) const;
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const;
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

 private:
  std::unique_ptr<const std::string> bytes_;  // the index points into these bytes
  std::unique_ptr<IniIndex> index_;
};

class IniFile {
 public:
  explicit IniFile(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }

  // The value as it stands (trimmed); `fallback` when the file, section or key
  // is missing or unreadable. A key present with an empty value gives "".
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback) const;
  // ReadString parsed by ParseIniInteger; `fallback` when it does not parse.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const;
  // An integer; non-zero is true.
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

  // Creates the file, the section or the key as needed. Line breaks in the
  // value are written as spaces (they would split the line). Returns false and
  // sets LastError() when the file could not be written; the file on disk is
  // then unchanged.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool WriteInteger(std::string_view section, std::string_view key, int32_t value);
  // Writes all the keys with one read and at most one write of the file, with
  // the bytes that writing them one after the other would give (for a key
  // given twice, the last value). All or nothing: on failure the file is
  // unchanged.
  bool WriteStrings(std::span<const IniWrite> writes);

  // Why the last failed write failed (the system's reason), empty after success.
  const std::string& LastError() const { return lastError_; }

 private:
  std::string path_;
  std::string lastError_;
};

}  // namespace quillon
