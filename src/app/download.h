// download.h - the download driver: one run from the URL to the saved file.
#pragma once

#include "app/settings.h"

#include <cstdint>

struct RunRecord;

// Told of a run while it goes, for a report that a signal may have to write before the run
// ends: the record at each of its moments (a turn begun, its addresses, its connection, its
// TLS handshake, its header, its body begun and ended), and the body's bytes as they arrive.
struct RunWatch {
  void* context = nullptr;
  void (*moment)(void* context, const RunRecord& record) = nullptr;
  void (*bodyBytes)(void* context, std::uint64_t bytes) = nullptr;
};

// Runs the download, printing every step and outcome on the console (console.h). Updates port
// and fileName in settings. Releases everything it made before returning.
// Returns the exit status that --exit-status:on gives (kExitSuccess and the others). A record
// that is not null gets what the run learnt, turn by turn, when it ends.
int RunDownload(DownloadSettings& settings, RunRecord* record = nullptr, const RunWatch* watch = nullptr);
