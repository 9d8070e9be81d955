// download.h - the download driver: one run from the URL to the saved file.
#pragma once

#include "app/settings.h"

// Runs the download, printing every step and outcome on standard output. Updates port
// and fileName in settings. Releases everything it made before returning.
// Returns the exit status that --exit-status:on gives (kExitSuccess and the others).
int RunDownload(DownloadSettings& settings);
