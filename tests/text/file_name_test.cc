// file_name_test.cc - names from the network made plain Windows file names.
#include "text/file_name.h"

#include <gtest/gtest.h>

#include <string>

#include "heap_recorder.h"
#include "text/url.h"

namespace {

std::string Made(const char* name) {
  char* made = WindowsFileName(name);
  std::string text = made != nullptr ? made : "<null>";
  FreeString(&made);
  return text;
}

TEST(WindowsFileName, DeviceNamesGetALeadingUnderscore) {
  struct Case {
    const char* name;
    const char* made;
  } cases[] = {
      {"CON", "_CON"},         {"con", "_con"},           {"Con.txt", "_Con.txt"},
      {"PRN", "_PRN"},         {"prn.log", "_prn.log"},   {"AUX", "_AUX"},
      {"aux.txt", "_aux.txt"}, {"NUL", "_NUL"},           {"nul.tar.gz", "_nul.tar.gz"},
      {"COM1", "_COM1"},       {"com9.bin", "_com9.bin"}, {"CoM0", "_CoM0"},
      {"LPT1", "_LPT1"},       {"lpt9.txt", "_lpt9.txt"}, {"lPt5.x", "_lPt5.x"},
      {"CONIN$", "_CONIN$"},   {"conout$.txt", "_conout$.txt"},
      {"COM\xC2\xB9", "_COM\xC2\xB9"}, {"lpt\xC2\xB3.txt", "_lpt\xC2\xB3.txt"},
      // Spaces before the extension do not make another name.
      {"con .txt", "_con .txt"},
      // Not devices: longer, shorter, another number, a device name inside a longer one.
      {"CONSOLE", "CONSOLE"},  {"COM", "COM"},            {"COM10", "COM10"},
      {"LPT", "LPT"},          {"COMA", "COMA"},          {"com\xC2\xB4", "com\xC2\xB4"},
      {"xcon.txt", "xcon.txt"}, {"file.con", "file.con"}, {"NULL", "NULL"},
      {".con", ".con"},
  };
  for (const Case& c : cases) EXPECT_EQ(Made(c.name), c.made) << c.name;
}

TEST(WindowsFileName, ForbiddenBytesAndTrailingDotsAndSpacesBecomeUnderscores) {
  struct Case {
    const char* name;
    const char* made;
  } cases[] = {
      {"c:evil.txt", "c_evil.txt"},      // a drive's current directory
      {"file.txt:stream", "file.txt_stream"},  // an alternate data stream
      {"x:y", "x_y"},
      {"a<b>c\"d|e?f*g", "a_b_c_d_e_f_g"},
      {"back\\slash/slash", "back_slash_slash"},
      {"tab\there\x01\x1f.txt", "tab_here__.txt"},
      {"name.", "name_"},
      {"name ", "name_"},
      {"name. . ", "name____"},
      {".", "_"},
      {"..", "__"},
      {"  ", "__"},
      {"CON.", "CON_"},  // then no device: Windows keeps the underscore
      {"nul:", "nul_"},
      {"plain.txt", "plain.txt"},
      {"na me\xC3\xA9\x7f.txt", "na me\xC3\xA9\x7f.txt"},  // space inside, UTF-8, DEL: allowed
      {".hidden", ".hidden"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Made(c.name), c.made) << c.name;
}

TEST(WindowsFileName, NullAndShortMemory) {
  EXPECT_EQ(WindowsFileName(nullptr), nullptr);
  HeapRecorder heap;
  heap.FailEveryAllocation();
  EXPECT_EQ(WindowsFileName("con"), nullptr);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// What Windows drops when it opens a given path, so that the saving line can name the file
// as it is stored.
TEST(WindowsStoredLength, DotsAndSpacesEndingTheLastSegment) {
  struct Case {
    const char* name;
    const char* stored;
  } cases[] = {
      {"trail.", "trail"},
      {"trail. . ", "trail"},
      {"a.b...", "a.b"},
      {"dir/name .", "dir/name"},
      {"dir.\\name..", "dir.\\name"},  // only the last segment
      {"C:x.", "C:x"},
      {"C:\\x ", "C:\\x"},
      {"plain.txt", "plain.txt"},
      {".hidden", ".hidden"},
      {" lead", " lead"},
      {"..", ".."},  // nothing would be left: taken as given
      {"dir/...", "dir/..."},
      {"dir/", "dir/"},
      {"C:", "C:"},
      {"\\\\?\\C:\\raw.", "\\\\?\\C:\\raw."},  // the literal form keeps its dot
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(c.name, WindowsStoredLength(c.name)), c.stored) << c.name;
  }
  EXPECT_EQ(WindowsStoredLength(nullptr), 0u);
}

}  // namespace
