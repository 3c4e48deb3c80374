#include "settings/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "settings/file_replacement.h"

namespace quillon {

using namespace file_replacement;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Other: non-blank text that is neither a section, a key nor a comment.
enum class LineKind { Blank, Comment, Other, Section, Key };

// One line of the file, as offsets into its bytes.
struct IniLine {
  std::size_t begin = 0;       // first byte of the line
  std::size_t contentEnd = 0;  // end of the line without "\n" or "\r\n"
  std::size_t next = 0;        // first byte of the next line (end of file for the last)
  LineKind kind = LineKind::Blank;
  std::string_view name;       // section or key name, trimmed
  std::size_t afterEquals = 0;  // keys: the byte after the '='
  std::size_t valueBegin = 0;   // keys: first byte of the trimmed value (or contentEnd)
  std::string_view value;       // keys: the trimmed value
};

// Where the line that starts at `pos` ends: "\n", "\r\n" or a lone "\r".
// Sets `contentEnd` (before the line end) and returns the next line's start.
std::size_t LineEnd(std::string_view bytes, std::size_t pos, std::size_t& contentEnd) {
  const char* base = bytes.data();
  const std::size_t size = bytes.size();
  const void* newline = std::memchr(base + pos, '\n', size - pos);
  const std::size_t newlineAt =
      newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - base)
                         : size;
  if (const void* cr = std::memchr(base + pos, '\r', newlineAt - pos)) {
    contentEnd = static_cast<std::size_t>(static_cast<const char*>(cr) - base);
    return contentEnd + 1 < size && base[contentEnd + 1] == '\n' ? contentEnd + 2
                                                                    : contentEnd + 1;
  }
  contentEnd = newlineAt;
  return newline != nullptr ? newlineAt + 1 : size;
}

// Reads the line that starts at `pos` (`lineStart` is where its bytes begin,
// before a byte-order mark).
IniLine ScanLine(std::string_view bytes, std::size_t lineStart, std::size_t pos) {
  IniLine line;
  line.begin = lineStart;
  line.next = LineEnd(bytes, pos, line.contentEnd);
  const std::size_t contentBegin = pos;
  std::string_view content = bytes.substr(contentBegin, line.contentEnd - contentBegin);
  std::string_view trimmed = Trim(content);
  if (trimmed.empty()) {
    line.kind = LineKind::Blank;
  } else if (trimmed.front() == ';') {
    line.kind = LineKind::Comment;
  } else if (trimmed.front() == '[') {
    line.kind = LineKind::Section;
    std::string_view inner = trimmed.substr(1);
    inner = inner.substr(0, inner.find(']'));
    line.name = Trim(inner);
  } else {
    line.kind = LineKind::Other;
    std::size_t equals = content.find('=');
    if (equals != std::string_view::npos) {
      line.kind = LineKind::Key;
      line.name = Trim(content.substr(0, equals));
      std::size_t valueStart = contentBegin + equals + 1;
      line.afterEquals = valueStart;
      while (valueStart < line.contentEnd && IsBlank(bytes[valueStart])) ++valueStart;
      line.valueBegin = valueStart;
      line.value = Trim(bytes.substr(valueStart, line.contentEnd - valueStart));
    }
  }
  return line;
}

}  // namespace

// The sections and keys of a file, found in one pass. Blank lines, comments
// and keys before the first section take no room.
struct IniIndex {
  struct Section {
    std::string_view name;
    std::size_t insertAt = 0;  // after the section's last key or other text
  };
  struct Key {
    std::size_t section = 0;  // index into sections
    std::string_view name;
    std::size_t afterEquals = 0;
    std::size_t valueBegin = 0;
    std::size_t contentEnd = 0;
    std::string_view value;
  };
  std::vector<Section> sections;
  std::vector<Key> keys;  // in file order
};

