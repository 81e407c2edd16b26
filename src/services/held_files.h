// The held files as the copy check (backup_files.cpp) hands them to the guard of the
// rewrite (rewrite_guard.cpp), which puts the list back from them. Callers use
// backup_files.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/descriptor.h"
#include "platform/files.h"

namespace vorak::services::detail {

// The list being rewritten as the guard needs it to put the list back. The descriptors
// are the copy check's, which holds them until the end; the guard only uses them.
struct RewriteToGuard {
  std::string listName;    // as the program named it (and its label on disk)
  std::string backupName;  // likewise
  std::string listPath;    // the list's name on disk, to remove a list that is new
  const platform::Descriptor* list = nullptr;      // the list, open for writing
  const platform::Descriptor* listRead = nullptr;  // the list as checked, for reading
  const platform::Descriptor* backup = nullptr;    // the backup as checked
  std::int64_t size = 0;                           // bytes of the backup as checked
  bool checksumKnown = false;                      // whether the check read them all
  std::uint64_t checksum = 0;                      // their checksum (text/checksum.h)
  bool existed = false;                            // whether the list was there before the run
  platform::FileIdentity made;                     // a new list as it was made (existed false)
};

// The list's name is known (`listName`, as the program names it): until its rewrite is
// guarded, an end before the rewrite says it is unchanged.
void noteListName(const std::string& listName);

// From now on every end but the complete one puts the list back: the checked backup's
// `size` bytes are written over the list from its start, and the list is cut there; a
// list that did not exist before is removed again.
void guardRewrite(RewriteToGuard rewrite);

// Whether the name of the list being rewritten still leads to it (true where no list is
// guarded, or where the name cannot be looked at).
bool guardedListStillNamed() noexcept;

// From now on the mark of the rewrite may be on disk at `path` (in `directory`): every
// end removes it, and syncs the directory, once the list is whole again (complete, put
// back, or never cut); an end whose put-back failed leaves it for the next run.
void noteRewriteMark(std::string path, std::string directory);

}  // namespace vorak::services::detail
