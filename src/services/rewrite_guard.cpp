// The guard of the rewrite: from the moment the list is opened for output until it is
// complete, every end puts the list's old bytes back from the backup the copy check
// holds, and says what the list holds then; once the list is whole, the mark of the
// rewrite goes. Everything an end does here allocates nothing.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/directories.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "services/backup_files.h"
#include "services/error_lines.h"
#include "services/file_names.h"
#include "services/held_files.h"
#include "text/checksum.h"

namespace vorak::services {
namespace {

using platform::Descriptor;
using platform::Status;

// The list being rewritten, while an end must put it back, and what became of it:
// `backupChanged` where the list was put back whole, but the backup's bytes it was put
// back from are not those the check saw (another program wrote into the backup);
// `replaced` where the list's name no longer leads to the list (another program put
// another file there, or took it away), which the put-back leaves as it is.
enum class PutBack { none, guarded, unchanged, incomplete, backupChanged, replaced };
// Words that say what the list holds: as a line puts them, and as standard error shows
// them.
struct Words {
  std::string plain;
  std::string quoted;
};
Words wordsSaying(std::string text) {
  std::string quoted = quoteControlBytes(text);
  return {std::move(text), std::move(quoted)};
}

struct GuardedRewrite {
  PutBack state = PutBack::none;
  detail::RewriteToGuard files;
  // The words of each end of the put-back, made when the guard is set, so that no end
  // needs memory to say them.
  Words unchanged;      // "PI8ABC.ULS is unchanged"
  Words incomplete;     // "PI8ABC.ULS is incomplete, PI8ABC.BAK holds the whole list"
  Words backupChanged;  // "PI8ABC.ULS holds PI8ABC.BAK as another program changed it..."
  Words replaced;       // "another program put another file under PI8ABC.ULS..."
};
GuardedRewrite rewrite;

// The words of the put-back's end `state`, or none where the list was not put back.
const Words* wordsFor(PutBack state) {
  switch (state) {
    case PutBack::unchanged:
      return &rewrite.unchanged;
    case PutBack::incomplete:
      return &rewrite.incomplete;
    case PutBack::backupChanged:
      return &rewrite.backupChanged;
    case PutBack::replaced:
      return &rewrite.replaced;
    default:
      return nullptr;
  }
}

// The words that say the list is as it was ("PI8ABC.ULS is unchanged"), once its name is
// known, and whether its rewrite was ever guarded (from then on the put-back says what
// it holds): an end before the rewrite says the words.
struct UntouchedList {
  std::string words;
  bool rewriteBegun = false;
};
UntouchedList untouchedList;

// The mark of the rewrite (rewrite_mark.h), while it may be on disk: the paths are made
// when it is noted, so that no end needs memory to remove it.
struct MarkOnDisk {
  bool noted = false;
  std::string path;
  std::string directory;
};
MarkOnDisk markOnDisk;

// The block the list's old bytes go back through: part of the program from its start,
// so that putting the list back needs no memory.
constexpr std::size_t putBackBlockSize = std::size_t{1} << 20;
char putBackBlock[putBackBlockSize];

// A descriptor of its own of the guarded list, for writing or for reading, where its name
// still leads to the checked list, or none. A FUSE driver may keep a position and a map
// of the file's clusters of its own for each open file, and write where that position
// stands whatever offset it is asked for, or read clusters that a cut gave up (fusefat
// does): the rewrite's descriptor stands at the end of what it wrote, and the check's
// saw the list before its cut.
Descriptor freshListDescriptor(const detail::RewriteToGuard& files, bool forWriting) noexcept {
  Descriptor fresh;
  try {
    auto& paths = platform::paths();
    const Status opened = forWriting ? paths.openForWriting(files.listPath, fresh)
                                     : paths.openForReading(files.listPath, fresh);
    if (opened != Status::ok) return Descriptor();
    platform::FileIdentity there;
    platform::FileIdentity checked;
    if (platform::files().handleIdentity(fresh, there) == Status::ok &&
        platform::files().handleIdentity(*files.list, checked) == Status::ok &&
        there.sameFile(checked)) {
      return fresh;
    }
    platform::files().closeFile(fresh);
  } catch (...) {
  }
  return Descriptor();
}

// Whether the list's name is known to lead to another file than the checked list, or to
// none: a name that cannot be looked at is taken as still leading to it.
bool listNameLeadsElsewhere(const detail::RewriteToGuard& files) noexcept {
  try {
    platform::FileIdentity there;
    const Status looked = platform::paths().fileIdentity(files.listPath, there);
    if (looked == Status::fileNotFound || looked == Status::pathNotFound) return true;
    platform::FileIdentity checked;
    return looked == Status::ok &&
           platform::files().handleIdentity(*files.list, checked) == Status::ok &&
           !there.sameFile(checked);
  } catch (...) {
    return false;
  }
}

// Whether the list, read through `list` (a descriptor of the checked list), is `size`
// bytes that equal the backup's: the put-back is only taken as done where the list shows
// it, since a file system may answer writes and cuts that it did not make as it was asked.
bool listHoldsTheBackup(const detail::RewriteToGuard& files, const Descriptor& list) {
  auto& system = platform::files();
  platform::FileIdentity read;
  if (!list || system.handleIdentity(list, read) != Status::ok || read.size != files.size) {
    return false;
  }
  constexpr std::size_t half = putBackBlockSize / 2;
  char* const fromBackup = putBackBlock;
  char* const fromList = putBackBlock + half;
  std::int64_t done = 0;
  while (done < files.size) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(files.size - done, static_cast<std::int64_t>(half)));
    std::size_t gotBackup = 0;
    std::size_t gotList = 0;
    if (system.readFileAt(*files.backup, done, fromBackup, want, gotBackup) != Status::ok ||
        system.readFileAt(list, done, fromList, gotBackup, gotList) != Status::ok ||
        gotBackup == 0 || gotList != gotBackup ||
        std::memcmp(fromBackup, fromList, gotBackup) != 0) {
      return false;
    }
    done += static_cast<std::int64_t>(gotBackup);
  }
  return true;
}

