// The folders depend one way. Every source file's #include lines are read and
// checked against what its folder may use; each folder's build file compiles
// only that folder's sources. tests/ and bench/ are exempt.
//
//   ui       → app, settings, audio, demod, dsp, devices (and Qt Widgets)
//   tools    → app, settings, audio, demod, dsp, devices (and Qt Gui, no widgets;
//              quillon-monitor's files, tools/monitor*, no Qt at all)
//   app      → settings, audio, demod, dsp, devices      (no Qt)
//   audio    → dsp, devices                              (no Qt)
//   settings → devices                                   (no Qt)
//   demod    → dsp                                       (no Qt)
//   devices, dsp → nothing                               (no Qt)

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quillon {
namespace {

namespace fs = std::filesystem;

enum class QtUse { None, Gui, Widgets };

// The lists are complete and not followed from folder to folder: app may use dsp because dsp
// stands in its own list, not because audio may use it. A new permission must be written into each
// folder that gets it.
struct FolderRule {
  std::set<std::string> mayInclude;  // project folders, its own included
  QtUse qt;
};

// Both checks walk this map, so a folder without an entry is never scanned; that is how tests/ and
// bench/ are exempt. The map is built once, on the first call, and visited in name order.
const std::map<std::string, FolderRule>& Rules() {
  static const std::map<std::string, FolderRule> rules = {
      {"dsp", {{"dsp"}, QtUse::None}},
      {"devices", {{"devices"}, QtUse::None}},
      {"demod", {{"demod", "dsp"}, QtUse::None}},
      {"settings", {{"settings", "devices"}, QtUse::None}},
      {"audio", {{"audio", "dsp", "devices"}, QtUse::None}},
      {"app", {{"app", "settings", "audio", "demod", "dsp", "devices"}, QtUse::None}},
      {"tools", {{"tools", "app", "settings", "audio", "demod", "dsp", "devices"}, QtUse::Gui}},
      {"ui", {{"ui", "app", "settings", "audio", "demod", "dsp", "devices"}, QtUse::Widgets}},
  };
  return rules;
}

// Files held to less Qt than their folder: quillon-monitor runs where no Qt is
// installed.
QtUse NarrowedQt(const std::string& file, QtUse folderUse) {
  // rfind with position 0 is a prefix test. The name must be relative to the source root with
  // forward slashes, as CheckIncludes passes it: tools/monitor_j.cpp gets None, tools/f.cpp keeps
  // the folder's Gui.
  return file.rfind("tools/monitor", 0) == 0 ? QtUse::None : folderUse;
}

// Wider than Rules(): tests and bench have no rule of their own but must be known here, or an
// include of tests/support/x.h from demod would be taken for an outside header and pass.
const std::set<std::string> ProjectFolders = {"app",   "audio",    "bench", "demod", "devices",
                                              "dsp",   "settings", "tests", "tools", "ui"};

struct QtHeaders {
  fs::path widgetsDir;  // where Qt Widgets' headers are
  fs::path guiDir;      // where Qt Gui's headers are
};

// Core stands for every Qt header that is neither Gui nor Widgets, so QAudioSink and QtCore/QTimer
// both count as Core.
enum class QtModule { NotQt, Core, Gui, Widgets };

// Headers with a module folder are decided by their text alone; bare class names are looked up in
// the two Qt header folders on disk.
QtModule ClassifyQt(const std::string& header, const QtHeaders& qt) {
  const std::string first = header.substr(0, header.find('/'));
  if (first == "QtWidgets") return QtModule::Widgets;
  if (first == "QtGui") return QtModule::Gui;
  if (first.rfind("Qt", 0) == 0 && header.find('/') != std::string::npos) return QtModule::Core;
  // A bare Qt class name is a Q, a capital and no dot: QString fits, vector and x.h do not. The
  // size test comes first so that header[1] exists.
  const bool qtName = header.size() > 1 && header[0] == 'Q' && header[1] >= 'A' &&
                      header[1] <= 'Z' && header.find('.') == std::string::npos;
  if (!qtName) return QtModule::NotQt;
  // A name found in neither folder becomes Core, which Gui folders may use. Both paths must
  // therefore be right, or QLabel would pass as Core in tools/.
  if (fs::exists(qt.widgetsDir / header)) return QtModule::Widgets;
  if (fs::exists(qt.guiDir / header)) return QtModule::Gui;
  return QtModule::Core;
}

bool QtAllowed(QtModule module, QtUse use) {
  switch (use) {
    case QtUse::None:
      return module == QtModule::NotQt;
    case QtUse::Gui:
      return module != QtModule::Widgets;
    case QtUse::Widgets:
      return true;
  }
  return false;
}

// "folder/file.cpp:12: #include <...>: why", one per include outside the rules.
std::vector<std::string> CheckIncludes(const fs::path& root, const QtHeaders& qt) {
  // Group 1 is the opening quote or bracket, group 2 the path. Blanks may stand before and after
  // the #, and a line that starts with // does not match.
  static const std::regex includeLine(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<std::string> violations;
  for (const auto& [folder, rule] : Rules()) {
    if (!fs::exists(root / folder)) continue;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".hpp")) continue;
      // The generic form has forward slashes on every platform; NarrowedQt's prefix test and the
      // messages depend on it.
      const std::string name = fs::relative(entry.path(), root).generic_string();
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch match;
        if (!std::regex_search(line, match, includeLine)) continue;
        const std::string header = match[2];
        const std::string where = name + ":" + std::to_string(number) + ": #include " +
                                  (match[1] == "<" ? "<" + header + ">" : "\"" + header + "\"");
        const std::size_t slash = header.find('/');
        // Without a slash the folder is empty, which is no project folder, so vector and QString
        // go on to the Qt check.
        const std::string first = slash == std::string::npos ? "" : header.substr(0, slash);
        if (ProjectFolders.count(first) != 0) {
          if (rule.mayInclude.count(first) == 0) {
            violations.push_back(where + ": " + folder + "/ may not use " + first + "/");
          }
          continue;
        }
        const QtModule module = ClassifyQt(header, qt);
        // The file's name narrows the rule, but the message names the folder: QString in
        // tools/monitor_j.cpp is reported as tools/ may not use Qt.
        if (!QtAllowed(module, NarrowedQt(name, rule.qt))) {
          violations.push_back(where + ": " + folder + "/ may not use " +
                               (module == QtModule::Widgets ? "Qt Widgets" : "Qt"));
        }
      }
    }
  }
  return violations;
}

