/*
 * Exercises reading and writing of an INI file, from the integer syntax to files that cannot be
 * written. The tables put exact bytes at the fixture's path, act through an IniFile and compare
 * the raw bytes after a write, so that a change to a line not asked for shows up. Failure tests
 * change file or folder modes, user rights or the file size limit; the last two are held by scoped
 * objects, and the outcome is checked after the scope ends. A refused write must leave the old
 * file as it was.
 */
#include "settings/ini_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "tests/settings/temp_folder.h"

namespace quillon {
namespace {

// --- Integer conversion --------------------------------------------------------

struct ParseCase {
  const char* text;
  std::optional<int32_t> expected;
};

// GoogleTest finds this by argument lookup, so it must stay in ParseCase's namespace; without it a
// failing parameter is printed as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseIniIntegerTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseIniIntegerTest, MatchesTheIntegerSyntax) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(ParseIniInteger(c.text), c.expected) << '"' << c.text << '"';
}

// Hex digits are a 32-bit pattern, decimal digits a signed value: $FFFFFFFF gives -1 and
// 0x80000000 gives INT32_MIN, while decimal 2147483648 is out of range. One sign may stand before
// the prefix, as in -$10 for -16, and blanks only around the number.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseIniIntegerTest,
    ::testing::Values(
        ParseCase{"0", 0}, ParseCase{"42", 42}, ParseCase{"+42", 42}, ParseCase{"-42", -42},
        ParseCase{"007", 7}, ParseCase{"  12\t", 12}, ParseCase{"0x1F", 31}, ParseCase{"0X1f", 31},
        ParseCase{"$ff", 255}, ParseCase{"$FF", 255}, ParseCase{"-$10", -16},
        ParseCase{"-0x10", -16}, ParseCase{"2147483647", 2147483647},
        ParseCase{"-2147483648", INT32_MIN}, ParseCase{"$7FFFFFFF", 2147483647},
        ParseCase{"$FFFFFFFF", -1}, ParseCase{"0x80000000", INT32_MIN},
        // Beyond 32 bits: the default.
        ParseCase{"2147483648", std::nullopt}, ParseCase{"-2147483649", std::nullopt},
        ParseCase{"0x100000000", std::nullopt}, ParseCase{"99999999999999999999999", std::nullopt},
        // Garbage and empty text.
        ParseCase{"", std::nullopt}, ParseCase{"   ", std::nullopt}, ParseCase{"abc", std::nullopt},
        ParseCase{"12abc", std::nullopt}, ParseCase{"1 2", std::nullopt},
        ParseCase{"1.5", std::nullopt}, ParseCase{"1e3", std::nullopt},
        ParseCase{"0x", std::nullopt}, ParseCase{"$", std::nullopt}, ParseCase{"+", std::nullopt},
        ParseCase{"-", std::nullopt}, ParseCase{"- 5", std::nullopt},
        ParseCase{"+-5", std::nullopt}, ParseCase{"$0x10", std::nullopt},
        ParseCase{"0xG", std::nullopt}, ParseCase{"x10", std::nullopt}));

// --- Reading -------------------------------------------------------------------

class IniFileTest : public ::testing::Test {
 protected:
  std::string FileWith(const std::string& bytes) {
    WriteBytes(path_, bytes);
    return path_;
  }

  // Declared before path_, whose initializer calls folder_.Path(); members are built in this
  // order.
  TempFolder folder_;
  std::string path_ = folder_.Path() + "/quillon-decoder.ini";
};

struct ReadCase {
  const char* name;
  std::string file;  // empty: no file at all
  const char* section;
  const char* key;
  std::string expectedString;  // with fallback "fb"
  // Read from the same key as expectedString: SCRVALUE=abc gives the text abc but the fallback -7,
  // and an empty value gives an empty text, not fb, and again -7.
  int32_t expectedInteger;     // with fallback -7
};

// 1,048,576 characters, so that a fixed line buffer or a line length limit would show in the
// overlong rows.
const std::string kLongValue(1 << 20, 'x');

