// interrupts_posix_test.cc - the interrupt registry in a child process: what runs on SIGINT,
// SIGTERM and SIGHUP, how the child ends, and what is put back.
#include "app/interrupts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

int g_pipe = -1;  // the child's end: each action writes its letter
void WriteA() { (void)!::write(g_pipe, "a", 1); }
void WriteB() { (void)!::write(g_pipe, "b", 1); }
void WriteC() { (void)!::write(g_pipe, "c", 1); }

struct Ending {
  std::string written;  // by the actions, sorted
  std::string order;    // the same, as they came
  int status = 0;
};

// Runs body in a child that then raises signal; what the actions wrote and how it ended.
template <typename Body>
Ending RunChild(int signal, Body body) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    g_pipe = ends[1];
    body();
    ::raise(signal);
    ::_exit(100);
  }
  ::close(ends[1]);
  Ending ending;
  char buffer[16];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) ending.written.append(buffer, static_cast<std::size_t>(n));
  ::close(ends[0]);
  EXPECT_EQ(::waitpid(child, &ending.status, 0), child);
  ending.order = ending.written;
  std::sort(ending.written.begin(), ending.written.end());
  return ending;
}

bool EndedBy(const Ending& ending, int signal) { return WIFSIGNALED(ending.status) && WTERMSIG(ending.status) == signal; }

// The registrations of pieces that come and go in any order: a removal out of turn leaves the
// others working, and the process still ends by its signal.
TEST(Interrupts, EveryRegisteredActionRunsAndTheSignalEndsTheProcess) {
  struct Case {
    const char* label;
    void (*setUp)();
    const char* written;
  };
  const Case cases[] = {
      {"one", [] { AddInterruptAction(WriteA); }, "a"},
      {"three", [] { AddInterruptAction(WriteA); AddInterruptAction(WriteB); AddInterruptAction(WriteC); }, "abc"},
      {"the first removed first",
       [] {
         AddInterruptAction(WriteA);
         AddInterruptAction(WriteB);
         RemoveInterruptAction(WriteA);
       },
       "b"},
      {"the last removed first",
       [] {
         AddInterruptAction(WriteA);
         AddInterruptAction(WriteB);
         RemoveInterruptAction(WriteB);
       },
       "a"},
      {"added twice, once removed",
       [] {
         AddInterruptAction(WriteA);
         AddInterruptAction(WriteA);
         AddInterruptAction(WriteB);
         RemoveInterruptAction(WriteA);
       },
       "b"},
      {"removed, then added again",
       [] {
         AddInterruptAction(WriteA);
         RemoveInterruptAction(WriteA);
         AddInterruptAction(WriteB);
       },
       "b"},
  };
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + ", signal " + std::to_string(signal));
      Ending ending = RunChild(signal, c.setUp);
      EXPECT_TRUE(EndedBy(ending, signal)) << ending.status;
      EXPECT_EQ(ending.written, c.written);
    }
  }
}

// What was set up last is undone first, also where a freed slot is taken again; a second
// registration keeps the first one's turn.
TEST(Interrupts, TheLastRegisteredRunsFirst) {
  struct Case {
    const char* label;
    void (*setUp)();
    const char* order;
  };
  const Case cases[] = {
      {"in turn", [] { AddInterruptAction(WriteA); AddInterruptAction(WriteB); AddInterruptAction(WriteC); }, "cba"},
      {"a freed slot taken again",
       [] {
         AddInterruptAction(WriteA);
         AddInterruptAction(WriteB);
         AddInterruptAction(WriteC);
         RemoveInterruptAction(WriteA);
         AddInterruptAction(WriteA);
       },
       "acb"},
      {"registered twice", [] { AddInterruptAction(WriteA); AddInterruptAction(WriteB); AddInterruptAction(WriteA); },
       "ba"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Ending ending = RunChild(SIGINT, c.setUp);
    EXPECT_TRUE(EndedBy(ending, SIGINT)) << ending.status;
    EXPECT_EQ(ending.order, c.order);
  }
}

volatile sig_atomic_t g_ownHandlerRan = 0;
void OwnHandler(int) {
  g_ownHandlerRan = 1;
  (void)!::write(g_pipe, "h", 1);
}

// Once the last action is gone the signals are what they were: ignored, or another handler.
TEST(Interrupts, TheLastRemovalPutsBackWhatWasThere) {
  Ending ignored = RunChild(SIGTERM, [] {
    ::signal(SIGTERM, SIG_IGN);
    AddInterruptAction(WriteA);
    ::raise(SIGTERM);  // ignored: no action runs
    RemoveInterruptAction(WriteA);
    ::_exit(7);
  });
  EXPECT_TRUE(WIFEXITED(ignored.status) && WEXITSTATUS(ignored.status) == 7) << ignored.status;
  EXPECT_EQ(ignored.written, "");

  Ending own = RunChild(SIGHUP, [] {
    ::signal(SIGHUP, OwnHandler);
    AddInterruptAction(WriteA);
    AddInterruptAction(WriteB);
    RemoveInterruptAction(WriteB);
    struct sigaction now {};
    if (::sigaction(SIGHUP, nullptr, &now) != 0 || now.sa_handler == OwnHandler) ::_exit(10);  // one is left
    RemoveInterruptAction(WriteA);
    if (::sigaction(SIGHUP, nullptr, &now) != 0 || now.sa_handler != OwnHandler) ::_exit(11);
    ::raise(SIGHUP);
    ::_exit(g_ownHandlerRan ? 8 : 9);
  });
  EXPECT_TRUE(WIFEXITED(own.status) && WEXITSTATUS(own.status) == 8) << own.status;
  EXPECT_EQ(own.written, "h");

  Ending fallback = RunChild(SIGINT, [] {
    AddInterruptAction(WriteA);
    RemoveInterruptAction(WriteA);
  });
  EXPECT_TRUE(EndedBy(fallback, SIGINT)) << fallback.status;
  EXPECT_EQ(fallback.written, "");
}

// A handler of the program's own that was there first runs after the actions.
TEST(Interrupts, AHandlerThatWasThereFirstTakesTheSignalAfterTheActions) {
  Ending ending = RunChild(SIGTERM, [] {
    ::signal(SIGTERM, OwnHandler);
    AddInterruptAction(WriteA);
    ::raise(SIGTERM);
    ::_exit(g_ownHandlerRan ? 8 : 9);
  });
  EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 8) << ending.status;
  EXPECT_EQ(ending.written, "ah");
}

void Nothing0() {}
void Nothing1() {}
void Nothing2() {}
void Nothing3() {}
void Nothing4() {}
void Nothing5() {}
void Nothing6() {}

TEST(Interrupts, AFullRegistryRefusesAnother) {
  Ending ending = RunChild(SIGINT, [] {
    static_assert(kMaxInterruptActions == 8);
    for (InterruptAction action : {Nothing0, Nothing1, Nothing2, Nothing3, Nothing4, Nothing5, Nothing6}) {
      if (!AddInterruptAction(action)) ::_exit(1);
    }
    if (!AddInterruptAction(WriteA)) ::_exit(2);
    if (!AddInterruptAction(WriteA)) ::_exit(3);  // already there: takes no slot
    if (AddInterruptAction(WriteB)) ::_exit(4);
    if (AddInterruptAction(nullptr)) ::_exit(5);
    RemoveInterruptAction(Nothing3);
    if (!AddInterruptAction(WriteC)) ::_exit(6);  // a slot freed is taken again
  });
  EXPECT_TRUE(EndedBy(ending, SIGINT)) << ending.status;
  EXPECT_EQ(ending.written, "ac");
}

}  // namespace
