// saved_file.cc - what SavedFile does alike on every platform; the platform's own is in
// saved_file_posix.cc and saved_file_win32.cc.
#include "app/saved_file.h"

bool SavedFile::Keep() { return Finish(true); }

bool SavedFile::KeepPart() { return Finish(false); }

bool SavedFile::Finish(bool whole) {
  if (mode_ == Mode::None) return false;
  if (!GiveName(whole)) {
    Discard();
    return false;
  }
  mode_ = Mode::None;
  taken_ = false;
  return true;
}