// The first matching key in file order wins, and a section that appears again is searched as well:
// TOP found only under a second [WINDOW] still counts. A header that lacks its closing bracket
// opens its section, while a key above the first header belongs to none.
TEST_F(IniFileTest, ReadsValuesAsTheProfileFunctionsDo) {
  // Rows with a zero byte give std::string an explicit length, since the plain constructor would
  // stop at the first one. The length must be corrected whenever such a text changes.
  const ReadCase cases[] = {
      {"no file", "", "WINDOW", "TOP", "fb", -7},
      {"plain", "[WINDOW]\nTOP=300\n", "WINDOW", "TOP", "300", 300},
      {"missing key", "[WINDOW]\nLEFT=300\n", "WINDOW", "TOP", "fb", -7},
      {"missing section", "[INI]\nTOP=300\n", "WINDOW", "TOP", "fb", -7},
      {"case of names", "[window]\ntop=5\n", "WINDOW", "TOP", "5", 5},
      {"case of query", "[WINDOW]\nTOP=5\n", "Window", "Top", "5", 5},
      {"spaces around", "  [ WINDOW ]  \n\t TOP  =  12  \n", "WINDOW", "TOP", "12", 12},
      {"empty value", "[WINDOW]\nTOP=\n", "WINDOW", "TOP", "", -7},
      {"blank value", "[WINDOW]\nTOP=   \n", "WINDOW", "TOP", "", -7},
      {"garbage value", "[DEMOD]\nSCRVALUE=abc\n", "DEMOD", "SCRVALUE", "abc", -7},
      {"hex value", "[DEMOD]\nSCRVALUE=$FFFF\n", "DEMOD", "SCRVALUE", "$FFFF", 65535},
      {"value keeps inner spaces and =", "[INI]\nINPUTDEVICE=Line In = 2 (USB)\n", "INI",
       "INPUTDEVICE", "Line In = 2 (USB)", -7},
      {"CRLF line ends", "[WINDOW]\r\nTOP=300\r\nLEFT=7\r\n", "WINDOW", "TOP", "300", 300},
      {"CRLF last key", "[WINDOW]\r\nTOP=300\r\nLEFT=7\r\n", "WINDOW", "LEFT", "7", 7},
      {"no final newline", "[WINDOW]\nTOP=300", "WINDOW", "TOP", "300", 300},
      {"repeated key: first wins", "[WINDOW]\nTOP=1\nTOP=2\n", "WINDOW", "TOP", "1", 1},
      {"repeated section: first wins", "[WINDOW]\nTOP=1\n[INI]\nX=0\n[WINDOW]\nTOP=2\n", "WINDOW",
       "TOP", "1", 1},
      {"key only in repeated section", "[WINDOW]\nLEFT=1\n[WINDOW]\nTOP=2\n", "WINDOW", "TOP", "2",
       2},
      {"comment is no key", "[WINDOW]\n;TOP=300\n", "WINDOW", "TOP", "fb", -7},
      {"key before any section", "TOP=300\n[WINDOW]\n", "WINDOW", "TOP", "fb", -7},
      {"other section's key", "[WINDOW]\n[INI]\nTOP=300\n", "WINDOW", "TOP", "fb", -7},
      {"header without bracket", "[WINDOW\nTOP=3\n", "WINDOW", "TOP", "3", 3},
      {"line without =", "[WINDOW]\nTOP\nTOP=4\n", "WINDOW", "TOP", "4", 4},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF[WINDOW]\nTOP=8\n", "WINDOW", "TOP", "8", 8},
      {"Japanese value", "[INI]\nINPUTDEVICE=マイク (USB オーディオ)\n", "INI", "INPUTDEVICE",
       "マイク (USB オーディオ)", -7},
      {"not text", std::string("\0\xff\xfe[WI\0NDOW]\n\x01\x02=\x03\n", 18) + "[WINDOW]\nTOP=9\n",
       "WINDOW", "TOP", "9", 9},
      {"binary key line", std::string("[WINDOW]\nTOP\0=1\nTOP=2\n", 22), "WINDOW", "TOP", "2", 2},
      {"overlong line", "[WINDOW]\nJUNK=" + kLongValue + "\nTOP=10\n", "WINDOW", "TOP", "10", 10},
      {"overlong value", "[WINDOW]\nTOP=" + kLongValue + "\n", "WINDOW", "TOP", kLongValue, -7},
      {"lone CR inside the file", "[WINDOW]\rTOP=1\n[INI]\nTOP=2\n", "INI", "TOP", "2", 2},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one path, so the previous row's file goes first; an empty text then really
    // means no file.
    std::filesystem::remove(path_);
    if (!c.file.empty()) FileWith(c.file);
    IniFile ini(path_);
    EXPECT_EQ(ini.ReadString(c.section, c.key, "fb"), c.expectedString);
    EXPECT_EQ(ini.ReadInteger(c.section, c.key, -7), c.expectedInteger);
  }
}

