// saved_file_test.cc - SavedFile: the old file stays whole until the new one is kept, a part
// goes beside it, and no temporary outlives the object or a signal.
#include "app/saved_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace {

using Temporary = SavedFile::Temporary;

const std::string kOld = "old bytes";

// Runs steps with a SavedFile in a child whose standard output goes to the file out, then
// raises signal there while the file is open; how the child ended (-1: no child).
template <typename Steps>
int SignalledChild(const std::string& out, int signal, Steps steps) {
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(3);
    SavedFile file;
    if (!steps(file)) ::_exit(1);
    ::raise(signal);
    ::_exit(2);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child ? status : -1;
}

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
  ASSERT_EQ(::chmod(Path().c_str(), 0600), 0);
  SavedFile file;
  ASSERT_TRUE(file.Open(Path().c_str(), GetParam()));
  ASSERT_TRUE(file.Write("new ", 4));
  ASSERT_TRUE(file.Write("bytes", 5));
  EXPECT_EQ(Content(), kOld);
  ExpectTemporaryWhileOpen();
  EXPECT_TRUE(file.Keep());
  EXPECT_EQ(Content(), "new bytes");
  EXPECT_EQ(Files(), std::vector<std::string>{"f"});
  struct stat s {};
  ASSERT_EQ(::stat(Path().c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 07777, 0600u);  // the replaced file's bits
}

