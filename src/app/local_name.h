// local_name.h - the file name that a name taken from a URL becomes on this platform.
#pragma once

#include "text/heap_text.h"

// The name to save under for fromUrl, the last segment of a URL's path: fromUrl itself
// where it is already a plain file name in the current directory; else a new text that is,
// which replaces what *holder held and which *holder then owns.
// fromUrl may point into *holder.
const char* LocalFileName(const char* fromUrl, HeapText* holder);

// The name a file given with -f is stored under on this platform, in the same way: given
// itself, or a new text in *holder (Windows drops dots and spaces at the end of a name).
const char* GivenFileName(const char* given, HeapText* holder);
