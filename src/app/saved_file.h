// saved_file.h - SavedFile: the file a body is saved to. The body goes into a temporary file
// beside the name, which takes the name in one step at the end, or NAME.part when the body
// is not whole; until then an existing file of that name stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "http/body_sink.h"

// What a partial body's file is called: the name with this after it.
inline constexpr const char* kPartSuffix = ".part";

class SavedFile : public BodySink {
 public:
  // Unnamed: a file without a name until it is kept, where the system has them; Named (and
  // Unnamed elsewhere): a hidden, uniquely named file. SIGINT, SIGTERM and SIGHUP (Ctrl+C,
  // Ctrl+Break, closing the console) give either of them the part's name before the process
  // ends.
  enum class Temporary { Unnamed, Named };

  SavedFile() = default;
  SavedFile(const SavedFile&) = delete;
  SavedFile& operator=(const SavedFile&) = delete;
  ~SavedFile() override;  // discards a file that was not kept

  // Makes ready to save under name: false when nothing can be written there (a directory
  // of that name, a missing directory, an existing file that may not be written, a FIFO
  // without a reader). A symlink of that name is replaced only where someone else could
  // have planted it (its directory writable by group or others, or owned by another user
  // than this one and root); elsewhere it is followed: to a regular file, which is then
  // replaced in its own directory, or to a descriptor (/dev/stdout), a FIFO, a device, which
  // is written where it is. Nothing under /dev or /proc is replaced. Where the directory
  // takes no new file, an existing regular file is written in place from its first byte.
  bool Open(const char* name, Temporary kind = Temporary::Unnamed);
  // Takes over the part that an earlier run left beside name, to append to it where it
  // stands, so that whatever is appended is there after any end of the process: false, with
  // nothing changed, when there is none (or name is not a file that parts are kept for),
  // another run holds it, or someone else could have planted it (another user's but root's,
  // in a directory that group or others may write). Discard leaves it as it then is.
  bool TakePart(const char* name);
  bool resuming() const { return taken_; }
  std::uint64_t partSize() const { return partSize_; }
  // The validator stored with the taken part (an ETag or a date), empty when none.
  const std::string& validator() const { return validator_; }
  // The taken part is emptied: the body starts over in it. False when that failed.
  bool StartOver();
  // Stores the response's validator with the file where the file system keeps extended
  // attributes; null or empty removes one. False when it is not stored.
  bool SetValidator(const char* value);

  // The next bytes: false when the write failed (a full disk, a size limit, an I/O error).
  bool Write(const char* bytes, std::size_t n) override;
  std::intptr_t DirectFile() const override;
  void DirectWriteFailed() override;
  // Whether an incomplete body goes to NAME.part; false when the file is written in place.
  bool keepsPart() const { return mode_ == Mode::Unnamed || mode_ == Mode::Named; }
  // Gives the file its name, replacing what had it, keeping the replaced file's permission
  // bits (and, as root, its owner), and removes a part left beside it: false when that
  // failed, and then the old file stays and the body is kept as the part where it can be
  // (keptPart), else the temporary is gone.
  bool Keep();
  // After a Keep that failed: the body took the part's name instead (the name was held).
  bool keptPart() const { return keptPart_; }
  // Gives the file the part's name (KeepsPart), replacing an older part; the name stays as
  // it was. In place, the same as Keep.
  bool KeepPart();
  // Removes the temporary, or leaves a taken part as it is; an old file of that name stays.
  void Discard();
  // Where an interrupt that kept a part says so ("Interrupted: kept N bytes as NAME.part."):
  // the console's stream; null, standard output.
  static void TellInterruptsOn(std::FILE* stream);
  // Why the last Open, StartOver, Write or Keep (a write into DirectFile too) failed, in the
  // system's words ("No space left on device", no period); empty when nothing failed, or
  // when the system gave no reason.
  std::string failure() const;

  // Before Open: a signal makes the temporary the part only when it holds more than floor
  // bytes (none: whatever it holds; a body that must not touch the part: never).
  void SetPartFloor(std::optional<std::uint64_t> floor) { partFloor_ = floor; }
  // Before Keep: the part left beside the name stays, for a body that is not the resource's.
  void SparePart() { sparesPart_ = true; }

 private:
  enum class Mode { None, InPlace, Device, Unnamed, Named };
  bool OpenTemporary(Temporary kind);
  bool Finish(bool whole);
  // The platform's half of Finish: the file closed, and a temporary given the name (whole)
  // or the part's. False when that failed; Finish then discards what is left.
  bool GiveName(bool whole);
  void Close();
  bool Failed(int error);  // keeps the system's error number (0: none known); false

  Mode mode_ = Mode::None;
  std::intptr_t file_ = -1;
  std::string name_;       // where the file goes: the given name, or where its link points
  std::string part_;       // name_ and kPartSuffix
  std::string directory_;
  std::string temporary_;  // the named temporary's path while there is one
  bool taken_ = false;     // the temporary is a part taken over from an earlier run
  bool keptPart_ = false;
  std::uint64_t partSize_ = 0;
  std::string validator_;
  int error_ = 0;  // the last failure's system error number: errno, or GetLastError on Windows
  std::optional<std::uint64_t> partFloor_;
  bool sparesPart_ = false;
};