// Each folder's build file names only its own sources: no glob beyond its own
// folder, no path into another folder, no build file included by a glob.
std::vector<std::string> CheckBuildFiles(const fs::path& root) {
  // Matches GLOB and GLOB_RECURSE, skips the variable's name and captures the rest up to the first
  // closing bracket, so group 1 holds options and patterns together.
  static const std::regex glob(R"(file\s*\(\s*GLOB[A-Z_]*\s+\w+([^)]*)\))");
  std::vector<std::string> violations;
  for (const auto& [folder, rule] : Rules()) {
    const fs::path file = root / folder / "CMakeLists.txt";
    if (!fs::exists(file)) continue;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // A named copy is needed: the regex iterators below point into this string and would dangle on
    // a temporary.
    const std::string content = text.str();
    const std::string name = folder + "/CMakeLists.txt";
    for (std::sregex_iterator it(content.begin(), content.end(), glob), end; it != end; ++it) {
      std::istringstream patterns((*it)[1].str());
      for (std::string pattern; patterns >> pattern;) {
        if (pattern == "CONFIGURE_DEPENDS") continue;
        const std::string own = "${CMAKE_CURRENT_SOURCE_DIR}/";
        const bool inOwnFolder =
            pattern.rfind(own, 0) == 0 && pattern.find('/', own.size()) == std::string::npos;
        if (!inOwnFolder) violations.push_back(name + ": glob outside the folder: " + pattern);
        if (pattern.find(".cmake") != std::string::npos) {
          violations.push_back(name + ": globs build files: " + pattern);
        }
      }
    }
    // Searches the plain text, wherever the path stands, so a glob through ${CMAKE_SOURCE_DIR}/ is
    // reported twice: once above and once here.
    for (const char* outside : {"${CMAKE_SOURCE_DIR}/", "${PROJECT_SOURCE_DIR}/", "../"}) {
      std::size_t at = content.find(outside);
      // Moving on by one character finds each occurrence: ../../ui/b.cpp is reported as itself and
      // again as ../ui/b.cpp.
      for (; at != std::string::npos; at = content.find(outside, at + 1)) {
        const std::string rest = content.substr(at, 80);
        // The include path of the whole tree is allowed; a file in it is not.
        const std::size_t after = at + std::string(outside).size();
        if (after < content.size() && content[after] != ')' && content[after] != ' ' &&
            content[after] != '\n') {
          violations.push_back(name + ": names a path outside the folder: " +
                               rest.substr(0, rest.find_first_of(" )\n")));
        }
      }
    }
    // Reported once per file, however many such lines it has. It catches include(${f}) in a loop
    // over globbed files, while an include with a literal name passes.
    if (content.find("include(") != std::string::npos &&
        content.find("include(${") != std::string::npos) {
      violations.push_back(name + ": includes a build file by variable");
    }
  }
  return violations;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

QtHeaders RealQt() { return {QUILLON_QT_WIDGETS_HEADERS, QUILLON_QT_GUI_HEADERS}; }

TEST(FolderRules, TheSourceTreeKeepsTheIncludeDirections) {
  // Checked before anything else: with a wrong header folder ClassifyQt would call a widget Core,
  // and the test would pass without seeing it.
  ASSERT_TRUE(fs::exists(fs::path(QUILLON_QT_WIDGETS_HEADERS) / "QWidget"));
  ASSERT_TRUE(fs::exists(fs::path(QUILLON_QT_GUI_HEADERS) / "QImage"));
  const std::vector<std::string> violations = CheckIncludes(QUILLON_SOURCE_DIR, RealQt());
  EXPECT_TRUE(violations.empty()) << Joined(violations);
}

TEST(FolderRules, EachFolderBuildsOnlyItsOwnSources) {
  const std::vector<std::string> violations = CheckBuildFiles(QUILLON_SOURCE_DIR);
  EXPECT_TRUE(violations.empty()) << Joined(violations);
}

// The checks on a small tree of deliberately wrong (and right) files.
class FolderRulesFixture : public ::testing::Test {
 protected:
  // The process id keeps test processes running at the same time apart. The tree is cleared first
  // because an aborted run with the same id may have left files.
  FolderRulesFixture() {
    root_ = fs::temp_directory_path() / ("quillon-rules-" + std::to_string(::getpid()));
    fs::remove_all(root_);
  }
  ~FolderRulesFixture() override { fs::remove_all(root_); }

  void Write(const std::string& name, const std::string& text) {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name) << text;
  }

  fs::path root_;
};

