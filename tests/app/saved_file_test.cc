// saved_file_test.cc - SavedFile: the old file stays whole until the new one is kept, and no
// temporary outlives the object or a signal.
#include "app/saved_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace {

using Temporary = SavedFile::Temporary;

const std::string kOld = "old bytes";

class SavedFileTest : public ::testing::TestWithParam<Temporary> {
 protected:
  void SetUp() override {
    FILE* file = std::fopen(Path().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs(kOld.c_str(), file);
    std::fclose(file);
  }
  std::string Path() const { return dir / "f"; }
  std::string Content() const { return looptest::ReadFile(Path()).value_or("<missing>"); }
  std::vector<std::string> Files() const { return looptest::ListDir(dir.path()); }
  // The names beside f: none for an unnamed temporary, one hidden name for a named one.
  void ExpectTemporaryWhileOpen() const {
    std::vector<std::string> files = Files();
    if (GetParam() == Temporary::Unnamed) {
      EXPECT_EQ(files, std::vector<std::string>{"f"});
      return;
    }
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].rfind(".quorp-", 0), 0u) << files[0];
    EXPECT_EQ(files[1], "f");
  }

  looptest::TempDir dir;
};

TEST_P(SavedFileTest, ReplacesTheOldFileOnlyWhenKept) {
  mode_t mask = ::umask(027);
  SavedFile file;
  ASSERT_TRUE(file.Open(Path().c_str(), GetParam()));
  ASSERT_TRUE(file.Write("new ", 4));
  ASSERT_TRUE(file.Write("bytes", 5));
  EXPECT_EQ(Content(), kOld);
  ExpectTemporaryWhileOpen();
  EXPECT_TRUE(file.Keep());
  ::umask(mask);
  EXPECT_EQ(Content(), "new bytes");
  EXPECT_EQ(Files(), std::vector<std::string>{"f"});
  struct stat s {};
  ASSERT_EQ(::stat(Path().c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0640u);  // what a new file gets under the mask
}

TEST_P(SavedFileTest, DiscardAndDestructionLeaveTheOldFile) {
  {
    SavedFile file;
    ASSERT_TRUE(file.Open(Path().c_str(), GetParam()));
    ASSERT_TRUE(file.Write("x", 1));
    file.Discard();
    EXPECT_EQ(Files(), std::vector<std::string>{"f"});
    ASSERT_TRUE(file.Open(Path().c_str(), GetParam()));
    ASSERT_TRUE(file.Write("y", 1));
  }
  EXPECT_EQ(Files(), std::vector<std::string>{"f"});
  EXPECT_EQ(Content(), kOld);
}

// The name taken by a directory before the end: nothing is kept and no temporary is left.
TEST_P(SavedFileTest, NameThatCannotBeTakenLeavesNoTemporary) {
  ASSERT_EQ(::unlink(Path().c_str()), 0);
  SavedFile file;
  ASSERT_TRUE(file.Open(Path().c_str(), GetParam()));
  ASSERT_TRUE(file.Write("x", 1));
  ASSERT_EQ(::mkdir(Path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "f/inside").c_str(), 0755), 0);  // rename replaces only an empty one
  EXPECT_FALSE(file.Keep());
  EXPECT_EQ(Files(), std::vector<std::string>{"f"});
}

// A signal while the body is written ends the process with that signal and removes the
// temporary first.
TEST_P(SavedFileTest, SignalRemovesTheTemporary) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SavedFile file;
      if (!file.Open(Path().c_str(), GetParam()) || !file.Write("partial", 7)) ::_exit(1);
      ::raise(signal);
      ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(Files(), std::vector<std::string>{"f"});
    EXPECT_EQ(Content(), kOld);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SavedFileTest, ::testing::Values(Temporary::Unnamed, Temporary::Named),
                         [](const ::testing::TestParamInfo<Temporary>& info) {
                           return info.param == Temporary::Unnamed ? "Unnamed" : "Named";
                         });

TEST(SavedFile, NothingToOpenWhereNoFileCanBe) {
  looptest::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "d").c_str(), 0755), 0);
  for (const std::string& name : {dir / "d", dir / "d/", dir / "missing/f"}) {
    SCOPED_TRACE(name);
    SavedFile file;
    EXPECT_FALSE(file.Open(name.c_str()));
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_FALSE(file.Keep());
  }
  EXPECT_EQ(looptest::ListDir(dir.path()), std::vector<std::string>{"d"});
}

// A FIFO is written where it is, to its reader.
TEST(SavedFile, FifoWithAReaderGetsTheBytes) {
  looptest::TempDir dir;
  std::string path = dir / "fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  SavedFile file;
  ASSERT_TRUE(file.Open(path.c_str()));
  EXPECT_EQ(file.DirectFile(), -1);
  ASSERT_TRUE(file.Write("piped", 5));
  EXPECT_TRUE(file.Keep());
  char got[8] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 5);
  EXPECT_STREQ(got, "piped");
  ::close(reader);
}

}  // namespace

// A link to a device is written through where only its owner could have made it (as
// /dev/stdout is); in a directory that others may write, it is replaced like any link.
TEST(SavedFile, LinkToADeviceIsFollowedOnlyInAPrivateDirectory) {
  for (mode_t mode : {0700, 01777}) {
    SCOPED_TRACE(mode);
    looptest::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), mode), 0);
    std::string link = dir / "out";
    ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
    SavedFile file;
    ASSERT_TRUE(file.Open(link.c_str()));
    ASSERT_TRUE(file.Write("gone", 4));
    EXPECT_TRUE(file.Keep());
    struct stat s {};
    ASSERT_EQ(::lstat(link.c_str(), &s), 0);
    if (mode == 0700) {
      EXPECT_TRUE(S_ISLNK(s.st_mode));
    } else {
      EXPECT_TRUE(S_ISREG(s.st_mode));
      EXPECT_EQ(looptest::ReadFile(link).value_or(""), "gone");
    }
  }
}
