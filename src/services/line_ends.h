// The form of the list's lines, looked at before anything is copied: a list whose lines
// end in LF alone (as dos2unix or a Unix editor leaves it) would be read as one line and
// written out twice, so it is refused with the way to convert it.
#pragma once

#include <string>

namespace vorak::services {

// Raises 75 concerning `label` when the file at `path` holds a LF and no CR before its
// first 1Ah: its lines end the Unix way. The message says how to convert it, naming the
// file as a shell in the current directory reaches it. A file that cannot be read is
// left to the steps that read it, which say why.
void refuseUnixLineEnds(const std::string& path, const std::string& label);

// The words that say how to convert the file the program names `fileName` from lines
// that end in LF alone ("convert it with unix2dos revoder.cfg"), naming it as it is found
// on disk.
std::string conversionAdvice(const std::string& fileName);

}  // namespace vorak::services
