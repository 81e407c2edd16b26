// Whether a list is what a rewrite from its backup can leave when it is cut off at any
// point, by SIGKILL or a power loss, and so holds nothing that the backup does not
// determine. The rewrite writes the filter's output over the list from its start (after
// cutting it to nothing), and the put-back writes the backup's bytes over that from its
// start and then cuts the list to the backup's size. Cut off in order, either leaves,
// for some k, the backup's first k bytes followed by the output's bytes from offset k
// on, as far as they reached (k = 0 for the rewrite). A power loss may also keep some of
// those writes and not others, or a file's new size without its new bytes, which then
// read as zeros. So the rule is taken byte by byte: each byte of the list is, at its
// offset, the backup's byte, the output's, or a zero where one of them has a byte. A list
// that was new has no put-back (it is removed again), so only the output counts for it.
#pragma once

#include <cstdint>
#include <string_view>

#include "text/star_lines.h"

namespace vorak {

// Compares a list, piece by piece, with its backup and with the filter's output for that
// backup at the same offsets, and says whether the list fits.
class CutOffScan {
 public:
  // The list's bytes from some offset, beside the backup's and the output's from the same
  // offset (either shorter where it ends, or empty where it does not count: the backup
  // of a list that was new); pieces in any order, each of the list's bytes met once.
  void compare(std::string_view list, std::string_view backup, std::string_view output) {
    for (std::size_t at = 0; at < list.size() && fits_; ++at) {
      const char byte = list[at];
      const bool inBackup = at < backup.size();
      const bool inOutput = at < output.size();
      fits_ = (inBackup && byte == backup[at]) || (inOutput && byte == output[at]) ||
              (byte == 0 && (inBackup || inOutput));
    }
  }

  // Whether every byte compared fits.
  bool fits() const { return fits_; }

 private:
  bool fits_ = true;
};

// Whether `list` is what a rewrite from `backup` can leave when cut off (`listExisted`:
// whether the list was there before that rewrite, so that a put-back may have begun).
inline bool leftByCutOffRewrite(std::string_view list, std::string_view backup, bool listExisted,
                                std::size_t readLimit) {
  CutOffScan scan;
  scan.compare(list, listExisted ? backup : std::string_view(), starLineResult(backup, readLimit));
  return scan.fits();
}

}  // namespace vorak
