// The host's files as the tests of whole runs lay them out: a REVODER.CFG that names
// the home BBS abcbbs, and so the list ABCBBS.ULS and its backup ABCBBS.BAK.
#pragma once

namespace vorak::testing {

inline constexpr const char* config = "AX25 MYCALL xyz\r\nHOMEBBS abcbbs\r\n";
inline constexpr const char* listName = "ABCBBS.ULS";
inline constexpr const char* backupName = "ABCBBS.BAK";

}  // namespace vorak::testing