TEST_P(SavedFileTest, NewFileGetsWhatTheMaskLeaves) {
  ASSERT_EQ(::unlink(Path().c_str()), 0);
  mode_t mask = ::umask(027);
  SavedFile file;
  bool opened = file.Open(Path().c_str(), GetParam());
  ::umask(mask);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(file.Write("new", 3));
  EXPECT_TRUE(file.Keep());
  struct stat s {};
  ASSERT_EQ(::stat(Path().c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 07777, 0640u);
}

// A body that is not whole goes beside the old file, replacing an older part; a whole one
// takes the name and removes the part.
TEST_P(SavedFileTest, PartGoesBesideTheFile) {
  ASSERT_TRUE(looptest::WriteFile(dir / "f.part", "older part"));
  {
    SavedFile file;
    ASSERT_TRUE(file.Open(Path().c_str(), GetParam()));
    ASSERT_TRUE(file.keepsPart());
    ASSERT_TRUE(file.Write("half", 4));
    EXPECT_TRUE(file.KeepPart());
  }
  EXPECT_EQ(Content(), kOld);
  EXPECT_EQ(looptest::ReadFile(dir / "f.part").value_or("<missing>"), "half");
  EXPECT_EQ(Files(), (std::vector<std::string>{"f", "f.part"}));
  SavedFile file;
  ASSERT_TRUE(file.Open(Path().c_str(), GetParam()));
  ASSERT_TRUE(file.Write("whole", 5));
  EXPECT_TRUE(file.Keep());
  EXPECT_EQ(Content(), "whole");
  EXPECT_EQ(Files(), std::vector<std::string>{"f"});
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

// A signal while the body is written ends the process with that signal and leaves what was
// written as the part, beside the old file, with a line on standard output that says so.
TEST_P(SavedFileTest, SignalKeepsWhatWasWrittenAsThePart) {
  looptest::TempDir outDir;
  const std::string out = outDir / "stdout";
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    ::unlink((dir / "f.part").c_str());
    int status = SignalledChild(out, signal, [&](SavedFile& file) {
      return file.Open(Path().c_str(), GetParam()) && file.Write("partial", 7);
    });
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(Files(), (std::vector<std::string>{"f", "f.part"}));
    EXPECT_EQ(Content(), kOld);
    EXPECT_EQ(looptest::ReadFile(dir / "f.part").value_or("<missing>"), "partial");
    EXPECT_EQ(looptest::ReadFile(out).value_or("<missing>"), "Interrupted: kept 7 bytes as " + Path() + ".part.\r\n");
  }
}

// The console may go to another stream (standard error while a report takes standard
// output): the line goes there, and standard output gets nothing.
TEST_P(SavedFileTest, SignalTellsOnTheConsolesStream) {
  looptest::TempDir outDir;
  const std::string out = outDir / "stdout";
  const std::string console = outDir / "console";
  int status = SignalledChild(out, SIGTERM, [&](SavedFile& file) {
    std::FILE* stream = std::fopen(console.c_str(), "wb");
    if (stream == nullptr) return false;
    SavedFile::TellInterruptsOn(stream);
    return file.Open(Path().c_str(), GetParam()) && file.Write("partial", 7);
  });
  ASSERT_TRUE(status != -1 && WIFSIGNALED(status)) << status;
  EXPECT_EQ(looptest::ReadFile(console).value_or("<missing>"), "Interrupted: kept 7 bytes as " + Path() + ".part.\r\n");
  EXPECT_EQ(looptest::ReadFile(out).value_or("<missing>"), "");
}

// A signal tells the part that it leaves, whichever body was being written: a taken part
// appended where it stands, a new body beside a part that it replaces only when longer, an
// error page that must not touch a part.
TEST_P(SavedFileTest, SignalTellsThePartThatStays) {
  struct Case {
    const char* label;
    const char* oldPart;               // nullptr: none
    bool take;                         // append to the part, else a new body beside it
    std::optional<std::uint64_t> floor;  // of a new body
    const char* written;
    const char* part;                  // afterwards, nullptr: none
    bool told = true;                  // the line names it; false: the file was done with first
  };
  const Case cases[] = {
      {"a taken part", "older part", true, std::nullopt, "+more", "older part+more"},
      {"a new body shorter than the part", "a longer part", false, 13, "short", "a longer part"},
      {"a new body longer than the part", "abc", false, 3, "longer body", "longer body"},
      {"an error page beside no part", nullptr, false, ~std::uint64_t{0}, "404 page", nullptr},
      {"a taken part given back", "older part", true, std::nullopt, "", "older part", false},
  };
  looptest::TempDir outDir;
  const std::string out = outDir / "stdout";
  const std::string part = Path() + ".part";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ::unlink(part.c_str());
    if (c.oldPart != nullptr) {
      ASSERT_TRUE(looptest::WriteFile(part, c.oldPart));
    }
    int status = SignalledChild(out, SIGTERM, [&](SavedFile& file) {
      file.SetPartFloor(c.floor);
      bool opened = c.take ? file.TakePart(Path().c_str()) : file.Open(Path().c_str(), GetParam());
      if (!opened || !file.Write(c.written, std::strlen(c.written))) return false;
      if (!c.told) file.Discard();
      return true;
    });
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status)) << status;
    std::optional<std::string> left = looptest::ReadFile(part);
    if (c.part == nullptr || !c.told) {
      EXPECT_EQ(left.value_or("<none>"), c.part != nullptr ? c.part : "<none>");
      EXPECT_EQ(looptest::ReadFile(out).value_or("<missing>"), "");
    } else {
      EXPECT_EQ(left.value_or("<missing>"), c.part);
      EXPECT_EQ(looptest::ReadFile(out).value_or("<missing>"),
                "Interrupted: kept " + std::to_string(std::strlen(c.part)) + " bytes as " + part + ".\r\n");
    }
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

