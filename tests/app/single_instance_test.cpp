// One receiver per settings file, with real locks and sockets in a private
// runtime folder; a crash is a child process killed with SIGKILL.

#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/settings/temp_folder.h"

namespace quillon {
namespace {

// Claims settings files in a private temporary folder and checks who gets them, so no receiver
// running on the machine is disturbed. SetUp makes a runtime folder and two settings paths; a test
// then claims a path into an InstanceLock, sends show requests through the runtime folder, takes
// them from the lock and releases it. The result tells the first claimant from a later one. A lock
// that came out First must be released before the same path can be claimed again in the process.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime = files.Path() + "/runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    settingsA = files.Path() + "/a/quillon-decoder.ini";
    settingsB = files.Path() + "/b/quillon-decoder.ini";
    // Just the parent folders are made, so the claims work on settings paths whose last part does
    // not exist.
    std::filesystem::create_directories(files.Path() + "/a");
    std::filesystem::create_directories(files.Path() + "/b");
  }

  // Fails the test when nothing could be locked and shows the reason; First and Running are left
  // for the caller to judge.
  InstanceClaim Claim(const std::string& path, InstanceLock& lock) {
    std::string error;
    const InstanceClaim claim = ClaimSettingsFile(path, runtime, lock, error);
    EXPECT_NE(claim, InstanceClaim::Unlocked) << error;
    return claim;
  }

  TempFolder files;
  std::string runtime, settingsA, settingsB;
};

TEST_F(SingleInstanceTest, OneClaimPerSettingsFileAndASecondStartReachesTheFirst) {
  InstanceLock first, second, other;
  ASSERT_EQ(Claim(settingsA, first), InstanceClaim::First);
  EXPECT_GE(first.ListenFd, 0);
  EXPECT_FALSE(TakeShowRequest(first));  // nobody has asked yet

  // The same file, also by another spelling of its path (it does not exist yet).
  struct Spelling {
    const char* name;
    std::string path;
  };
  const Spelling spellings[] = {
      {"same path", settingsA},
      {"through ..", files.Path() + "/b/../a/quillon-decoder.ini"},
      {"through a link", files.Path() + "/link/quillon-decoder.ini"},
  };
  // The link must exist before the loop claims through it; the table above holds plain strings and
  // needs nothing on disk.
  std::filesystem::create_directory_symlink(files.Path() + "/a", files.Path() + "/link");
  for (const Spelling& spelling : spellings) {
    EXPECT_EQ(Claim(spelling.path, second), InstanceClaim::Running) << spelling.name;
    // A refused claim leaves no lock descriptor behind, so the same variable serves every round
    // and the real claim further down.
    EXPECT_LT(second.LockFd, 0) << spelling.name;
    // Asking and taking run on one thread, so the ask has to succeed before the first instance has
    // looked at it.
    EXPECT_TRUE(AskRunningInstanceToShow(spelling.path, runtime, 2000)) << spelling.name;
    EXPECT_TRUE(TakeShowRequest(first)) << spelling.name;
    EXPECT_FALSE(TakeShowRequest(first)) << spelling.name;  // taken once
  }

  // Another settings file (a portable copy) runs beside it.
  EXPECT_EQ(Claim(settingsB, other), InstanceClaim::First);
  // The request must arrive at B's lock alone; one shared by both files would also show up in the
  // first.
  EXPECT_TRUE(AskRunningInstanceToShow(settingsB, runtime, 2000));
  EXPECT_TRUE(TakeShowRequest(other));
  EXPECT_FALSE(TakeShowRequest(first));

  // Given up at the end, the file can be claimed again; nobody listens meanwhile.
  ReleaseInstance(first);
  EXPECT_FALSE(AskRunningInstanceToShow(settingsA, runtime, 200));
  EXPECT_EQ(Claim(settingsA, second), InstanceClaim::First);
  ReleaseInstance(second);
  ReleaseInstance(other);
}

