// visible_text.h - bytes from the network made harmless for a terminal, in one visible notation.
#pragma once

#include <string>
#include <string_view>

// Appends text to out as a terminal may be given it:
// - C0 controls and DEL in caret notation (ESC "^[", DEL "^?"), TAB and LF as they are, and
//   CR as it is only before a LF (a line's own end);
// - a byte 0x80 to 0x9F that is no part of a valid UTF-8 sequence as cat -v shows it (0x9B
//   "M-^["), since an 8-bit terminal takes it for a C1 control;
// - a UTF-8 encoded C1 control (U+0080 to U+009F) or bidirectional control (U+202A to U+202E,
//   U+2066 to U+2069) as "\u" and four upper-case hex digits ("\u009B");
// every other byte as it came, invalid UTF-8 included.
void AppendVisible(std::string& out, std::string_view text);

std::string VisibleText(std::string_view text);
