// The files the copy check holds, shared by the services that act on them: the copy
// check (backup_files.cpp) holds them, the text files (text_files.cpp) open them again
// by the names on disk that the check found, and the program's end (program_end.cpp)
// puts the list back from them. Callers use backup_files.h and program_end.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os.h"
#include "services/file_names.h"

namespace vorak::detail {

// ---- text_files.cpp ----------------------------------------------------------------

// Opens under `channel`, for output or input, the file `file` that a check found on disk
// (its path is not looked up again), by the rules of openFile, and makes sure it is the
// file the check saw: `seen`, unwritten and as it was, or, where `seen` is null, none.
// Another file, or none where the check saw one, raises 75 concerning it with `changed`
// as the detail, and nothing is written. For output a file the check saw is only opened,
// never made again; where it saw none the file is created new, and a name that another
// program has taken meanwhile is another file. Where `copy` is given it receives a second
// descriptor of the file, for the caller to own (67 where none can be had, the channel
// then left closed and a file just made removed again).
void openHeldFile(bool output, int channel, const FileOnDisk& file,
                  const platform::FileIdentity* seen, const std::string& changed,
                  platform::FileHandle* copy);

// ---- backup_files.cpp --------------------------------------------------------------

// Removes the name `path` where it still names the file `made` (lstat of the name
// compared with what was made, just before the removal); a name that is gone, or that
// another program has given to another file since, is left alone. True when the name no
// longer names `made`. Allocates nothing.
bool removeIfStillNamed(const std::string& path, const platform::FileIdentity& made);

// Closes the descriptors of the list and the backup that the copy check holds (not the
// lock of the list's directory, which lasts until the process ends). Allocates nothing.
void releaseHeldFiles();

// ---- program_end.cpp ---------------------------------------------------------------

// From now on the mark of the rewrite may be on disk at `path` (in `directory`): every
// end removes it, and syncs the directory, once the list is whole again (complete, put
// back, or never cut); an end whose put-back failed leaves it for the next run.
void noteRewriteMark(std::string path, std::string directory);

// The list being rewritten as the guard needs it to put the list back.
struct RewriteToGuard {
  std::string listName;      // as the program named it (and its label on disk)
  std::string backupName;    // likewise
  std::string listPath;      // the list's name on disk, to remove a list that is new
  platform::FileHandle list = -1;    // the list, open for writing (owned by the check)
  platform::FileHandle listRead = -1;  // the list as checked, open for reading (likewise)
  platform::FileHandle backup = -1;  // the backup as checked (owned by the check)
  std::int64_t size = 0;             // bytes of the backup as checked
  bool existed = false;              // whether the list was there before the run
  platform::FileIdentity made;       // a new list as it was made (existed false)
};

// From now on every end but the complete one puts the list back: the checked backup's
// `size` bytes are written over the list from its start through `list`, and the list is
// cut there; a list that did not exist before is removed again. The descriptors stay
// the copy check's; the guard only uses them.
void guardRewrite(RewriteToGuard rewrite);

}  // namespace vorak::detail
