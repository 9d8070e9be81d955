// download.cc - the download driver: one run from the URL to the saved file.
#include "app/download.h"

// The driver lands with its own change; until then a run with a URL does nothing.
void RunDownload(DownloadSettings&) {}
