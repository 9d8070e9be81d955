// console.h - what the driver prints: each line of the conversation, from the run's record,
// at the moment the driver fills it. Every byte goes through ConsoleWrite, to standard
// output unless another stream is chosen.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/driver.h"

// printf into a new text: the console's lines keep their formats in one place each.
std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

void SetConsoleStream(std::FILE* stream);
std::FILE* ConsoleStream();
void ConsoleWrite(const char* bytes, std::size_t count);
void ConsoleFlush();

// Text from the network: on a terminal (showControls) in the visible notation of
// VisibleText, elsewhere as it came.
void ShowNetwork(bool showControls, std::string_view text);
void ShowNetwork(bool showControls, const char* text);

// A line of the run's own, CR LF added, flushed.
void ShowLine(const std::string& line);
// "Resolving hostname HOST", flushed.
void ShowResolving(const Run& run);
// "Connecting to HOST (ADDRESS)" and an empty line; flushed by the step that follows.
void ShowConnecting(const Run& run, const std::string& address);
// The turn's [TLS] block, flushed; nothing when no certificate arrived.
void ShowTls(const Run& run, const TurnRecord& turn);
// [Request] and the request's bytes, flushed.
void ShowRequest(const Run& run, const TurnRecord& turn);
// [Response] and a header's bytes as they arrived, flushed; a header cut within a line gets
// the CR LF that starts the next line when cut is set.
void ShowResponse(const Run& run, const std::string& header, bool cut);
// "[Saving file as NAME]", flushed.
void ShowSaving(const BodyRecord& body);
// A block of the run's own (a [Timing] block), flushed.
void ShowBlock(const std::string& text);
