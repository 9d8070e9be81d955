// environment.h - the process's environment variables, by their exact names. One small file
// per platform answers (environment_posix.cc, environment_win32.cc).
#pragma once

// The value of the variable named exactly name, in this case; null when there is none.
// Windows keeps the case a name was set in but matches names in any case: there, too,
// "http_proxy" is not "HTTP_PROXY".
const char* ExactVariable(const char* name);
