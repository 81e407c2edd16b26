// The open of a file that the copy check found, for the copy check (backup_files.cpp)
// alone; the text files (text_files.cpp) do it. Callers use backup_files.h.
#pragma once

#include <functional>
#include <string>

#include "platform/descriptor.h"
#include "platform/files.h"
#include "services/file_names.h"

namespace vorak::services {

// Opens under `channel`, for output or input, the file `file` that a check found on disk
// (its path is not looked up again), by the rules of openFile, and makes sure it is the
// file the check saw: `seen`, unwritten and as it was, or, where `seen` is null, none.
// Another file, or none where the check saw one, raises 75 concerning it with `changed`
// as the detail, and nothing is written. For output a file the check saw is only opened,
// never made again; where it saw none the file is created new, and a name that another
// program has taken meanwhile is another file. Where `copy` is given it receives a second
// descriptor of the file, for the caller to own (67 where none can be had, the channel
// then left closed and a file just made removed again). Where the file opened is the one
// the check saw, as it was but for its change time (overlayfs copies a file of a lower
// layer up when it is opened for writing, which gives it a new one), `sameBytes` says
// whether it still holds the bytes the check saw; without it, the file counts as changed.
void openHeldFile(bool output, int channel, const FileOnDisk& file,
                  const platform::FileIdentity* seen, const std::string& changed,
                  platform::Descriptor* copy, const std::function<bool()>& sameBytes = {});

}  // namespace vorak::services