// The value goes through the integer syntax: -3 is true, 0x0 is false, and yes is no integer, so
// the fallback decides. AMR and NONE appear with both fallbacks to show that it is passed through.
TEST_F(IniFileTest, BooleansAreIntegersAndNonZeroIsTrue) {
  FileWith("[FILE]\nRAW=1\nCTRL=0\nWAV=-3\nAMR=yes\nHEX=0x0\nONE=$1\n");
  IniFile ini(path_);
  struct Case {
    const char* key;
    bool fallback;
    bool expected;
  };
  const Case cases[] = {
      {"RAW", false, true},  {"CTRL", true, false}, {"WAV", false, true},
      {"AMR", false, false}, {"AMR", true, true},   {"HEX", true, false},
      {"ONE", false, true},  {"NONE", true, true},  {"NONE", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini.ReadBool("FILE", c.key, c.fallback), c.expected) << c.key << " " << c.fallback;
  }
}

TEST_F(IniFileTest, OnlyARegularFileIsRead) {
  struct Case {
    const char* name;
    std::string path;
  };
  // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never ends, so
  // code that opened and read these like plain files would hang instead of failing.
  const std::string fifo = folder_.Path() + "/fifo.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::filesystem::create_directory(path_);
  const Case cases[] = {
      {"a directory", path_}, {"a FIFO", fifo}, {"an endless device", "/dev/zero"}};
  for (const Case& c : cases) {
    IniFile ini(c.path);
    EXPECT_EQ(ini.ReadInteger("WINDOW", "TOP", 100), 100) << c.name;
    EXPECT_FALSE(ini.WriteInteger("WINDOW", "TOP", 1)) << c.name;
  }
}

// --- Writing -------------------------------------------------------------------

struct WriteCase {
  const char* name;
  std::string before;  // empty: no file
  const char* section;
  const char* key;
  const char* value;
  std::string after;
  const char* readBack;
};

