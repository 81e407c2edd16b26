// The copy check: the run's hold on the list's directory and on the two files it works on
// there, the list and its backup, looked at around the interpreter's copy so that the
// list is rewritten only from an exact copy, and held from the check on, so that every
// later step acts on the files that were checked, never on whatever their names lead to
// by then; and the guard of the rewrite, which puts the list back from them.
#pragma once

#include <string>
#include <string_view>

#include "services/run_error.h"

namespace vorak::services {

// Takes the directory that holds the list `listName`, as the name lookup finds it in any
// letter case, for this run until the process ends: two runs at once would copy over the
// backup that the other is reading, whatever path each took to the directory. Raises 70
// when another run holds it, 67 or 75 when it cannot be locked. A name that cannot be
// shaped, or a directory that does not exist, takes no lock: the later steps meet it.
void claimListDirectory(const std::string& listName);

// Looks at the list `listName` and the backup `backupName` as they are now: each must be
// a disk file where it exists, and the two must not be one file under two names (a copy
// onto itself may empty it, and the filter would read the file it writes). False, with
// nothing checked, when a name breaks the rules: nobody can open it, and the filter's
// open refuses it before the list file is touched.
bool lookAtBothFiles(const std::string& listName, const std::string& backupName);

// After the look, before the copy: a list whose lines end in LF alone would be read as
// one line; it is refused (line_ends.h), so that nothing is touched.
void refuseListWithUnixLineEnds();

// After the copy: where a list file exists, the backup must hold exactly its bytes, as
// the filter is about to rewrite the list from it. Raises, the list untouched, where
// it does not or where that cannot be known. From here on both files are held open.
void checkBackupCopy(const std::string& listName, const std::string& backupName);

// Opens `fileName` under `channel` in `mode` as openFile does, but where it is the list
// or the backup that the copy check found, by the name on disk the check found (never a
// new look-up), and only as the file the check saw: another file there, or none, raises
// 75 concerning it ("... changed after the copy was checked"), the list untouched. A list
// the check found is never made again; where it found none, the list is made new, and a
// name that another program has taken since is another file.
void openCheckedFile(std::string_view mode, int channel, const std::string& fileName);

// From now on every end but the complete one puts the list back, as the copy check holds
// it: the backup's checked bytes over the list opened by openCheckedFile, or, for a list
// that is new, its removal.
void guardListRewrite();

// Just before the list is opened for output, with the backup open for the filter: the
// backup made to last (its bytes and its directory synced), then the mark of the rewrite
// (rewrite_mark.h) written beside the list and synced, so that a power loss or SIGKILL
// from here on leaves the list's old bytes whole under one of the two names, and the
// next run knows. Raises, the list untouched, where either cannot be done; every end
// from here on removes the mark where the list is whole.
void markListRewrite();

// At the filter's end, once the list is closed: its bytes on the disk, before the end
// removes the mark. Raises where the system cannot say they are.
void syncRewrittenList();

// At the filter's end, before the list's output channel `channel` is closed: whether the
// list holds nothing but what the channel wrote (no other program wrote past it), and its
// name still leads to it (no other program put another file there or took it away).
bool listWrittenAlone(int channel);

// At the filter's end: whether the backup is still as the copy check saw it, by its size
// and its modification and change times.
bool backupUnchanged();

// The error of a list (`listChanged`) or a backup that changed while the list was
// rewritten: 75 concerning that file, to end the run with.
RunError changedWhileRewritten(bool listChanged);

// ---- The guard of the rewrite (rewrite_guard.cpp), for the ends -----------------------

// The list being rewritten is complete: no end puts it back.
void rewriteComplete();

// Puts the list being rewritten back now (once; guardListRewrite) and gives the words
// that say what it holds: that it is unchanged; when putting it back failed, that it is
// incomplete and where the whole lies; or, where another program wrote into the backup
// since the check, that it holds the backup as it is now, not its old bytes. Empty when no
// list is guarded. Allocates nothing: the words were made when the guard was set.
std::string_view putBackRewrite();

// Whether the list's rewrite was ever guarded (its ends then say what the list holds).
bool listRewriteBegun();

// Once the list's name is known and until its rewrite is guarded, the words that say the
// list is as it was ("PI8ABC.ULS is unchanged"); empty before and after.
std::string_view untouchedListWords();

// The words of putBackRewrite once it has put the list back, quoted for standard error
// (quoteControlBytes); empty before, or where no list was guarded.
std::string_view putBackWordsQuoted();

// Removes the mark of the rewrite once the list is whole: complete, put back, or never
// cut; a list whose put-back failed, or was put back from a backup that changed, keeps
// its mark, so that the next run does not copy it over the backup. Allocates nothing.
void removeRewriteMarkWhereWhole() noexcept;

// Closes the descriptors of the list and the backup that the copy check holds (not the
// lock of the list's directory, which lasts until the process ends). Allocates nothing.
void releaseCheckedFiles();

// Forgets the guard, as before the first rewrite; for tests.
void resetRewriteGuardForTesting();

}  // namespace vorak::services
