// The tools' output files in process: the target is fixed by name when the file is
// made, and the rename that gives it its name never replaces the recording being read,
// whatever became of the names meanwhile.

#include "tools/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quillon {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillon-output-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    Write("in.wav", "the recording");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path dir_;
};

// The recording moved to the output's name while the analysis ran: the rename is refused
// and the recording stays whole under that name; the temporary file is gone.
TEST_F(OutputFileTest, CommitNeverReplacesTheRecording) {
  const int input = open(Path("in.wav").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(input, 0);
  const std::vector<FileIdentity> keep = {IdentityOfDescriptor(input)};
  OutputFile output;
  std::string error;
  ASSERT_TRUE(output.Create(ResolveOutputTarget(Path("out.sym").c_str()), "out.sym", keep, error))
      << error;
  std::ofstream(output.WritePath(), std::ios::binary) << "QSYM";
  ASSERT_EQ(rename(Path("in.wav").c_str(), Path("out.sym").c_str()), 0);
  EXPECT_FALSE(output.Commit(error));
  EXPECT_EQ(error, "cannot create out.sym: it has become the recording being read");
  EXPECT_EQ(Read("out.sym"), "the recording");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"out.sym"});
  close(input);
}

// Where each name lands: a descriptor's name is the file it holds now, a dangling link
// the file it would make, and a new name its folder's real path.
TEST_F(OutputFileTest, TargetsAreResolvedToTheFileTheyLandOn) {
  fs::create_symlink("new.sym", dir_ / "dangling");
  fs::create_symlink("dangling", dir_ / "chain");
  fs::create_symlink(dir_, dir_ / "folder");
  const int input = open(Path("in.wav").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(input, 0);
  const std::string fd = std::to_string(input);
  struct Case {
    std::string name, lands;
  };
  const Case cases[] = {
      {"/dev/fd/" + fd, Path("in.wav")},
      {"/proc/self/fd/" + fd, Path("in.wav")},
      {"/proc/" + std::to_string(getpid()) + "/fd/" + fd, Path("in.wav")},
      {Path("dangling"), Path("new.sym")},
      {Path("chain"), Path("new.sym")},
      {Path("folder/other.sym"), Path("other.sym")},
      {Path("folder/in.wav"), Path("in.wav")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveOutputTarget(c.name.c_str()), c.lands) << c.name;
  }
  // Made through its descriptor's name, the recording's own file is refused.
  OutputFile output;
  std::string error;
  EXPECT_FALSE(output.Create(ResolveOutputTarget(cases[0].name.c_str()), cases[0].name.c_str(),
                             std::vector<FileIdentity>{IdentityOfDescriptor(input)}, error));
  EXPECT_EQ(error, "cannot create " + cases[0].name + ": it is the recording being read");
  EXPECT_EQ(Read("in.wav"), "the recording");
  close(input);
}

// The generator writes through the descriptor Create hands over: the temporary file
// itself, open for writing even when the umask makes the file read-only, and renamed
// whole by Commit; a device gets none and is opened in place by the caller.
TEST_F(OutputFileTest, HandsOverTheTemporaryFileOpenForWriting) {
  const mode_t oldMask = umask(0277);
  OutputFile output;
  std::string error;
  int fd = -2;
  const bool created =
      output.Create(ResolveOutputTarget(Path("out.wav").c_str()), "out.wav", {}, error, &fd);
  umask(oldMask);
  ASSERT_TRUE(created) << error;
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(IdentityOfDescriptor(fd), IdentityOfPath(output.WritePath().c_str()));
  struct stat status {};
  ASSERT_EQ(fstat(fd, &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0400u);
  ASSERT_EQ(write(fd, "RIFF", 4), 4);
  close(fd);
  ASSERT_TRUE(output.Commit(error)) << error;
  EXPECT_EQ(Read("out.wav"), "RIFF");

  OutputFile device;
  fd = -2;
  ASSERT_TRUE(device.Create("/dev/null", "/dev/null", {}, error, &fd)) << error;
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(device.WritePath(), "/dev/null");
}

}  // namespace
}  // namespace quillon