// Allowed includes stand beside forbidden ones, and the whole list is compared, so a false report
// fails as surely as a missing one.
TEST_F(FolderRulesFixture, WrongIncludesAreNamedWithFileAndLine) {
  Write("dsp/a.cpp",
        "// dsp\n#include <vector>\n#include \"app/app_core.h\"\n#include <QString>\n");
  Write("settings/b.h", "#pragma once\n  #  include \"ui/unit1.h\"\n#include \"settings/x.h\"\n");
  Write("app/c.cpp",
        "#include \"settings/x.h\"\n#include \"audio/y.h\"\n#include <QtCore/QTimer>\n");
  Write("audio/d.cpp", "#include <QAudioSink>\n#include \"demod/z.h\"\n#include <QLabel>\n");
  Write("demod/e.cpp", "#include \"dsp/x.h\"\n#include \"tests/support/x.h\"\n");
  Write("tools/f.cpp", "#include <QImage>\n#include \"app/x.h\"\n#include <QtWidgets/QWidget>\n");
  Write("ui/g.cpp", "#include <QWidget>\n#include \"dsp/x.h\"\n#include \"tools/x.h\"\n");
  // tests/ and bench/ have no rule, so this file and the next must yield nothing, although this
  // one uses ui/ and Qt Widgets.
  Write("tests/h.cpp", "#include \"ui/unit1.h\"\n#include <QWidget>\n");
  Write("bench/i.cpp", "#include \"tests/x.h\"\n");
  Write("tools/monitor_j.cpp", "#include \"devices/x.h\"\n#include <QString>\n");
  Write("devices/k.h", "#include \"settings/x.h\"\n");
  Write("audio/l.cpp", "#include \"devices/x.h\"\n#include \"settings/x.h\"\n");

  std::vector<std::string> found = CheckIncludes(root_, RealQt());
  // Directory iteration has no fixed order. Sorting compares text, which agrees with line order
  // here because the line numbers have one digit.
  std::sort(found.begin(), found.end());
  const std::vector<std::string> expected = {
      "app/c.cpp:3: #include <QtCore/QTimer>: app/ may not use Qt",
      "audio/d.cpp:1: #include <QAudioSink>: audio/ may not use Qt",
      "audio/d.cpp:2: #include \"demod/z.h\": audio/ may not use demod/",
      "audio/d.cpp:3: #include <QLabel>: audio/ may not use Qt Widgets",
      "audio/l.cpp:2: #include \"settings/x.h\": audio/ may not use settings/",
      "demod/e.cpp:2: #include \"tests/support/x.h\": demod/ may not use tests/",
      "devices/k.h:1: #include \"settings/x.h\": devices/ may not use settings/",
      "dsp/a.cpp:3: #include \"app/app_core.h\": dsp/ may not use app/",
      "dsp/a.cpp:4: #include <QString>: dsp/ may not use Qt",
      "settings/b.h:2: #include \"ui/unit1.h\": settings/ may not use ui/",
      "tools/f.cpp:3: #include <QtWidgets/QWidget>: tools/ may not use Qt Widgets",
      "tools/monitor_j.cpp:2: #include <QString>: tools/ may not use Qt",
      "ui/g.cpp:3: #include \"tools/x.h\": ui/ may not use tools/",
  };
  EXPECT_EQ(found, expected) << Joined(found);
}

