// Where the settings file and the recordings go, on a real file system.

#include "settings/settings_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/settings/temp_folder.h"

namespace quillon {
namespace {

TEST(SettingsPath, PortableFileIsNamedAfterTheExecutable) {
  struct Case {
    const char* Executable;
    const char* Expected;
  } cases[] = {
      {"/usr/local/bin/quillon-decoder", "/usr/local/bin/quillon-decoder.ini"},
      {"/opt/q/quillon-decoder.bin", "/opt/q/quillon-decoder.ini"},
      {"/opt/q.d/quillon-decoder", "/opt/q.d/quillon-decoder.ini"},  // a dot in a folder name
      {"/opt/q/.hidden", "/opt/q/.hidden.ini"},  // a leading dot is no extension
      {"quillon-decoder", "quillon-decoder.ini"},
  };
  for (const Case& c : cases) EXPECT_EQ(PortableSettingsPath(c.Executable), c.Expected);
}

TEST(SettingsPath, UserFileFollowsTheXdgRules) {
  struct Case {
    DesktopEnvironment Environment;
    const char* Expected;
  } cases[] = {
      {{"/home/ann", ""}, "/home/ann/.config/quillon-decoder/quillon-decoder.ini"},
      {{"/home/ann/", ""}, "/home/ann/.config/quillon-decoder/quillon-decoder.ini"},
      {{"/home/ann", "/srv/conf"}, "/srv/conf/quillon-decoder/quillon-decoder.ini"},
      {{"/home/ann", "/srv/conf//"}, "/srv/conf/quillon-decoder/quillon-decoder.ini"},
      // A relative XDG_CONFIG_HOME is ignored, as the XDG rules say.
      {{"/home/ann", "conf"}, "/home/ann/.config/quillon-decoder/quillon-decoder.ini"},
      {{"/", ""}, "/.config/quillon-decoder/quillon-decoder.ini"},
      {{"", "/srv/conf"}, "/srv/conf/quillon-decoder/quillon-decoder.ini"},
      // No absolute folder at all: no path rather than one relative to wherever we run.
      {{"", ""}, ""},
      {{"home", "conf"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UserSettingsPath(c.Environment), c.Expected)
        << "HOME=" << c.Environment.Home << " XDG_CONFIG_HOME=" << c.Environment.XdgConfigHome;
  }
}

TEST(SettingsPath, PortableFileIsUsedOnlyWhenItExists) {
  TempFolder folder;
  const std::string executable = folder.Path() + "/bin/quillon-decoder";
  std::filesystem::create_directories(folder.Path() + "/bin");
  WriteBytes(executable, "");
  const DesktopEnvironment environment{folder.Path() + "/home", folder.Path() + "/config"};
  const std::string user = folder.Path() + "/config/quillon-decoder/quillon-decoder.ini";

  EXPECT_EQ(ChooseSettingsPath(executable, environment), user);
  // Choosing never creates anything, beside the executable or elsewhere.
  EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/bin/quillon-decoder.ini"));
  EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/config"));

  // A folder of that name is no settings file.
  std::filesystem::create_directory(folder.Path() + "/bin/quillon-decoder.ini");
  EXPECT_EQ(ChooseSettingsPath(executable, environment), user);
  std::filesystem::remove(folder.Path() + "/bin/quillon-decoder.ini");

  WriteBytes(folder.Path() + "/bin/quillon-decoder.ini", "[WINDOW]\nTOP=5\n");
  EXPECT_EQ(ChooseSettingsPath(executable, environment),
            folder.Path() + "/bin/quillon-decoder.ini");
  // Unknown executable: the per-user file.
  EXPECT_EQ(ChooseSettingsPath("", environment), user);
}

TEST(SettingsPath, ExecutablePathIsThisProgram) {
  const std::string path = ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

TEST(SettingsPath, FirstSaveCreatesThePrivateFolder) {
  TempFolder folder;
  const std::string settings = folder.Path() + "/config/quillon-decoder/quillon-decoder.ini";
  std::string error;
  ASSERT_TRUE(PrepareSettingsFolder(settings, error)) << error;
  for (const char* created : {"/config", "/config/quillon-decoder"}) {
    struct stat info {};
    ASSERT_EQ(::stat((folder.Path() + created).c_str(), &info), 0) << created;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u) << created;
  }
  EXPECT_FALSE(std::filesystem::exists(settings));
  // A second time: the folder is there, nothing changes.
  ASSERT_TRUE(PrepareSettingsFolder(settings, error)) << error;

  // A file where the folder should be, and a parent that refuses new folders.
  WriteBytes(folder.Path() + "/plain", "");
  EXPECT_FALSE(PrepareSettingsFolder(folder.Path() + "/plain/quillon-decoder/x.ini", error));
  EXPECT_NE(error.find(folder.Path() + "/plain"), std::string::npos) << error;
  const std::string locked = folder.Path() + "/locked";
  ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
  {
    Unprivileged asNobody;
    EXPECT_FALSE(PrepareSettingsFolder(locked + "/quillon-decoder/x.ini", error));
  }
  EXPECT_NE(error.find(locked + "/quillon-decoder"), std::string::npos) << error;
  EXPECT_NE(error.find(std::strerror(EACCES)), std::string::npos) << error;
}

TEST(RecordingFolder, MusicFolderOfTheDesktopOrHome) {
  TempFolder folder;
  const std::string home = folder.Path() + "/home";
  const std::string config = home + "/.config";
  std::filesystem::create_directories(config);
  std::filesystem::create_directories(home + "/Musik");
  std::filesystem::create_directories(home + "/My \"Tunes\"");
  std::filesystem::create_directories(folder.Path() + "/shared music");
  const std::string shared = folder.Path() + "/shared music";
  struct Case {
    std::string UserDirs;  // content of user-dirs.dirs; "-" for no file
    std::string Expected;
  } cases[] = {
      {"-", home},
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_MUSIC_DIR=\"$HOME/Musik\"\n",
       home + "/Musik"},
      {"XDG_MUSIC_DIR=\"" + shared + "/\"\n", shared},
      {"XDG_MUSIC_DIR=\"$HOME/My \\\"Tunes\\\"\"\n", home + "/My \"Tunes\""},
      // The home folder itself means "no music folder".
      {"XDG_MUSIC_DIR=\"$HOME/\"\n", home},
      // A folder that does not exist, a relative path, a commented or a broken line.
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", home},
      {"XDG_MUSIC_DIR=\"Musik\"\n", home},
      {"# XDG_MUSIC_DIR=\"$HOME/Musik\"\n", home},
      {"XDG_MUSIC_DIR=\"$HOME/Musik\n", home},
      {"XDG_MUSIC_DIR=$HOME/Musik\n", home},
      {"XDG_MUSIC_DIR=\"$HOMEMusik\"\n", home},
      // The last assignment wins, as in the shell.
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n", home + "/Musik"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.UserDirs);
    std::filesystem::remove(config + "/user-dirs.dirs");
    if (c.UserDirs != "-") WriteBytes(config + "/user-dirs.dirs", c.UserDirs);
    EXPECT_EQ(DefaultRecordingFolder({home, ""}), c.Expected);
    EXPECT_EQ(DefaultRecordingFolder({home + "/", ""}), c.Expected);
  }
  // XDG_CONFIG_HOME decides where user-dirs.dirs is read.
  const std::string other = folder.Path() + "/other-config";
  std::filesystem::create_directories(other);
  WriteBytes(other + "/user-dirs.dirs", "XDG_MUSIC_DIR=\"" + shared + "\"\n");
  EXPECT_EQ(DefaultRecordingFolder({home, other}), shared);
}

}  // namespace
}  // namespace quillon
