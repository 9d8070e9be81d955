// saving_test.cc - the built binary saving into a directory that is not simple: an old file
// that must survive, links, descriptors, FIFOs, limits and signals. Console and files byte
// for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/download_expect.h"
#include "app/settings.h"
#include "support/child_run.h"
#include "support/loopback_server.h"
#include "support/wire_bytes.h"

namespace {

using childtest::HostLine;
using childtest::Ok;
using downloadtest::Printed;
using downloadtest::Request;
using downloadtest::Saving;
using looptest::Answer;
using looptest::End;
using looptest::Reply;
using looptest::ScriptedServer;

constexpr int kNobody = 65534;
const std::string kOld = "the old file, which must survive\n";
const std::string kCannotSave = "Error: Cannot save the file.\r\n";

std::string Body(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  return bytes;
}

std::string Chunked(const std::string& body) { return wiretest::Chunked(body, 16384); }

bool WriteText(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok;
}

// True once the child holds a file open in dir, and has had a moment to write into it.
std::function<bool(int)> HoldsFileIn(const std::string& dir) {
  auto since = std::make_shared<std::chrono::steady_clock::time_point>();
  return [dir, since](int pid) {
    if (*since != std::chrono::steady_clock::time_point{}) {
      return std::chrono::steady_clock::now() - *since > std::chrono::milliseconds(300);
    }
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : looptest::ListDir(fds)) {
      char target[4096];
      ssize_t n = ::readlink((fds + "/" + fd).c_str(), target, sizeof target);
      if (n > 0 && std::string(target, static_cast<std::size_t>(n)).rfind(dir + "/", 0) == 0) {
        *since = std::chrono::steady_clock::now();
      }
    }
    return false;
  };
}

class SavingRun : public childtest::ChildRun {
 protected:
  // The run against server, by program, for f.
  looptest::ChildResult Run(ScriptedServer& server, const looptest::ChildOptions& options = {}) {
    looptest::ChildResult result = looptest::RunChildWith(program, {"-f", "f", server.Url("/f")}, dir.path(), options);
    server.Stop();
    EXPECT_FALSE(result.timedOut);
    return result;
  }
  std::string Console(const ScriptedServer& server, const std::string& header) const {
    return Printed({"127.0.0.1", server.port(), Request("/f", HostLine(server)), header});
  }

  std::string program = QUORP_BINARY;
};

// A signal in the middle of the body: the process ends with it, the old file is as it was,
// what arrived is the part beside it, and the last line says so, here through a pipe.
class InterruptedDownload : public SavingRun, public ::testing::WithParamInterface<int> {};

