// runs.h - the runs of one command line: where the console goes and how much of it shows,
// --repeat's runs and their [Timing: N runs] summary, and the report written when they end.
#pragma once

#include <vector>

#include "app/settings.h"
#include "app/timing.h"
#include "app/turn_record.h"

// Runs the download once, or settings.repeat times, each from the settings as given. The
// console goes to standard error when the body or the report takes standard output. Returns
// the first failure's exit status; a report that cannot be opened fails the runs before any
// (kExitSave), one that cannot be written fails them after.
int RunAll(const DownloadSettings& settings);

// A run's figures for the summary: each phase over its turns together, and its whole time.
RunTimes TimesOf(const RunRecord& run);