// Only the value's bytes are replaced: in "  top = 100   " the indent, the lower-case name and the
// blank after = stay, and the trailing blanks go with the old value. A new key goes behind the
// section's last key, so the blank line and comment above the next header keep their place. New
// lines take the file's own line end.
TEST_F(IniFileTest, WritingOneKeyLeavesEveryOtherByte) {
  // Every line-break character in a value becomes one space: the last row has LF, then CR and LF,
  // hence one blank before b and two before c. Left in, a break would end the value early and
  // start a new line.
  const WriteCase cases[] = {
      {"creates the file", "", "WINDOW", "TOP", "300", "[WINDOW]\nTOP=300\n", "300"},
      {"replaces the value only",
       "; my receiver\n[WINDOW]\nLEFT=1\n  top = 100   \nWIDTH=2\n\n[INI]\nAUDIOGAIN=5\n", "WINDOW",
       "TOP", "300",
       "; my receiver\n[WINDOW]\nLEFT=1\n  top = 300\nWIDTH=2\n\n[INI]\nAUDIOGAIN=5\n", "300"},
      {"replaces an empty value", "[WINDOW]\nTOP=\nLEFT=1\n", "WINDOW", "TOP", "5",
       "[WINDOW]\nTOP=5\nLEFT=1\n", "5"},
      {"adds a key after the section's last key", "[WINDOW]\nLEFT=1\n\n; devices\n[INI]\nCRLF=1\n",
       "WINDOW", "TOP", "300", "[WINDOW]\nLEFT=1\nTOP=300\n\n; devices\n[INI]\nCRLF=1\n", "300"},
      {"adds a key to an empty section", "[INI]\n[WINDOW]\n[DISP]\nHEX=1\n", "WINDOW", "TOP", "3",
       "[INI]\n[WINDOW]\nTOP=3\n[DISP]\nHEX=1\n", "3"},
      {"appends a section", "[DATA]\nMESSAGENAME=x\n", "INI", "INPUTDEVICE", "Line In",
       "[DATA]\nMESSAGENAME=x\n[INI]\nINPUTDEVICE=Line In\n", "Line In"},
      {"appends after a last line without newline", "[DATA]\nMESSAGENAME=x", "INI", "CRLF", "0",
       "[DATA]\nMESSAGENAME=x\n[INI]\nCRLF=0\n", "0"},
      {"adds to a last section without newline", "[WINDOW]\nLEFT=1", "WINDOW", "TOP", "2",
       "[WINDOW]\nLEFT=1\nTOP=2\n", "2"},
      {"keeps CRLF lines it did not touch", "[WINDOW]\r\nTOP=1\r\nLEFT=2\r\n[INI]\r\nX=y\r\n",
       "WINDOW", "TOP", "300", "[WINDOW]\r\nTOP=300\r\nLEFT=2\r\n[INI]\r\nX=y\r\n", "300"},
      {"new lines follow CRLF files", "[WINDOW]\r\nTOP=1\r\n", "INI", "OUTPUTDEVICE", "Speakers",
       "[WINDOW]\r\nTOP=1\r\n[INI]\r\nOUTPUTDEVICE=Speakers\r\n", "Speakers"},
      {"only the first of repeated keys", "[WINDOW]\nTOP=1\nTOP=2\n", "WINDOW", "TOP", "9",
       "[WINDOW]\nTOP=9\nTOP=2\n", "9"},
      {"the key where reading finds it", "[WINDOW]\nLEFT=1\n[WINDOW]\nTOP=2\n", "WINDOW", "TOP",
       "9", "[WINDOW]\nLEFT=1\n[WINDOW]\nTOP=9\n", "9"},
      {"keeps a byte-order mark and binary lines",
       std::string("\xEF\xBB\xBF[WINDOW]\n\x01\0\xff\nTOP=1\n", 22), "WINDOW", "TOP", "2",
       std::string("\xEF\xBB\xBF[WINDOW]\n\x01\0\xff\nTOP=2\n", 22), "2"},
      {"Japanese names as they stand", "[INI]\nINPUTDEVICE=9\n", "INI", "INPUTDEVICE",
       "マイク (USB オーディオ)", "[INI]\nINPUTDEVICE=マイク (USB オーディオ)\n",
       "マイク (USB オーディオ)"},
      {"line breaks in a value become spaces", "", "INI", "INPUTDEVICE", "a\nb\r\nc",
       "[INI]\nINPUTDEVICE=a b  c\n", "a b  c"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    if (!c.before.empty()) FileWith(c.before);
    IniFile ini(path_);
    ASSERT_TRUE(ini.WriteString(c.section, c.key, c.value)) << ini.LastError();
    EXPECT_EQ(ReadBytes(path_), c.after);
    EXPECT_TRUE(ini.LastError().empty());
    // Read through the same IniFile that wrote, which must see its own change.
    EXPECT_EQ(ini.ReadString(c.section, c.key, "fb"), c.readBack);
  }
}

TEST_F(IniFileTest, WrittenValuesReadBack) {
  IniFile ini(path_);
  ASSERT_TRUE(ini.WriteInteger("WINDOW", "LEFT", -20));
  ASSERT_TRUE(ini.WriteInteger("WINDOW", "TOP", 2147483647));
  ASSERT_TRUE(ini.WriteString("INI", "INPUTDEVICE", "  padded  "));
  EXPECT_EQ(ini.ReadInteger("window", "left", 0), -20);
  EXPECT_EQ(ini.ReadInteger("WINDOW", "TOP", 0), 2147483647);
  // Surrounding blanks are lost on reading.
  EXPECT_EQ(ini.ReadString("INI", "INPUTDEVICE", ""), "padded");
  // The padding is on disk; only reading trims it. TOP joined the section that writing LEFT had
  // created.
  EXPECT_EQ(ReadBytes(path_),
            "[WINDOW]\nLEFT=-20\nTOP=2147483647\n[INI]\nINPUTDEVICE=  padded  \n");
}

TEST_F(IniFileTest, KeepsPermissionsAndWritesThroughASymbolicLink) {
  const std::string real = folder_.Path() + "/real.ini";
  WriteBytes(real, "[WINDOW]\nTOP=1\n");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  std::filesystem::create_symlink(real, path_);
  IniFile ini(path_);
  ASSERT_TRUE(ini.WriteInteger("WINDOW", "TOP", 2)) << ini.LastError();
  // A new file renamed onto path_ would replace the link and leave real.ini with its old bytes;
  // this check and the next rule that out.
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(ReadBytes(real), "[WINDOW]\nTOP=2\n");
  struct stat info {};
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path()),
                          std::filesystem::directory_iterator()),
            2);
}

