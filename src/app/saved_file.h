// saved_file.h - SavedFile: the file a body is saved to. The body goes into a temporary file
// beside the name, which takes the name in one step at the end; until then an existing file
// of that name stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "http/body_sink.h"

class SavedFile : public BodySink {
 public:
  // Unnamed: a file without a name until it is kept, where the system has them; Named (and
  // Unnamed elsewhere): a hidden, uniquely named file, removed on SIGINT, SIGTERM and SIGHUP.
  enum class Temporary { Unnamed, Named };

  SavedFile() = default;
  SavedFile(const SavedFile&) = delete;
  SavedFile& operator=(const SavedFile&) = delete;
  ~SavedFile() override;  // discards a file that was not kept

  // Makes ready to save under name: false when nothing can be written there (a directory
  // of that name, a missing directory, an existing file that may not be written, a FIFO
  // without a reader). A symlink of that name is replaced, not followed, but for one to a
  // FIFO or a device in a directory that only its owner may write (/dev/stdout). Where the
  // directory takes no new file, an existing regular file is written in place from its first
  // byte; a FIFO or a device is written in place.
  bool Open(const char* name, Temporary kind = Temporary::Unnamed);
  // The next bytes: false when the write failed (a full disk, a size limit, an I/O error).
  bool Write(const char* bytes, std::size_t n) override;
  std::intptr_t DirectFile() const override;
  // Gives the file its name, replacing what had it: false when that failed, and then the
  // temporary is gone and the old file stays.
  bool Keep();
  // Removes the temporary; an old file of that name stays.
  void Discard();

 private:
  enum class Mode { None, InPlace, Device, Unnamed, Named };
  bool OpenTemporary(Temporary kind);
  void Close();

  Mode mode_ = Mode::None;
  std::intptr_t file_ = -1;
  std::string name_;
  std::string directory_;
  std::string temporary_;  // the named temporary's path while there is one
};