namespace {

void IndexLines(std::string_view bytes, IniIndex& index) {
  std::size_t pos = 0;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  std::size_t lineStart = 0;
  while (pos < bytes.size() || lineStart < bytes.size()) {
    const IniLine line = ScanLine(bytes, lineStart, pos);
    if (line.kind == LineKind::Section) {
      index.sections.push_back({line.name, line.next});
    } else if (!index.sections.empty() &&
               (line.kind == LineKind::Key || line.kind == LineKind::Other)) {
      // New keys go after the section's last key, before blank lines and
      // comments that lead into the next section.
      index.sections.back().insertAt = line.next;
      if (line.kind == LineKind::Key) {
        index.keys.push_back(
            {index.sections.size() - 1, line.name, line.afterEquals, line.valueBegin,
             line.contentEnd, line.value});
      }
    }
    pos = line.next;
    lineStart = line.next;
  }
}

// Where a key stands, or where it would go.
struct KeyLookup {
  const IniIndex::Key* key = nullptr;               // first occurrence in file order
  const IniIndex::Section* firstSection = nullptr;  // the first section of that name
};

KeyLookup FindKey(const IniIndex& index, std::string_view section, std::string_view key) {
  KeyLookup found;
  for (const IniIndex::Section& s : index.sections) {
    if (SameName(s.name, section)) {
      found.firstSection = &s;
      break;
    }
  }
  if (found.firstSection == nullptr) return found;
  for (const IniIndex::Key& k : index.keys) {
    if (SameName(k.name, key) && SameName(index.sections[k.section].name, section)) {
      found.key = &k;
      break;
    }
  }
  return found;
}

std::string SanitizedValue(std::string_view value) {
  std::string clean(value);
  for (char& c : clean) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return clean;
}

// The line end new lines get: the file's first one ("\n", "\r\n" or a lone
// "\r"), "\n" for a file without any.
std::string_view FileLineEnding(std::string_view bytes) {
  const std::size_t at = bytes.find_first_of("\r\n");
  if (at == std::string_view::npos || bytes[at] == '\n') return "\n";
  return at + 1 < bytes.size() && bytes[at + 1] == '\n' ? "\r\n" : "\r";
}

bool EndsLine(char c) { return c == '\n' || c == '\r'; }

// A byte-order mark of an encoding this layer does not read: its ASCII names
// would not be found, and ASCII lines written into it would break it.
const char* ForeignEncoding(std::string_view bytes) {
  if (bytes.substr(0, 4) == std::string_view("\xFF\xFE\0\0", 4)) return "UTF-32";
  if (bytes.substr(0, 4) == std::string_view("\0\0\xFE\xFF", 4)) return "UTF-32";
  if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") return "UTF-16";
  return nullptr;
}

// One key's new value: where it goes in the old bytes.
struct Edit {
  std::size_t at = 0;     // first byte replaced, or where the lines are inserted
  std::size_t erase = 0;  // bytes replaced
  bool insert = false;    // new lines (after a value replaced at the same place)
  std::string text;
};

// The file's bytes with every write applied, as if they were written one
// after the other: a key that stands is changed where reading finds it, a
// missing key goes after its section's last key, a missing section is
// appended. Every other byte stays. Nothing when no byte would change.
std::optional<std::string> ApplyWrites(std::string_view bytes, std::span<const IniWrite> writes) {
  IniIndex index;
  IndexLines(bytes, index);
  const std::string_view eol = FileLineEnding(bytes);
  std::vector<Edit> edits;
  struct NewSection {
    std::string_view name;
    std::string lines;
  };
  std::vector<NewSection> appended;
  std::vector<std::size_t> done;  // writes already taken up by a later one of the same key
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (std::find(done.begin(), done.end(), i) != done.end()) continue;
    const std::string_view section = Trim(writes[i].Section);
    const std::string_view key = Trim(writes[i].Key);
    // The same key written again later in the batch: the last value counts.
    std::string_view rawValue = writes[i].Value;
    for (std::size_t j = i + 1; j < writes.size(); ++j) {
      if (SameName(Trim(writes[j].Section), section) && SameName(Trim(writes[j].Key), key)) {
        rawValue = writes[j].Value;
        done.push_back(j);
      }
    }
    const std::string value = SanitizedValue(rawValue);
    const KeyLookup found = FindKey(index, section, key);
    if (found.key != nullptr) {
      // The blanks after '=' stay, unless the value brings blanks of its own:
      // they would add up from one write to the next.
      const bool ownBlanks = !value.empty() && IsBlank(value.front());
      const std::size_t from = ownBlanks ? found.key->afterEquals : found.key->valueBegin;
      edits.push_back({from, found.key->contentEnd - from, false, value});
      continue;
    }
    std::string line = std::string(key) + "=" + value + std::string(eol);
    if (found.firstSection != nullptr) {
      const std::size_t at = found.firstSection->insertAt;
      // The line before may lack its line end (the last line of the file).
      if (at > 0 && !EndsLine(bytes[at - 1])) line.insert(0, eol);
      edits.push_back({at, 0, true, std::move(line)});
      continue;
    }
    auto same = std::find_if(appended.begin(), appended.end(),
                             [section](const NewSection& n) { return SameName(n.name, section); });
    if (same == appended.end()) {
      appended.push_back({section, "[" + std::string(section) + "]" + std::string(eol)});
      same = appended.end() - 1;
    }
    same->lines += line;
  }
  const bool unchanged =
      appended.empty() && std::all_of(edits.begin(), edits.end(), [bytes](const Edit& e) {
        return !e.insert && bytes.substr(e.at, e.erase) == e.text;
      });
  if (unchanged) return std::nullopt;
  // A value ending where lines are inserted comes first; insertions at one
  // place keep the order of the writes.
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    return a.at != b.at ? a.at < b.at : (!a.insert && b.insert);
  });
  std::string updated;
  std::size_t extra = 0;
  for (const Edit& e : edits) extra += e.text.size();
  for (const NewSection& n : appended) extra += n.lines.size() + eol.size();
  updated.reserve(bytes.size() + extra);
  std::size_t copied = 0;
  bool lineEndAdded = false;  // a line end already went before the insertions at the end
  for (const Edit& e : edits) {
    updated.append(bytes.substr(copied, e.at - copied));
    const bool atEnd = e.insert && e.at == bytes.size();
    if (atEnd && lineEndAdded && e.text.rfind(eol, 0) == 0) {
      updated.append(std::string_view(e.text).substr(eol.size()));
    } else {
      updated.append(e.text);
    }
    if (atEnd) lineEndAdded = true;
    copied = e.at + e.erase;
  }
  updated.append(bytes.substr(copied));
  for (const NewSection& n : appended) {
    if (!updated.empty() && !EndsLine(updated.back())) updated.append(eol);
    updated.append(n.lines);
  }
  return updated;
}
}  // namespace