// --- Write failures ------------------------------------------------------------

TEST_F(IniFileTest, ReadOnlyFolderWithoutTheFileFailsAndCreatesNothing) {
  // Mode bits do not stop the superuser, so the write itself runs under Unprivileged.
  ASSERT_EQ(::chmod(folder_.Path().c_str(), 0555), 0);
  bool written;
  std::string error;
  {
    Unprivileged asUser;
    IniFile ini(path_);
    written = ini.WriteInteger("WINDOW", "TOP", 1);
    error = ini.LastError();
  }
  EXPECT_FALSE(written);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(IniFileTest, ReadOnlyFileKeepsItsBytes) {
  const std::string before = "; keep\n[WINDOW]\nTOP=1\n";
  // In a writable folder the file could be replaced by a new one in spite of its own mode, so both
  // folder modes are tried: the file's mode alone must be reason enough to refuse.
  for (mode_t folderMode : {0555, 0777}) {
    SCOPED_TRACE(folderMode == 0555 ? "read-only folder" : "writable folder");
    // The first round leaves the folder at 0555; without this an ordinary user could not remove or
    // create the file in the second.
    ASSERT_EQ(::chmod(folder_.Path().c_str(), 0755), 0);
    std::filesystem::remove(path_);
    FileWith(before);
    ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(folder_.Path().c_str(), folderMode), 0);
    bool written;
    std::string error;
    {
      Unprivileged asUser;
      IniFile ini(path_);
      written = ini.WriteInteger("WINDOW", "TOP", 2);
      error = ini.LastError();
    }
    EXPECT_FALSE(written);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadBytes(path_), before);
  }
}

// No temporary file can be made in this folder, so the write has to go into the existing file. The
// second, shorter name checks that the file is cut to its new length: otherwise the tail of the
// longer one would remain after B.
TEST_F(IniFileTest, WritableFileInReadOnlyFolderIsRewrittenInPlace) {
  FileWith("; keep\n[WINDOW]\nTOP=1\n");
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(folder_.Path().c_str(), 0555), 0);
  bool grew, shrank;
  {
    Unprivileged asUser;
    IniFile ini(path_);
    grew = ini.WriteString("INI", "INPUTDEVICE", "A rather long device name");
    shrank = ini.WriteString("INI", "INPUTDEVICE", "B");
  }
  EXPECT_TRUE(grew);
  EXPECT_TRUE(shrank);
  EXPECT_EQ(ReadBytes(path_), "; keep\n[WINDOW]\nTOP=1\n[INI]\nINPUTDEVICE=B\n");
}

TEST_F(IniFileTest, MissingFolderFails) {
  IniFile ini(folder_.Path() + "/no-such-folder/quillon-decoder.ini");
  EXPECT_FALSE(ini.WriteInteger("WINDOW", "TOP", 1));
  EXPECT_FALSE(ini.LastError().empty());
}

