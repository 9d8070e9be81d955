// download.h - the download driver: one run from the URL to the saved file.
#pragma once

#include "app/settings.h"

struct RunRecord;

// Runs the download, printing every step and outcome on standard output. Updates port
// and fileName in settings. Releases everything it made before returning.
// Returns the exit status that --exit-status:on gives (kExitSuccess and the others). A record
// that is not null gets what the run learnt, turn by turn, when it ends.
int RunDownload(DownloadSettings& settings, RunRecord* record = nullptr);