std::optional<int32_t> ParseIniInteger(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  bool hex = false;
  if (!text.empty() && text.front() == '$') {
    hex = true;
    text.remove_prefix(1);
  } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    hex = true;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
  uint64_t magnitude = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    if (magnitude > limit) return std::nullopt;
  }
  uint32_t bits = static_cast<uint32_t>(magnitude);
  if (negative) bits = 0u - bits;
  return static_cast<int32_t>(bits);
}

IniDocument::IniDocument(std::string bytes)
    : bytes_(std::make_unique<const std::string>(std::move(bytes))),
      index_(std::make_unique<IniIndex>()) {
  IndexLines(*bytes_, *index_);
}

IniDocument::IniDocument(IniDocument&&) noexcept = default;
IniDocument& IniDocument::operator=(IniDocument&&) noexcept = default;
IniDocument::~IniDocument() = default;

IniDocument IniDocument::Read(const std::string& path) {
  std::string bytes;
  int error = 0;
  if (ReadWholeFile(path, bytes, error) != ReadResult::Ok) bytes.clear();
  return IniDocument(std::move(bytes));
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key,
                                    std::string_view fallback) const {
  const KeyLookup found = FindKey(*index_, Trim(section), Trim(key));
  if (found.key == nullptr) return std::string(fallback);
  return std::string(found.key->value);
}

int32_t IniDocument::ReadInteger(std::string_view section, std::string_view key,
                                 int32_t fallback) const {
  std::optional<int32_t> value = ParseIniInteger(ReadString(section, key, ""));
  return value ? *value : fallback;
}

bool IniDocument::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
  return IniDocument::Read(path_).ReadString(section, key, fallback);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                             int32_t fallback) const {
  return IniDocument::Read(path_).ReadInteger(section, key, fallback);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  return IniDocument::Read(path_).ReadBool(section, key, fallback);
}

bool IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  return WriteString(section, key, std::to_string(value));
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  const IniWrite write{section, key, value};
  return WriteStrings(std::span(&write, 1));
}

bool IniFile::WriteStrings(std::span<const IniWrite> writes) {
  lastError_.clear();

  // Write through symbolic links to the file they name, even one not made yet.
  std::string target;
  if (const int error = FollowLinks(path_, target); error != 0) {
    lastError_ = std::strerror(error);
    return false;
  }

  std::string bytes;
  int error = 0;
  const ReadResult read = ReadWholeFile(target, bytes, error);
  if (read == ReadResult::Failed) {
    // Rewriting a file we cannot read would lose what it holds.
    lastError_ = ReadFailureReason(target, error);
    return false;
  }
  if (const char* encoding = ForeignEncoding(bytes)) {
    lastError_ = std::string("ファイルが ") + encoding +
                 " で書かれているため書き込めません（UTF-8 か ASCII のファイルだけを書き換えます）。";
    return false;
  }

  const std::optional<std::string> changed = ApplyWrites(bytes, writes);
  // Nothing would change: the file is not touched.
  if (!changed) return true;
  const std::string& updated = *changed;

  struct stat info {};
  const bool exists = read == ReadResult::Ok && ::stat(target.c_str(), &info) == 0;
  // A file made read-only stays as it is, although the folder would let us
  // replace it (and although the superuser could write it).
  if (exists && (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 ||
                 !ModeAllowsWriting(info))) {
    lastError_ = std::string("ファイルが読み取り専用です（") + std::strerror(EACCES) + "）。";
    return false;
  }
  // A file with other names (hard links) stays one file: it is rewritten in
  // place, its new size reserved first. Any other file is replaced whole.
  bool folderRefused = false;
  if (exists && info.st_nlink > 1) {
    error = RewriteInPlace(target, updated, info.st_size);
  } else {
    error = ReplaceByRename(target, updated, exists ? &info : nullptr, folderRefused);
    if (error != 0 && folderRefused && exists) {
      error = RewriteInPlace(target, updated, info.st_size);
    }
  }
  if (error != 0) {
    lastError_ = std::strerror(error);
    return false;
  }
  return true;
}

}  // namespace quillon