// Mode 0200 permits writing but not reading. Code that took the failed read for an empty file
// would write a new [WINDOW] section and lose SECRET.
TEST_F(IniFileTest, UnreadableFileIsNotOverwritten) {
  const std::string before = "[WINDOW]\nTOP=1\nSECRET=kept\n";
  FileWith(before);
  ASSERT_EQ(::chmod(path_.c_str(), 0200), 0);
  bool written;
  {
    Unprivileged asUser;
    IniFile ini(path_);
    written = ini.WriteInteger("WINDOW", "TOP", 2);
  }
  EXPECT_FALSE(written);
  // Readable again, because ReadBytes may run as an ordinary user.
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  EXPECT_EQ(ReadBytes(path_), before);
}

TEST_F(IniFileTest, FullDiskLeavesTheOldFileWhole) {
  // 216 bytes in all, so the rewritten file cannot fit under the 64-byte limit set below.
  const std::string before = "[WINDOW]\nTOP=1\n" + std::string(200, ';') + "\n";
  FileWith(before);
  IniFile ini(path_);
  bool written;
  {
    FileSizeLimit limit(64);  // every new file stops growing at 64 bytes: "file too large"
    written = ini.WriteInteger("WINDOW", "TOP", 2);
  }
  EXPECT_FALSE(written);
  EXPECT_FALSE(ini.LastError().empty());
  EXPECT_EQ(ReadBytes(path_), before);
  // One entry: the unfinished new file must be gone as well.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

// --- The user's file in edge cases ----------------------------------------------

// What stands at the settings path before a write.
enum class Place {
  Plain,         // a regular file (or none)
  DanglingLink,  // a symbolic link to a file not made yet
  HardLink,      // a file with a second name
  ReadOnly,      // mode 0444, written by the current user (the superuser in CI)
  ReadOnlyUser,  // mode 0444, written by an unprivileged user
  LinkCycle,     // two links naming each other
};

struct FileCase {
  const char* name;
  Place place;
  std::string before;  // the file's bytes; empty: no file
  const char* section;
  const char* key;
  const char* value;
  bool written;
  std::string after;  // the file's bytes afterwards
  // An empty reason is found in any text, so a row that expects a refusal has to name one for the
  // check to mean something.
  const char* reason = "";  // part of LastError when not written
};

// One table for the file layer: the user's bytes, line ends and file (its
// links, its permissions, its encoding) survive a write, or the write is
// refused with a reason and the file stays as it was.
TEST_F(IniFileTest, TheUsersFileKeepsItsBytesAndItsKind) {
  const std::string utf16le("\xFF\xFE[\0W\0]\0\n\0", 10);
  const std::string utf16be("\xFE\xFF\0[\0W\0]\0\n", 10);
  // Its first two bytes equal the UTF-16 little-endian mark, so the two zeros after them must be
  // taken into account; the row expects UTF-32 in the reason.
  const std::string utf32le("\xFF\xFE\0\0[\0\0\0\n\0\0\0", 12);
  // Blanks between = and the value stay unless the new value starts with blanks of its own: " new"
  // over "=   old" gives "= new", and "  padded" written over itself keeps two blanks, not four. A
  // lone CR ends a line, so in the first row only the 1 changes and LEFT=2 survives.
  const FileCase cases[] = {
      {"lone CR ends the line before a key", Place::Plain, "[WINDOW]\nTOP=1\rLEFT=2\n", "WINDOW",
       "TOP", "9", true, "[WINDOW]\nTOP=9\rLEFT=2\n"},
      {"lone CR ends a section header", Place::Plain, "[WINDOW]\rTOP=1\n", "WINDOW", "TOP", "3",
       true, "[WINDOW]\rTOP=3\n"},
      {"CR-only file: a key is found", Place::Plain, "[WINDOW]\rLEFT=1\rTOP=1\r", "WINDOW", "TOP",
       "4", true, "[WINDOW]\rLEFT=1\rTOP=4\r"},
      {"CR-only file: a new key ends with CR", Place::Plain, "[WINDOW]\rLEFT=1\r", "WINDOW",
       "TOP", "4", true, "[WINDOW]\rLEFT=1\rTOP=4\r"},
      {"CR-only file: a new section ends with CR", Place::Plain, "[WINDOW]\rLEFT=1", "INI",
       "INPUTDEVICE", "Mic", true, "[WINDOW]\rLEFT=1\r[INI]\rINPUTDEVICE=Mic\r"},
      {"the blanks before a value are the user's", Place::Plain, "[WINDOW]\n  top =  100\n",
       "WINDOW", "TOP", "300", true, "[WINDOW]\n  top =  300\n"},
      {"a value's own leading blanks do not grow", Place::Plain, "[INI]\nINPUTDEVICE=  padded\n",
       "INI", "INPUTDEVICE", "  padded", true, "[INI]\nINPUTDEVICE=  padded\n"},
      {"a value's own leading blanks replace the user's", Place::Plain,
       "[INI]\nINPUTDEVICE =   old\n", "INI", "INPUTDEVICE", " new", true,
       "[INI]\nINPUTDEVICE = new\n"},
      {"a dangling link is written through", Place::DanglingLink, "", "WINDOW", "TOP", "1", true,
       "[WINDOW]\nTOP=1\n"},
      {"a link cycle is refused", Place::LinkCycle, "", "WINDOW", "TOP", "1", false, "",
       std::strerror(ELOOP)},
      {"a hard-linked file stays one file", Place::HardLink, "; both names\n[WINDOW]\nTOP=1\n",
       "WINDOW", "TOP", "2000", true, "; both names\n[WINDOW]\nTOP=2000\n"},
      {"a read-only file is left alone", Place::ReadOnly, "[WINDOW]\nTOP=1\n", "WINDOW", "TOP",
       "2", false, "[WINDOW]\nTOP=1\n", "読み取り専用"},
      {"a read-only file is left alone by a user", Place::ReadOnlyUser, "[WINDOW]\nTOP=1\n",
       "WINDOW", "TOP", "2", false, "[WINDOW]\nTOP=1\n", "読み取り専用"},
      {"UTF-16 (little-endian) is refused", Place::Plain, utf16le, "WINDOW", "TOP", "2", false,
       utf16le, "UTF-16"},
      {"UTF-16 (big-endian) is refused", Place::Plain, utf16be, "WINDOW", "TOP", "2", false,
       utf16be, "UTF-16"},
      {"UTF-32 is refused", Place::Plain, utf32le, "WINDOW", "TOP", "2", false, utf32le,
       "UTF-32"},
  };
  const std::string real = folder_.Path() + "/real.ini";
  const std::string other = folder_.Path() + "/other-name.ini";
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : {path_, real, other}) {
      // symlink_status looks at the link itself. A plain exists on the path would follow it, miss
      // a dangling link and fail on a cycle, and the next create_symlink would find the name
      // taken.
      if (std::filesystem::exists(std::filesystem::symlink_status(name))) {
        std::filesystem::remove(name);
      }
    }
    // The file that holds the settings: the link's target where there is one.
    const std::string file =
        c.place == Place::DanglingLink || c.place == Place::LinkCycle ? real : path_;
    // The relative target is resolved from the link's own folder. real.ini does not exist yet,
    // since this row's before is empty.
    if (c.place == Place::DanglingLink) std::filesystem::create_symlink("real.ini", path_);
    if (c.place == Place::LinkCycle) {
      std::filesystem::create_symlink("real.ini", path_);
      std::filesystem::create_symlink("quillon-decoder.ini", real);
    }
    if (!c.before.empty()) WriteBytes(file, c.before);
    if (c.place == Place::HardLink) {
      ASSERT_EQ(::link(path_.c_str(), other.c_str()), 0);
    }
    // The superuser could write in spite of mode 0444, so for ReadOnly the refusal must come from
    // looking at the mode, not from a failed open.
    const bool readOnly = c.place == Place::ReadOnly || c.place == Place::ReadOnlyUser;
    if (readOnly) {
      ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
    }
    struct stat before {};
    // False for the dangling link, whose target is still to be made, and for the cycle, which stat
    // cannot follow.
    const bool existed = ::stat(file.c_str(), &before) == 0;

    bool written;
    std::string error;
    {
      // Optional, so that only the ReadOnlyUser row runs under it. Declared before ini, it
      // outlives it, and both are gone before the checks below.
      std::optional<Unprivileged> asUser;
      if (c.place == Place::ReadOnlyUser) asUser.emplace();
      IniFile ini(path_);
      written = ini.WriteString(c.section, c.key, c.value);
      error = ini.LastError();
    }
    EXPECT_EQ(written, c.written) << error;
    if (!c.written) {
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // A cycle leads to no bytes, so the row ends once both links are shown to be still links.
    if (c.place == Place::LinkCycle) {
      EXPECT_TRUE(std::filesystem::is_symlink(path_));
      EXPECT_TRUE(std::filesystem::is_symlink(real));
      continue;
    }
    EXPECT_EQ(ReadBytes(file), c.after);
    if (c.place == Place::DanglingLink) {
      EXPECT_TRUE(std::filesystem::is_symlink(path_)) << "the link was replaced";
    }
    struct stat after {};
    if (::stat(file.c_str(), &after) != 0) {
      ADD_FAILURE() << "no file at " << file;
      continue;
    }
    // The same inode and two names mean the write went into the existing file. A replacement file
    // would leave other-name.ini with the old bytes.
    if (c.place == Place::HardLink) {
      EXPECT_EQ(ReadBytes(other), c.after);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_nlink, 2u);
    }
    if (readOnly) {
      EXPECT_EQ(after.st_ino, before.st_ino) << "the read-only file was replaced";
      EXPECT_EQ(after.st_mode & 07777, 0444u);
    }
    // Covers the refused encodings too: the same bytes in a new file would not be enough.
    if (existed && !c.written) {
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
      // Looked for by name because the number of entries differs from row to row.
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
          << entry.path();
    }
  }
}