// A part taken over is the run's alone until it is kept, emptied for a new start, or given
// back as it was.
// A taken part is appended to where it stands: what was written is there whatever ends the
// process, and while it is held no other run takes it.
TEST(SavedFile, TakenPartIsAppendedToWhereItStands) {
  looptest::TempDir dir;
  std::string name = dir / "f";
  ASSERT_TRUE(looptest::WriteFile(name, "old"));
  ASSERT_TRUE(looptest::WriteFile(name + ".part", "first "));
  {
    SavedFile file;
    ASSERT_TRUE(file.TakePart(name.c_str()));
    EXPECT_EQ(file.partSize(), 6u);
    SavedFile other;
    EXPECT_FALSE(other.TakePart(name.c_str()));  // held by this run
    ASSERT_TRUE(file.Write("more ", 5));
    EXPECT_EQ(looptest::ReadFile(name + ".part").value_or("<missing>"), "first more ");
  }
  // Given up, it keeps what it holds, and can be taken again.
  EXPECT_EQ(looptest::ReadFile(name + ".part").value_or("<missing>"), "first more ");
  {
    SavedFile file;
    ASSERT_TRUE(file.TakePart(name.c_str()));
    EXPECT_EQ(file.partSize(), 11u);
    ASSERT_TRUE(file.Write("second", 6));
    EXPECT_TRUE(file.KeepPart());  // still not whole: it stays the part
  }
  EXPECT_EQ(looptest::ReadFile(name + ".part").value_or("<missing>"), "first more second");
  {
    SavedFile file;
    ASSERT_TRUE(file.TakePart(name.c_str()));
    EXPECT_TRUE(file.Keep());
  }
  EXPECT_EQ(looptest::ReadFile(name).value_or("<missing>"), "first more second");
  EXPECT_EQ(looptest::ListDir(dir.path()), std::vector<std::string>{"f"});
}

// A body that is no successor of the part (an error page) takes the name and leaves the part.
TEST(SavedFile, SparedPartStaysBesideTheFile) {
  looptest::TempDir dir;
  std::string name = dir / "f";
  ASSERT_TRUE(looptest::WriteFile(name + ".part", "kept"));
  SavedFile file;
  ASSERT_TRUE(file.Open(name.c_str()));
  ASSERT_TRUE(file.Write("error page", 10));
  file.SparePart();
  ASSERT_TRUE(file.Keep());
  EXPECT_EQ(looptest::ReadFile(name).value_or("<missing>"), "error page");
  EXPECT_EQ(looptest::ReadFile(name + ".part").value_or("<missing>"), "kept");
  // The next body is the resource's again.
  ASSERT_TRUE(file.Open(name.c_str()));
  ASSERT_TRUE(file.Keep());
  EXPECT_EQ(looptest::ListDir(dir.path()), std::vector<std::string>{"f"});
}

TEST(SavedFile, NoPartToTakeWhereNoneIsOurs) {
  looptest::TempDir dir;
  std::string name = dir / "f";
  SavedFile file;
  EXPECT_FALSE(file.TakePart(name.c_str()));  // none at all
  ASSERT_TRUE(looptest::WriteFile(dir / "elsewhere", "not a part"));
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (name + ".part").c_str()), 0);
  EXPECT_FALSE(file.TakePart(name.c_str()));  // a link is no part
  EXPECT_FALSE(file.TakePart("/dev/null"));
  EXPECT_EQ(looptest::ListDir(dir.path()), (std::vector<std::string>{"elsewhere", "f.part"}));
}

// The validator goes with the part where the file system keeps extended attributes, and not
// with the whole file.
TEST(SavedFile, ValidatorStaysWithThePart) {
  looptest::TempDir dir;
  std::string name = dir / "f";
  {
    SavedFile file;
    ASSERT_TRUE(file.Open(name.c_str()));
    ASSERT_TRUE(file.Write("abc", 3));
    if (!file.SetValidator("\"v1\"")) GTEST_SKIP() << "no extended attributes on " << dir.path();
    ASSERT_TRUE(file.KeepPart());
  }
  SavedFile file;
  ASSERT_TRUE(file.TakePart(name.c_str()));
  EXPECT_EQ(file.validator(), "\"v1\"");
  ASSERT_TRUE(file.Keep());
  char value[16];
  EXPECT_LT(::getxattr(name.c_str(), "user.quorp.validator", value, sizeof value), 0);
}