TEST_F(FolderRulesFixture, BuildFilesReachingIntoOtherFoldersAreNamed) {
  // The first glob is allowed, the second gives two reports, and the bare ${CMAKE_SOURCE_DIR} on
  // the last line gives none because the searched prefix includes the slash.
  Write("ui/CMakeLists.txt",
        "file(GLOB A CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)\n"
        "file(GLOB B ${CMAKE_SOURCE_DIR}/settings/settings_io.cpp)\n"
        "target_include_directories(x PUBLIC ${CMAKE_SOURCE_DIR})\n");
  Write("tools/CMakeLists.txt",
        "file(GLOB C CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)\n"
        "foreach(f ${C})\n  include(${f})\nendforeach()\n");
  Write("app/CMakeLists.txt", "add_library(a STATIC a.cpp ../ui/b.cpp)\n");
  Write("dsp/CMakeLists.txt",
        "file(GLOB D CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)\nadd_library(d ${D})\n");

  std::vector<std::string> found = CheckBuildFiles(root_);
  std::sort(found.begin(), found.end());
  const std::vector<std::string> expected = {
      "app/CMakeLists.txt: names a path outside the folder: ../ui/b.cpp",
      "tools/CMakeLists.txt: globs build files: ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake",
      "tools/CMakeLists.txt: includes a build file by variable",
      "ui/CMakeLists.txt: glob outside the folder: ${CMAKE_SOURCE_DIR}/settings/settings_io.cpp",
      "ui/CMakeLists.txt: names a path outside the folder: "
      "${CMAKE_SOURCE_DIR}/settings/settings_io.cpp",
  };
  EXPECT_EQ(found, expected) << Joined(found);
}

}  // namespace
}  // namespace quillon