// Several keys at once give the bytes that writing them one after the other
// gives, for every kind of file the table above knows.
TEST_F(IniFileTest, WritingSeveralKeysAtOnceEqualsWritingThemInTurn) {
  // The starting files differ in line ends, in a missing last line end, in a repeated section and
  // in the case of names, since these decide where a new key goes.
  const std::string files[] = {
      "",
      "; mine\n[WINDOW]\nLEFT=1\n  top = 100   \n\n[INI]\nAUDIOGAIN=5\n",
      "[WINDOW]\r\nTOP=1\r\n[DATA]\r\nX=y",
      "[WINDOW]\rLEFT=1",
      "[INI]\nINPUTDEVICE=  padded\n[WINDOW]\nLEFT=1\n[WINDOW]\nTOP=2\n",
      "[DATA]\nMESSAGENAME=x",
      "\xEF\xBB\xBF[window]\nleft=3\nwidth=",
  };
  // Later entries depend on earlier ones: TOP is written twice and must end as 211, and OTHER must
  // join the [DISP] section that NEW created. A batch worked out from the starting bytes alone
  // would get both wrong.
  const IniWrite writes[] = {
      {"WINDOW", "LEFT", "-15"},   {"WINDOW", "TOP", "210"},      {"WINDOW", "WIDTH", "500"},
      {"DISP", "NEW", "1"},        {"INI", "INPUTDEVICE", " Mic"}, {"WINDOW", "TOP", "211"},
      {"DISP", "OTHER", "2"},      {"INI", "OUTPUTDEVICE", "Speakers"},
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::filesystem::remove(path_);
    if (!file.empty()) FileWith(file);
    IniFile ini(path_);
    for (const IniWrite& w : writes) ASSERT_TRUE(ini.WriteString(w.Section, w.Key, w.Value));
    // WriteString's own result is the reference, so this test shows only that the two ways agree;
    // the tables further up pin the bytes. The file is then put back to its start for the batch.
    const std::string inTurn = ReadBytes(path_);
    std::filesystem::remove(path_);
    if (!file.empty()) FileWith(file);
    ASSERT_TRUE(ini.WriteStrings(writes)) << ini.LastError();
    EXPECT_EQ(ReadBytes(path_), inTurn);
  }
}

}  // namespace
}  // namespace quillon
