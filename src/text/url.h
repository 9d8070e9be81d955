// url.h - splitting URLs, picking file names, and the system's heap texts.
#pragma once

#include <cstdint>

// Cuts a URL into scheme, host, port and the path with query and fragment. Every
// out-parameter may be null; a part not found leaves its variable untouched, and when
// memory is short for any part, no variable is written at all. The port is written only
// when the URL names one from 1 to 32767.
void SplitUrl(const char* url, char** scheme, char** host, std::uint16_t* port, char** path);

// As SplitUrl, with the path, query and fragment apart.
void ParseUrl(const char* url, char** scheme, char** host, std::uint16_t* port, char** path,
              char** query, char** fragment);

// A pointer into path past its last "/" or backslash; null for null or when the path
// ends with one of them; the path itself when it has neither.
const char* FileNameOf(const char* path);

// A new heap copy of text, or null when memory is short or text is null.
char* DupString(const char* text);

// Releases *text (when any) and sets it to null. Safe on null and twice.
void FreeString(char** text);