TEST_F(SingleInstanceTest, ACrashReleasesTheClaim) {
  // The pipe holds the parent back until the child has claimed; otherwise the parent could win the
  // file itself.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstanceLock lock;
    std::string error;
    // Called directly, since a failed expectation in the child would not reach the parent's test
    // result; the byte carries the outcome instead.
    const bool first = ClaimSettingsFile(settingsA, runtime, lock, error) == InstanceClaim::First;
    const char byte = first ? '1' : '0';
    (void)!::write(ready[1], &byte, 1);
    // The child keeps its claim until it is killed, and never returns into the test program's
    // code.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  // With the parent's write end closed, a child that dies early gives a read of 0 here instead of
  // a wait without end.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(byte, '1');

  InstanceLock lock;
  // The child is still alive here. After the kill, waitpid returns once it is gone, its
  // descriptors closed, so the next claim does not race with its end.
  EXPECT_EQ(Claim(settingsA, lock), InstanceClaim::Running);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The crashed receiver's socket is still in the folder; the new one replaces it.
  ASSERT_EQ(Claim(settingsA, lock), InstanceClaim::First);
  EXPECT_TRUE(AskRunningInstanceToShow(settingsA, runtime, 2000));
  EXPECT_TRUE(TakeShowRequest(lock));
  ReleaseInstance(lock);
}

TEST_F(SingleInstanceTest, TheFolderIsTheRuntimeOneOrAPrivateOneOfOurs) {
  EXPECT_EQ(InstanceFolder(runtime.c_str(), files.Path()), runtime);
  const std::string own = files.Path() + "/quillon-decoder-" + std::to_string(::geteuid());

  // What stands at the fallback path before the call, and whether the call may use it: usable rows
  // get the path back, the others an empty string.
  struct Row {
    const char* name;
    const char* runtimeDir;
    void (*prepare)(const std::string& own);
    bool usable;
  };
  // The open folder needs chmod as well, because the umask would trim the mode given to mkdir. The
  // link is refused although its target has mode 0700.
  const Row rows[] = {
      {"no runtime folder: made", nullptr, [](const std::string&) {}, true},
      {"relative runtime folder: ignored", "relative", [](const std::string&) {}, true},
      {"missing runtime folder", "/nonexistent-runtime", [](const std::string&) {}, true},
      {"already there and private", nullptr,
       [](const std::string& folder) { ::mkdir(folder.c_str(), 0700); }, true},
      {"open to others", nullptr,
       [](const std::string& folder) {
         ::mkdir(folder.c_str(), 0700);
         ::chmod(folder.c_str(), 0777);
       },
       false},
      {"a symbolic link", nullptr,
       [](const std::string& folder) {
         ::mkdir((folder + "-elsewhere").c_str(), 0700);
         ::symlink((folder + "-elsewhere").c_str(), folder.c_str());
       },
       false},
      {"a file", nullptr, [](const std::string& folder) { std::ofstream(folder.c_str()) << "x"; },
       false},
  };
  for (const Row& row : rows) {
    std::error_code ignored;
    std::filesystem::remove_all(own, ignored);
    // Removing a link leaves its target, so the target is cleared by itself.
    std::filesystem::remove_all(own + "-elsewhere", ignored);
    row.prepare(own);
    const std::string folder = InstanceFolder(row.runtimeDir, files.Path());
    if (row.usable) {
      EXPECT_EQ(folder, own) << row.name;
      struct stat info {};
      // lstat looks at the entry itself, so a link could not pass on its target's mode.
      ASSERT_EQ(::lstat(own.c_str(), &info), 0) << row.name;
      EXPECT_EQ(info.st_mode & 0777, 0700u) << row.name;
    } else {
      EXPECT_EQ(folder, "") << row.name;
    }
  }

  // Without a folder nothing is locked, and the receiver runs.
  InstanceLock lock;
  std::string error;
  // Not through Claim, which fails the test on Unlocked.
  EXPECT_EQ(ClaimSettingsFile(settingsA, "", lock, error), InstanceClaim::Unlocked);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace quillon
