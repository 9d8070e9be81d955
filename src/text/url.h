// url.h - splitting URLs, resolving references, picking file names, and the heap texts.
#pragma once

#include <cstdint>

// What a URL's authority holds beyond the host and port that are delivered.
struct UrlFlags {
  bool badPort = false;      // a port not from 1 to 65535, or anything after it but the end
  bool hostLiteral = false;  // the host stood in square brackets; it is delivered without them
};

// Cuts a URL into scheme, host, port and the path with its query; the fragment is never
// part of it. User information before an "@" is passed over. Every out-parameter may be
// null; a part not found leaves its variable untouched, and when memory is short for any
// part, no variable is written at all. The port is written only when the URL names one
// from 1 to 65535; flags (when wanted) are written whenever the URL has a host. A host
// that opens a bracket and does not close it is delivered empty.
void SplitUrl(const char* url, char** scheme, char** host, std::uint16_t* port, char** path,
              UrlFlags* flags = nullptr);

// As SplitUrl, with the path, query and fragment apart.
void ParseUrl(const char* url, char** scheme, char** host, std::uint16_t* port, char** path,
              char** query, char** fragment);

// Resolves reference, a URI reference such as a Location value, against the current
// request target base (path and query), with dot segments removed (RFC 3986 section 5.2).
// The scheme is delivered when the reference names one; host, port and flags only when it
// names an authority ("//" after any scheme), the host then possibly empty; the target
// (path and query, never the fragment; possibly empty) always. Returns false and writes
// nothing when memory is short.
bool ResolveReference(const char* base, const char* reference, char** scheme, char** host,
                      std::uint16_t* port, char** target, UrlFlags* flags);

// Whether the byte goes percent-encoded in a request target: control bytes, space, DEL
// and bytes from 0x80 up. Every other byte, "%" included, stands as it is.
bool NeedsPercentEncoding(char c);

// A pointer into path past its last "/" or backslash; null for null or when the path
// ends with one of them; the path itself when it has neither.
const char* FileNameOf(const char* path);

// A new heap copy of text, or null when memory is short or text is null.
char* DupString(const char* text);

// Releases *text (when any) and sets it to null. Safe on null and twice.
void FreeString(char** text);