TEST_P(InterruptedDownload, KeepsWhatArrivedBesideTheOldFile) {
  ASSERT_TRUE(WriteText(dir / "f", kOld));
  ASSERT_TRUE(WriteText(dir / "f.part", "an older part"));
  Reply reply;
  reply.fragments = {{Ok("Content-Length: 10000000\r\n") + Body(1 << 20), 0}};
  reply.end = End::Silent;
  ScriptedServer server({reply});
  ASSERT_TRUE(server.ok());
  looptest::ChildOptions options;
  options.readyForSignal = HoldsFileIn(dir.path());
  options.sendSignal = GetParam();
  looptest::ChildResult result = Run(server, options);
  EXPECT_EQ(result.signal, GetParam());
  EXPECT_EQ(Files(), (std::vector<std::string>{"f", "f.part"}));
  EXPECT_EQ(Saved("f"), kOld);
  std::string part = Saved("f.part");
  EXPECT_FALSE(part.empty());
  EXPECT_TRUE(part == Body(1 << 20).substr(0, part.size())) << part.size() << " bytes, not a prefix of the body";
  EXPECT_EQ(result.out, Console(server, Ok("Content-Length: 10000000\r\n")) + "Interrupted: kept " +
                            std::to_string(part.size()) + " bytes as f.part.\r\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedDownload, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// A write that fails ends the download at once: the saving line, the cannot-save line, exit
// status 0, the old file kept and no temporary left.
struct FailedWriteCase {
  const char* name;
  bool chunked;
};
void PrintTo(const FailedWriteCase& c, std::ostream* os) { *os << c.name; }

class FailedWrite : public SavingRun, public ::testing::WithParamInterface<FailedWriteCase> {};

TEST_P(FailedWrite, UnderAFileSizeLimitKeepsTheOldFile) {
  ASSERT_TRUE(WriteText(dir / "f", kOld));
  std::string body = Body(5 << 20);
  std::string header = GetParam().chunked ? Ok("Transfer-Encoding: chunked\r\n") : Ok("Content-Length: 5242880\r\n");
  ScriptedServer server({Answer(header + (GetParam().chunked ? Chunked(body) : body))});
  ASSERT_TRUE(server.ok());
  looptest::ChildOptions options;
  options.limits = {{RLIMIT_FSIZE, 1 << 20}};
  looptest::ChildResult result = Run(server, options);
  EXPECT_EQ(result.exitStatus, 0) << "ended by signal " << result.signal;
  EXPECT_EQ(result.out, Console(server, header) + Saving("f") + kCannotSave + "Error: f: File too large.\r\n");
  EXPECT_EQ(Files(), std::vector<std::string>{"f"});
  EXPECT_EQ(Saved("f"), kOld);
}

// A disk that fills up: a tmpfs of 64 KiB mounted over the directory, in a mount namespace
// of the child's own, takes the first part of the body and then no more.
TEST_P(FailedWrite, OnAFullDiskSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
  // The command is the case's own: a prefix for the binary would run in front of unshare.
  if (std::getenv("QUORP_CHILD_PREFIX") != nullptr) GTEST_SKIP() << "the binary runs under a checker";
  if (looptest::RunChild("/usr/bin/unshare", {"--mount", "true"}, dir.path()).exitStatus != 0) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  std::string body = Body(1 << 20);
  std::string header = GetParam().chunked ? Ok("Transfer-Encoding: chunked\r\n") : Ok("Content-Length: 1048576\r\n");
  ScriptedServer server({Answer(header + (GetParam().chunked ? Chunked(body) : body))});
  ASSERT_TRUE(server.ok());
  const std::string mount = R"(mount -t tmpfs -o size=64k tmpfs "$0" && cd "$0" && exec "$@")";
  looptest::ChildResult result = looptest::RunChild(
      "/usr/bin/unshare", {"--mount", "/bin/sh", "-c", mount, dir.path(), program, "--exit-status:on", "-f", "f",
                           server.Url("/f")},
      dir.path());
  server.Stop();
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, kExitSave);
  EXPECT_EQ(result.out, Console(server, header) + Saving("f") + kCannotSave + "Error: f: No space left on device.\r\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedWrite,
                         ::testing::Values(FailedWriteCase{"Plain", false}, FailedWriteCase{"Chunked", true}),
                         [](const ::testing::TestParamInfo<FailedWriteCase>& info) { return std::string(info.param.name); });

// A link of the file's name is followed where only this user and root could have made it,
// and replaced where someone else could have planted it; what it then pointed to stays.
struct LinkCase {
  const char* name;
  mode_t mode;         // of the directory that holds the link
  bool otherOwner;     // that directory belongs to nobody (as root only)
  const char* target;  // of the link, in the same directory
  bool followed;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkOfTheName : public SavingRun, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkOfTheName, IsFollowedOnlyWhereNobodyElseCouldPlantIt) {
  const LinkCase& c = GetParam();
  if (c.otherOwner && ::geteuid() != 0) GTEST_SKIP() << "needs root to give the directory to nobody";
  ASSERT_TRUE(WriteText(dir / "victim", kOld));
  ASSERT_EQ(::chmod((dir / "victim").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(c.target, (dir / "f").c_str()), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), c.mode), 0);
  if (c.otherOwner) {
    ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
  }
  ScriptedServer server({Answer(Ok() + "new body")});
  ASSERT_TRUE(server.ok());
  looptest::ChildResult result = Run(server);
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(result.out, Console(server, Ok()) + Saving("f"));
  struct stat s {};
  ASSERT_EQ(::lstat((dir / "f").c_str(), &s), 0);
  std::string target = std::string(c.target).rfind("/proc/", 0) == 0 ? "victim" : c.target;
  if (c.followed) {
    EXPECT_TRUE(S_ISLNK(s.st_mode));
    EXPECT_EQ(Saved(target), "new body");
    struct stat t {};
    ASSERT_EQ(::stat((dir / target).c_str(), &t), 0);
    EXPECT_EQ(t.st_mode & 07777, target == "victim" ? 0600u : 0644u);
  } else {
    EXPECT_TRUE(S_ISREG(s.st_mode));
    EXPECT_EQ(Saved("f"), "new body");
    EXPECT_EQ(Saved("victim"), kOld);
  }
  std::vector<std::string> files{"f", "victim"};
  if (c.followed && target == "missing") files = {"f", "missing", "victim"};
  EXPECT_EQ(Files(), files);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkOfTheName,
    ::testing::Values(LinkCase{"PrivateDirectory", 0700, false, "victim", true},
                      LinkCase{"PrivateDirectoryDanglingLink", 0700, false, "missing", true},
                      LinkCase{"ThroughProc", 0700, false, "/proc/self/cwd/victim", true},
                      LinkCase{"ReadableByAll", 0755, false, "victim", true},
                      LinkCase{"SharedLikeTmp", 01777, false, "victim", false},
                      LinkCase{"GroupWritable", 0770, false, "victim", false},
                      LinkCase{"OwnedByAnotherUser", 0755, true, "victim", false}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// A replaced file keeps its permission bits, and as root its owner and group.
TEST_F(SavingRun, ReplacedFileKeepsItsModeAndOwner) {
  ASSERT_TRUE(WriteText(dir / "f", kOld));
  ASSERT_EQ(::chmod((dir / "f").c_str(), 0600), 0);
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "f").c_str(), kNobody, kNobody), 0);
  }
  ScriptedServer server({Answer(Ok() + "new body")});
  ASSERT_TRUE(server.ok());
  looptest::ChildResult result = Run(server);
  EXPECT_EQ(result.out, Console(server, Ok()) + Saving("f"));
  EXPECT_EQ(Saved("f"), "new body");
  struct stat s {};
  ASSERT_EQ(::stat((dir / "f").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(s.st_uid, static_cast<uid_t>(kNobody));
    EXPECT_EQ(s.st_gid, static_cast<gid_t>(kNobody));
  }
}

