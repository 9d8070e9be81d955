// report_output.h - where --report goes: a file, or standard output. The document is written
// once, when the run ends. Until then SIGINT, SIGTERM and SIGHUP (Ctrl+C, Ctrl+Break,
// closing the console) write the last snapshot published, its slots filled in, before the
// process ends as it would have: the interrupt's action renders nothing, allocates nothing
// and takes no lock that the interrupted code could hold (POSIX), so it only copies bytes
// that were ready before it came.
#pragma once

#include <cstdint>
#include <string>

// Opens path for writing ("-": standard output) and catches the signals: false when it
// cannot be opened, and then nothing is caught.
bool OpenReport(const char* path);

// What a signal writes from now on: the head, the finished runs' entries, the run under way
// and the tail, as report.h's pieces are (one run alone: its snapshot as the run under way,
// no head nor tail). The texts are copied; each call replaces that piece.
void PublishHead(const std::string& head, const std::string& tail);
// One more finished run's entry, which the run under way becomes: that one is none now.
void PublishFinished(const std::string& entry);
void PublishUnderWay(const std::string& text);  // empty: none
// The bytes of the body under way so far, for kBodyBytesSlot.
void PublishBodyBytes(std::uint64_t bytes);

// Writes the document in place of whatever a signal would, from the start of a file: false
// when it could not be written whole. A signal that comes while it is written waits for it.
bool WriteReport(const std::string& document);

// Gives back the signals and closes the file; the report is not written after.
void CloseReport();

// The snapshot's bytes as a signal writes them, through write, with the signal's name in its
// slot: for the handlers of each platform, and for the tests.
void WriteSnapshot(void (*write)(const char* bytes, std::size_t count), const char* signalName);
