// saved_file_win32_test.cc - SavedFile on Windows: the temporary beside the name, MoveFileEx.
#include "app/saved_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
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

}  // namespace