// Writes the old bytes of the guarded list back over it from the checked backup through
// the descriptors the copy check holds (or one of the list's own, as the checked list),
// and cuts it where they end; a list that is new is removed again. `incomplete` where
// the list, read back, does not hold the backup's bytes; `backupChanged` where it does,
// but they are not the bytes the check saw; `replaced` where its name no longer leads to
// it (the checked list, wherever another program moved it, still gets its old bytes). An
// exception from below (none is expected) is a failed put-back.
PutBack putListBack() noexcept {
  const detail::RewriteToGuard& files = rewrite.files;
  if (!files.existed) {
    try {
      return removeIfStillNamed(files.listPath, files.made) ? PutBack::unchanged
                                                            : PutBack::incomplete;
    } catch (...) {
      return PutBack::incomplete;
    }
  }
  const bool elsewhere = listNameLeadsElsewhere(files);
  Descriptor fresh = freshListDescriptor(files, true);
  const Descriptor& target = fresh ? fresh : *files.list;
  bool done = false;
  // The bytes put back, as they were read: the held backup is the checked file, but
  // another program may have written into it since.
  text::Checksum putBack;
  try {
    auto& system = platform::files();
    std::int64_t written = 0;
    bool failed = false;
    while (!failed && written < files.size) {
      const auto want = static_cast<std::size_t>(std::min<std::int64_t>(
          files.size - written, static_cast<std::int64_t>(putBackBlockSize)));
      std::size_t got = 0;
      std::size_t stored = 0;
      failed = system.readFileAt(*files.backup, written, putBackBlock, want, got) != Status::ok ||
               got == 0 ||
               system.writeFileAt(target, written, putBackBlock, got, stored) != Status::ok;
      if (!failed) putBack.take(std::string_view(putBackBlock, got));
      written += static_cast<std::int64_t>(got);
    }
    done = !failed && system.cutFileAt(target, files.size) == Status::ok &&
           system.syncFile(target) == Status::ok;
  } catch (...) {
    done = false;
  }
  Descriptor check = done ? freshListDescriptor(files, false) : Descriptor();
  try {
    done = done && listHoldsTheBackup(files, check ? check : *files.listRead);
  } catch (...) {
    done = false;
  }
  for (Descriptor* own : {&fresh, &check}) {
    if (!*own) continue;
    try {
      platform::files().closeFile(*own);
    } catch (...) {
    }
  }
  if (!done) return PutBack::incomplete;
  if (elsewhere) return PutBack::replaced;
  return files.checksumKnown && putBack.value() != files.checksum ? PutBack::backupChanged
                                                                  : PutBack::unchanged;
}

}  // namespace