// A FIFO that nobody reads cannot take the body, and must not hold the run.
TEST_F(SavingRun, FifoWithoutReaderIsNotWaitedFor) {
  ASSERT_EQ(::mkfifo((dir / "f").c_str(), 0644), 0);
  ScriptedServer server({Answer(Ok() + "body")});
  ASSERT_TRUE(server.ok());
  looptest::ChildOptions options;
  options.timeoutMs = 10000;
  looptest::ChildResult result = Run(server, options);
  EXPECT_EQ(result.exitStatus, 0) << "ended by signal " << result.signal;
  EXPECT_EQ(result.out, Console(server, Ok()) + Saving("f") + kCannotSave + "Error: f: No such device or address.\r\n");
  struct stat s {};
  ASSERT_EQ(::lstat((dir / "f").c_str(), &s), 0);
  EXPECT_TRUE(S_ISFIFO(s.st_mode));
}

// A directory that takes no new file: an existing writable file there is written in place;
// without one, nothing can be saved.
struct ReadOnlyCase {
  const char* name;
  bool existing;
  std::string tail;   // after the saving line
  std::string saved;  // f afterwards, "<missing>" when none
};
void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

class ReadOnlyDirectory : public SavingRun, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlyDirectory, WritesAnExistingFileInPlace) {
  const ReadOnlyCase& c = GetParam();
  if (c.existing) {
    ASSERT_TRUE(WriteText(dir / "f", kOld));
    ASSERT_EQ(::chmod((dir / "f").c_str(), 0666), 0);
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  ScriptedServer server({Answer(Ok() + "in place")});
  ASSERT_TRUE(server.ok());
  looptest::ChildOptions options;
  looptest::TempDir copy;
  if (::geteuid() == 0) {
    options.uid = kNobody;  // root may create files anywhere
    // The checkout may lie where only its owner may enter (root's home on Debian): nobody
    // runs a copy from a directory that anyone may enter.
    program = looptest::CopyForAnyone(QUORP_BINARY, copy);
    ASSERT_FALSE(program.empty());
  }
  looptest::ChildResult result = Run(server, options);
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(result.exitStatus, 0) << "ended by signal " << result.signal;
  EXPECT_EQ(result.out, Console(server, Ok()) + Saving("f") + c.tail);
  EXPECT_EQ(Saved("f"), c.saved);
  EXPECT_EQ(Files(), c.existing ? std::vector<std::string>{"f"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadOnlyDirectory,
                         ::testing::Values(ReadOnlyCase{"ExistingFile", true, "", "in place"},
                                           ReadOnlyCase{"NoFile", false,
                                                        kCannotSave + "Error: f: Permission denied.\r\n", "<missing>"}),
                         [](const ::testing::TestParamInfo<ReadOnlyCase>& info) { return std::string(info.param.name); });

// A body larger than the whole address space the process may have is saved whole. Sanitizers
// and checkers need far more address space than the limit, so only a plain build runs it.
TEST_F(SavingRun, BodyLargerThanTheAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the binary is built with AddressSanitizer";
#endif
  if (std::getenv("QUORP_CHILD_PREFIX") != nullptr) GTEST_SKIP() << "the binary runs under a checker";
  constexpr std::size_t kLimit = 64u << 20;
  std::string body = Body(kLimit + (32u << 20));
  std::string header = Ok("Content-Length: " + std::to_string(body.size()) + "\r\n");
  ScriptedServer server({Answer(header + body)});
  ASSERT_TRUE(server.ok());
  looptest::ChildOptions options;
  options.limits = {{RLIMIT_AS, kLimit}};
  looptest::ChildResult result = Run(server, options);
  EXPECT_EQ(result.exitStatus, 0) << "ended by signal " << result.signal;
  EXPECT_EQ(result.out, Console(server, header) + Saving("f"));
  EXPECT_TRUE(looptest::ReadFile(dir / "f") == body);
}

// --continue:on with a part of kHeld bytes of Body(kResumed): the resumed request and its 206.
constexpr std::size_t kHeld = 100000;
constexpr std::size_t kResumed = 5u << 20;

std::string ResumedRequest(const ScriptedServer& server, std::size_t from) {
  std::string request = Request("/f", "127.0.0.1:" + std::to_string(server.port()));
  return request.substr(0, request.size() - 2) + "Range: bytes=" + std::to_string(from) + "-\r\n\r\n";
}

std::string RestHeader(std::size_t from) {
  return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
         std::to_string(kResumed - 1) + "/" + std::to_string(kResumed) + "\r\nContent-Length: " +
         std::to_string(kResumed - from) + "\r\n\r\n";
}

// SIGKILL at a moment of a resumed run: what arrived is in the part, under its own name, and
// the next run takes it up from there; nothing hidden is left at any point.
struct KillCase {
  const char* name;
  int answerAfterMs;  // before the server answers
  int killAfterMs;    // after the run holds the part open
};
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledResume : public SavingRun, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledResume, LeavesTheBytesInThePartForTheNextRun) {
  const KillCase& c = GetParam();
  const std::string body = Body(kResumed);
  ASSERT_TRUE(WriteText(dir / "f.part", body.substr(0, kHeld)));
  Reply reply;
  reply.fragments = {{"", c.answerAfterMs}, {RestHeader(kHeld) + body.substr(kHeld, 1 << 20), 0}};
  reply.end = End::Silent;
  ScriptedServer server({reply});
  ASSERT_TRUE(server.ok());
  looptest::ChildOptions options;
  auto since = std::make_shared<std::chrono::steady_clock::time_point>();
  std::function<bool(int)> holds = HoldsFileIn(dir.path());
  options.readyForSignal = [holds, since, c](int pid) {
    if (*since == std::chrono::steady_clock::time_point{}) {
      if (holds(pid)) *since = std::chrono::steady_clock::now();
      return false;
    }
    return std::chrono::steady_clock::now() - *since >= std::chrono::milliseconds(c.killAfterMs);
  };
  options.sendSignal = SIGKILL;
  looptest::ChildResult killed =
      looptest::RunChildWith(program, {"--continue:on", "-f", "f", server.Url("/f")}, dir.path(), options);
  server.Stop();
  ASSERT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(Files(), std::vector<std::string>{"f.part"});
  std::string part = Saved("f.part");
  ASSERT_GE(part.size(), kHeld);
  ASSERT_TRUE(part == body.substr(0, part.size())) << part.size() << " bytes, not a prefix of the body";

  ScriptedServer again({Answer(RestHeader(part.size()) + body.substr(part.size()))});
  ASSERT_TRUE(again.ok());
  looptest::ChildResult next =
      looptest::RunChildWith(program, {"--continue:on", "-f", "f", again.Url("/f")}, dir.path(), {});
  again.Stop();
  EXPECT_EQ(next.exitStatus, 0);
  EXPECT_EQ(again.Received(), std::vector<std::string>{ResumedRequest(again, part.size())});
  EXPECT_EQ(Files(), std::vector<std::string>{"f"});
  EXPECT_TRUE(Saved("f") == body);
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledResume,
                         ::testing::Values(KillCase{"BeforeTheAnswer", 3000, 200}, KillCase{"InTheBody", 0, 300},
                                           KillCase{"WhenTheServerFallsSilent", 0, 1500}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// A file size limit during a resume: a write that fails, never the signal, with its reason as
// for a whole body; the part keeps what the limit let in, and nothing hidden is left.
TEST_F(SavingRun, FileSizeLimitDuringAResume) {
  const std::string body = Body(kResumed);
  ASSERT_TRUE(WriteText(dir / "f.part", body.substr(0, kHeld)));
  ScriptedServer server({Answer(RestHeader(kHeld) + body.substr(kHeld))});
  ASSERT_TRUE(server.ok());
  looptest::ChildOptions options;
  options.limits = {{RLIMIT_FSIZE, 1 << 20}};
  looptest::ChildResult result =
      looptest::RunChildWith(program, {"--continue:on", "--exit-status:on", "-f", "f", server.Url("/f")}, dir.path(), options);
  server.Stop();
  EXPECT_EQ(result.exitStatus, 7) << "ended by signal " << result.signal;
  EXPECT_EQ(result.out, Printed({"127.0.0.1", server.port(), ResumedRequest(server, kHeld), RestHeader(kHeld)}) +
                            Saving("f") + kCannotSave + "Error: f: File too large.\r\n");
  EXPECT_EQ(Files(), std::vector<std::string>{"f.part"});
  std::string part = Saved("f.part");
  EXPECT_EQ(part.size(), 1u << 20);
  EXPECT_TRUE(part == body.substr(0, part.size()));
}

// A part that someone else could have planted is not read (as root: one of nobody's in a
// directory that others may write); the whole body comes and replaces it.
struct PlantedCase {
  const char* name;
  mode_t mode;  // of the directory
  uid_t owner;  // of the part
  bool taken;
};
void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

class PlantedPart : public SavingRun, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedPart, IsResumedOnlyWhereNobodyElseCouldPlantIt) {
  const PlantedCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the part to nobody";
  ASSERT_TRUE(WriteText(dir / "f.part", "PLANTED"));
  ASSERT_EQ(::chown((dir / "f.part").c_str(), c.owner, c.owner), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), c.mode), 0);
  const std::string whole = "PLANTED and the rest";
  std::string reply = c.taken ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 7-19/20\r\nContent-Length: 13\r\n\r\n"
                              : Ok("Content-Length: 20\r\n");
  ScriptedServer server({Answer(reply + (c.taken ? whole.substr(7) : whole))});
  ASSERT_TRUE(server.ok());
  looptest::ChildResult result =
      looptest::RunChildWith(program, {"--continue:on", "-f", "f", server.Url("/f")}, dir.path(), {});
  server.Stop();
  ::chmod(dir.path().c_str(), 0700);
  std::string request = c.taken ? ResumedRequest(server, 7) : Request("/f", "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(server.Received(), std::vector<std::string>{request});
  EXPECT_EQ(result.out, Printed({"127.0.0.1", server.port(), request, reply}) + Saving("f"));
  EXPECT_EQ(Files(), std::vector<std::string>{"f"});
  EXPECT_EQ(Saved("f"), whole);
  struct stat s {};
  ASSERT_EQ(::stat((dir / "f").c_str(), &s), 0);
  // Not the planter's file, which a new body never is.
  if (!c.taken) {
    EXPECT_EQ(s.st_uid, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedPart,
    ::testing::Values(PlantedCase{"NobodysInASharedDirectory", 01777, kNobody, false},
                      PlantedCase{"NobodysInAGroupWritableDirectory", 0770, kNobody, false},
                      PlantedCase{"RootsInASharedDirectory", 01777, 0, true},
                      PlantedCase{"NobodysInAPrivateDirectory", 0700, kNobody, true}),
    [](const ::testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

// A part with a second name elsewhere is not taken: the rest appended to it would change the
// other file. The whole body comes, and the other file stays as it was.
TEST_F(SavingRun, PartWithASecondNameIsNotTaken) {
  looptest::TempDir outside;
  const std::string other = outside / "other";
  ASSERT_TRUE(WriteText(other, "OUTSIDE"));
  ASSERT_EQ(::link(other.c_str(), (dir / "f.part").c_str()), 0);
  const std::string whole = "the whole resource";
  std::string reply = Ok("Content-Length: " + std::to_string(whole.size()) + "\r\n");
  ScriptedServer server({Answer(reply + whole)});
  ASSERT_TRUE(server.ok());
  looptest::ChildResult result =
      looptest::RunChildWith(program, {"--continue:on", "-f", "f", server.Url("/f")}, dir.path(), {});
  server.Stop();
  std::string request = Request("/f", "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(server.Received(), std::vector<std::string>{request});
  EXPECT_EQ(result.out, Printed({"127.0.0.1", server.port(), request, reply}) + Saving("f"));
  EXPECT_EQ(Saved("f"), whole);
  EXPECT_EQ(looptest::ReadFile(other), "OUTSIDE");
  // The second name may go (POSIX) or stay (Windows removes only a plain part), never changed.
  std::vector<std::string> files = Files();
  if (files.size() == 2) {
    EXPECT_EQ(files, (std::vector<std::string>{"f", "f.part"}));
    EXPECT_EQ(Saved("f.part"), "OUTSIDE");
  } else {
    EXPECT_EQ(files, std::vector<std::string>{"f"});
  }
}

}  // namespace
