// run_limit.h - --max-time: the run's deadline, which the driver hands to its socket.
#pragma once

#include "net/deadline.h"

// Made before the run's objects, so that it bounds the last close too.
using RunLimit = Deadline;