namespace detail {

void noteRewriteMark(std::string path, std::string directory) {
  markOnDisk.path = std::move(path);
  markOnDisk.directory = std::move(directory);
  markOnDisk.noted = true;
}

void noteListName(const std::string& listName) { untouchedList.words = listName + " is unchanged"; }

void guardRewrite(RewriteToGuard files) {
  untouchedList.rewriteBegun = true;
  GuardedRewrite guarded;
  guarded.unchanged = wordsSaying(files.listName + " is unchanged");
  guarded.incomplete =
      wordsSaying(files.listName + " is incomplete, " + files.backupName + " holds the whole list");
  guarded.backupChanged = wordsSaying(files.listName + " holds " + files.backupName +
                                      " as another program changed it, not its old bytes");
  guarded.replaced = wordsSaying("another program put another file under " + files.listName +
                                 ", or took it away, and it was left as it is; " +
                                 files.backupName + " holds the whole list");
  guarded.files = std::move(files);
  guarded.state = PutBack::guarded;
  rewrite = std::move(guarded);
}

bool guardedListStillNamed() noexcept {
  return rewrite.state != PutBack::guarded || !listNameLeadsElsewhere(rewrite.files);
}

}  // namespace detail

void rewriteComplete() { rewrite.state = PutBack::none; }

std::string_view putBackRewrite() {
  if (rewrite.state != PutBack::guarded) return {};
  rewrite.state = putListBack();
  return wordsFor(rewrite.state)->plain;
}

bool listRewriteBegun() { return untouchedList.rewriteBegun; }

std::string_view untouchedListWords() {
  return untouchedList.rewriteBegun ? std::string_view() : std::string_view(untouchedList.words);
}

std::string_view putBackWordsQuoted() {
  const Words* words = wordsFor(rewrite.state);
  return words != nullptr ? std::string_view(words->quoted) : std::string_view();
}

// The directory is synced before the mark goes (a new list that the put-back removed is
// gone on the disk before its mark is) and after it. A list put back from a backup that
// changed keeps its mark: it holds neither the result nor its old bytes, and the next run
// refuses it (the backup is not the one the mark names) until someone has looked; so does
// a list whose name another program took over.
void removeRewriteMarkWhereWhole() noexcept {
  // Whole: complete or never cut (none), or put back as it was.
  if (!markOnDisk.noted ||
      (rewrite.state != PutBack::none && rewrite.state != PutBack::unchanged)) {
    return;
  }
  markOnDisk.noted = false;
  try {
    auto& directories = platform::directories();
    if (rewrite.state == PutBack::unchanged &&
        directories.syncDirectory(markOnDisk.directory) != Status::ok) {
      return;
    }
    const Status removed = platform::paths().removeFile(markOnDisk.path);
    if (removed == Status::ok) directories.syncDirectory(markOnDisk.directory);
  } catch (...) {
  }
}

void resetRewriteGuardForTesting() {
  rewrite = {};
  untouchedList = {};
  markOnDisk = {};
}

}  // namespace vorak::services
