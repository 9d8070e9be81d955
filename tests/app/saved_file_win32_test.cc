// saved_file_win32_test.cc - SavedFile on Windows: the temporary beside the name, MoveFileEx.
#include "app/saved_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fresh folder for one test, removed with what is left in it.
class SavedFileWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // The name ends in a random number so that runs side by side get different folders.
    // create_directory returns false for a folder that already exists, so a clash fails the test
    // instead of sharing files.
    dir_ = fs::temp_directory_path() / ("quorp-test-" + std::to_string(random()));
    ASSERT_TRUE(fs::create_directory(dir_));
  }
  void TearDown() override {
    std::error_code ignored;
    // Windows does not delete a read-only file, so the write permission that one test takes from
    // old.bin is given back before remove_all. In tests without old.bin the call fails into the
    // error code and does not throw.
    fs::permissions(dir_ / "old.bin", fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  std::string Path(const char* name) const { return (dir_ / name).string(); }

  // Binary mode here and in Read keeps "\r\n" as two bytes; text mode would translate line ends
  // and spoil the byte comparisons.
  void Put(const char* name, const std::string& bytes) const {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << bytes;
  }

  // A file that cannot be opened reads as an empty string, so tests check Names as well to tell
  // missing from empty.
  std::string Read(const char* name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified. Sorted, a name starting with '.' comes before one starting
    // with a letter, so the temporary is at index 0 and old.bin at index 1.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(SavedFileWin32, TheOldFileStaysUntilTheNewOneIsKept) {
  Put("old.bin", "the old file\r\n");
  SavedFile file;
  ASSERT_TRUE(file.Open(Path("old.bin").c_str()));
  ASSERT_TRUE(file.Write("new\r\n", 5));
  ASSERT_TRUE(file.Write(std::string(100000, 'x').data(), 100000));
  // Checked after 100005 bytes were written but before Keep: the old content must still be there.
  EXPECT_EQ(Read("old.bin"), "the old file\r\n");
  std::vector<std::string> during = Names();
  ASSERT_EQ(during.size(), 2u);
  EXPECT_EQ(during[0].rfind(".quorp-", 0), 0u) << during[0];  // beside it, hidden
  ASSERT_TRUE(file.Keep());
  EXPECT_EQ(Read("old.bin"), "new\r\n" + std::string(100000, 'x'));
  EXPECT_EQ(Names(), std::vector<std::string>{"old.bin"});
}

// The kept file loses the temporary's hidden mark and its mark for deletion (what a killed
// process leaves is tested end to end, under Wine).
TEST_F(SavedFileWin32, TheKeptFileIsAPlainFile) {
  SavedFile file;
  ASSERT_TRUE(file.Open(Path("marked.bin").c_str()));
  ASSERT_TRUE(file.Write("body", 4));
  ASSERT_TRUE(file.Keep());
  EXPECT_EQ(Names(), std::vector<std::string>{"marked.bin"});
  EXPECT_EQ(Read("marked.bin"), "body");
  DWORD attributes = ::GetFileAttributesA(Path("marked.bin").c_str());
  // The failure value has all bits set and would look like a hidden file, so it is ruled out
  // first.
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(SavedFileWin32, DiscardAndDestructionLeaveOnlyTheOldFile) {
  Put("old.bin", "old");
  {
    SavedFile file;
    ASSERT_TRUE(file.Open(Path("old.bin").c_str()));
    ASSERT_TRUE(file.Write("new", 3));
    file.Discard();
    EXPECT_EQ(Names(), std::vector<std::string>{"old.bin"});
    // The same object is opened again after Discard, now for a name with no old file; the end of
    // the scope must remove that temporary too.
    ASSERT_TRUE(file.Open(Path("fresh.bin").c_str()));
    ASSERT_TRUE(file.Write("new", 3));
  }  // not kept
  EXPECT_EQ(Names(), std::vector<std::string>{"old.bin"});
  EXPECT_EQ(Read("old.bin"), "old");
}

TEST_F(SavedFileWin32, RefusesWhatCannotTakeTheName) {
  fs::create_directory(dir_ / "folder");
  Put("old.bin", "kept as it is");
  // On Windows this sets the read-only attribute.
  fs::permissions(dir_ / "old.bin", fs::perms::owner_write, fs::perm_options::remove);
  struct Case {
    const char* label;
    std::string name;
  } cases[] = {
      {"a folder of that name", Path("folder")},
      {"a missing folder", Path("no\\such\\dir.txt")},
      {"a read-only file", Path("old.bin")},
  };
  for (const Case& c : cases) {
    SavedFile file;
    EXPECT_FALSE(file.Open(c.name.c_str())) << c.label;
  }
  EXPECT_EQ(Read("old.bin"), "kept as it is");
  // A refused Open must leave no temporary behind either.
  EXPECT_EQ(Names(), (std::vector<std::string>{"folder", "old.bin"}));
}

TEST_F(SavedFileWin32, ADeviceIsWrittenWhereItIs) {
  SavedFile file;
  ASSERT_TRUE(file.Open("NUL"));
  EXPECT_TRUE(file.Write("bytes", 5));
  EXPECT_TRUE(file.Keep());
  EXPECT_TRUE(Names().empty());
}

TEST_F(SavedFileWin32, ANameInTheCurrentFolderOrWithForwardSlashes) {
  fs::path before = fs::current_path();
  // A bare name has no folder part, so it resolves against the current folder.
  fs::current_path(dir_);
  {
    SavedFile file;
    ASSERT_TRUE(file.Open("here.txt"));
    ASSERT_TRUE(file.Write("h", 1));
    EXPECT_TRUE(file.Keep());
  }
  // Windows cannot remove a process's current folder, so it is restored before TearDown.
  fs::current_path(before);
  std::string slashed = dir_.generic_string() + "/slashed.txt";
  SavedFile file;
  ASSERT_TRUE(file.Open(slashed.c_str()));
  ASSERT_TRUE(file.Write("s", 1));
  EXPECT_TRUE(file.Keep());
  EXPECT_EQ(Names(), (std::vector<std::string>{"here.txt", "slashed.txt"}));
}

// A body that is not whole goes beside the old file, replacing an older part; a whole one
// takes the name and removes the part.
TEST_F(SavedFileWin32, APartGoesBesideTheFile) {
  Put("old.bin", "old");
  Put("old.bin.part", "an older part");
  {
    SavedFile file;
    ASSERT_TRUE(file.Open(Path("old.bin").c_str()));
    ASSERT_TRUE(file.keepsPart());
    ASSERT_TRUE(file.Write("half", 4));
    ASSERT_TRUE(file.KeepPart());
  }
  EXPECT_EQ(Read("old.bin"), "old");
  EXPECT_EQ(Read("old.bin.part"), "half");
  EXPECT_EQ(Names(), (std::vector<std::string>{"old.bin", "old.bin.part"}));
  SavedFile file;
  ASSERT_TRUE(file.Open(Path("old.bin").c_str()));
  ASSERT_TRUE(file.Write("whole", 5));
  ASSERT_TRUE(file.Keep());
  EXPECT_EQ(Read("old.bin"), "whole");
  EXPECT_EQ(Names(), std::vector<std::string>{"old.bin"});
}

// A part taken over is appended to where it stands, whatever ends the process, and while it
// is held no other run takes it; a body that is no successor of it leaves it beside the file.
TEST_F(SavedFileWin32, ATakenPartIsAppendedToWhereItStands) {
  Put("f.bin.part", "first ");
  {
    SavedFile file;
    ASSERT_TRUE(file.TakePart(Path("f.bin").c_str()));
    EXPECT_EQ(file.partSize(), 6u);
    EXPECT_TRUE(file.validator().empty());
    SavedFile other;
    EXPECT_FALSE(other.TakePart(Path("f.bin").c_str()));
    ASSERT_TRUE(file.Write("more ", 5));
  }
  EXPECT_EQ(Read("f.bin.part"), "first more ");
  {
    SavedFile file;
    ASSERT_TRUE(file.TakePart(Path("f.bin").c_str()));
    ASSERT_TRUE(file.Write("second", 6));
    ASSERT_TRUE(file.KeepPart());
  }
  EXPECT_EQ(Read("f.bin.part"), "first more second");
  {
    SavedFile file;
    ASSERT_TRUE(file.TakePart(Path("f.bin").c_str()));
    ASSERT_TRUE(file.Keep());
  }
  EXPECT_EQ(Read("f.bin"), "first more second");
  EXPECT_EQ(Names(), std::vector<std::string>{"f.bin"});
  Put("f.bin.part", "kept");
  SavedFile page;
  ASSERT_TRUE(page.Open(Path("f.bin").c_str()));
  ASSERT_TRUE(page.Write("error page", 10));
  page.SparePart();
  ASSERT_TRUE(page.Keep());
  EXPECT_EQ(Read("f.bin"), "error page");
  EXPECT_EQ(Read("f.bin.part"), "kept");
  SavedFile none;
  EXPECT_FALSE(none.TakePart(Path("missing.bin").c_str()));
}

// The short (8.3) name the system gives a long one; empty where it gives none (8.3 names
// turned off on the volume).
std::string ShortName(const std::string& path) {
  wchar_t wide[MAX_PATH];
  wchar_t shortPath[MAX_PATH];
  if (::MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide, MAX_PATH) == 0) return "";
  DWORD length = ::GetShortPathNameW(wide, shortPath, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return "";
  std::string name = fs::path(shortPath).filename().string();
  return name == fs::path(path).filename().string() ? "" : name;
}

// A short alias names another file: writing through it would replace that file, and no
// file of the alias's own name can stand beside it. A new name with "~" is a name as any.
TEST_F(SavedFileWin32, NoWriteThroughAShortAlias) {
  Put("Quarterly Report.xlsx", "the spreadsheet");
  std::string alias = ShortName(Path("Quarterly Report.xlsx"));
  if (alias.empty()) GTEST_SKIP() << "no 8.3 names on this volume";
  std::string lower = alias;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const std::string& name : {alias, lower}) {
    SavedFile file;
    EXPECT_FALSE(file.Open(Path(name.c_str()).c_str())) << name;
    EXPECT_FALSE(file.TakePart(Path(name.c_str()).c_str())) << name;
  }
  EXPECT_EQ(Read("Quarterly Report.xlsx"), "the spreadsheet");
  EXPECT_EQ(Names(), std::vector<std::string>{"Quarterly Report.xlsx"});
  SavedFile file;
  ASSERT_TRUE(file.Open(Path("NEW~1.TXT").c_str()));
  ASSERT_TRUE(file.Write("new", 3));
  ASSERT_TRUE(file.Keep());
  EXPECT_EQ(Read("NEW~1.TXT"), "new");
  EXPECT_EQ(Read("Quarterly Report.xlsx"), "the spreadsheet");
}

// A whole body whose name another process holds open goes to the part, whatever the holder
// shares; the old file stays as it was.
TEST_F(SavedFileWin32, AHeldNameKeepsTheBodyAsThePart) {
  struct Case {
    const char* label;
    DWORD share;
    bool mayReplace;  // a system with POSIX rename semantics may replace a name held so
  } cases[] = {
      {"shared for reading", FILE_SHARE_READ, false},
      {"shared for everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Put("held.bin", "the old file");
    HANDLE holder = ::CreateFileA(Path("held.bin").c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    SavedFile file;
    ASSERT_TRUE(file.Open(Path("held.bin").c_str()));
    ASSERT_TRUE(file.Write("the whole body", 14));
    bool kept = file.Keep();
    ::CloseHandle(holder);
    if (kept) {
      EXPECT_TRUE(c.mayReplace);
      EXPECT_EQ(Read("held.bin"), "the whole body");
      EXPECT_FALSE(file.keptPart());
    } else {
      EXPECT_TRUE(file.keptPart());
      EXPECT_EQ(Read("held.bin"), "the old file");
      EXPECT_EQ(Read("held.bin.part"), "the whole body");
    }
    std::vector<std::string> names = Names();
    EXPECT_TRUE(names == std::vector<std::string>{"held.bin"} ||
                names == (std::vector<std::string>{"held.bin", "held.bin.part"}));
    // The next run finds no mark of this one.
    SavedFile next;
    ASSERT_TRUE(next.Open(Path("held.bin").c_str()));
    EXPECT_FALSE(next.keptPart());
    next.Discard();
    fs::remove(dir_ / "held.bin.part");
  }
}

// A part that is a second name of a file elsewhere is not appended to: the other name's
// bytes would change with it. (Links and junctions, which Windows programs under Wine do
// not make, are tested end to end.)
TEST_F(SavedFileWin32, APartWithAnotherNameIsNotTaken) {
  fs::create_directory(dir_ / "outside");
  Put("outside\\elsewhere.bin", "not ours");
  ASSERT_TRUE(::CreateHardLinkA(Path("linked.bin.part").c_str(), Path("outside\\elsewhere.bin").c_str(), nullptr));
  SavedFile file;
  EXPECT_FALSE(file.TakePart(Path("linked.bin").c_str()));
  EXPECT_EQ(Read("outside\\elsewhere.bin"), "not ours");
  EXPECT_EQ(Read("linked.bin.part"), "not ours");
  EXPECT_EQ(Names(), (std::vector<std::string>{"linked.bin.part", "outside"}));
  fs::create_directory(dir_ / "folder.bin.part");
  EXPECT_FALSE(file.TakePart(Path("folder.bin").c_str()));
}

}  // namespace
