// Whether a list is what a rewrite from its backup leaves when it is cut off at any
// point, and so holds nothing that the backup does not: the rewrite writes the filter's
// output over the list from its start, and the put-back writes the backup's bytes over
// that from its start and then cuts the list to the backup's size. Either cut off
// leaves, for some k, the backup's first k bytes followed by the output's bytes from
// offset k on, as far as they reached (k = 0 for the rewrite; the backup whole for a
// put-back that got to its cut, or a rewrite that had not yet written its first block).
// A list that was new has no put-back (it is removed), so only k = 0 fits it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "text/star_lines.h"

namespace vorak {

// Compares a list with its backup and with the filter's output for that backup, each
// piece by piece at the same offsets, and says whether the list fits.
class CutOffScan {
 public:
  // The list's bytes and the backup's from the same offset, one piece after the other
  // from offset 0 (a piece may end early where either file ends); false once they
  // differ, as the rest cannot change the answer.
  bool compareWithBackup(std::string_view list, std::string_view backup) {
    if (backupDiffers_) return false;
    const std::size_t both = std::min(list.size(), backup.size());
    const auto differ = std::mismatch(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(both),
                                      backup.begin());
    const auto same = static_cast<std::uint64_t>(differ.first - list.begin());
    backupAgrees_ += same;
    if (same < list.size()) backupDiffers_ = true;  // a byte differs, or the backup ended
    return !backupDiffers_;
  }

  // The list's bytes at `offset` beside the output's from the same offset; pieces in any
  // order, each of the list's bytes met once. `output` may be shorter than `list` where
  // the output ends (or outputEnds says so).
  void compareWithOutput(std::uint64_t offset, std::string_view list, std::string_view output) {
    for (std::size_t at = list.size(); at-- > 0;) {
      if (at >= output.size() || list[at] != output[at]) {
        outputAgreesFrom_ = std::max(outputAgreesFrom_, offset + at + 1);
        return;
      }
    }
  }

  // The output is `outputSize` bytes long and the list `listSize`: a list that goes on
  // past the output's end holds bytes that are the output's nowhere.
  void outputEnds(std::uint64_t outputSize, std::uint64_t listSize) {
    if (listSize > outputSize) outputAgreesFrom_ = std::max(outputAgreesFrom_, listSize);
  }

  // Whether the list compared is what a rewrite cut off leaves (`listExisted`: whether the
  // list was there before that rewrite, so that a put-back may have begun).
  bool leftByCutOff(bool listExisted) const {
    if (!listExisted) return outputAgreesFrom_ == 0;
    return outputAgreesFrom_ <= backupAgrees_;
  }

 private:
  std::uint64_t backupAgrees_ = 0;      // the list's first bytes that are the backup's
  bool backupDiffers_ = false;          // a byte of the list differs from the backup's
  std::uint64_t outputAgreesFrom_ = 0;  // from here to its end the list is the output's
};

// Whether `list` is what a rewrite from `backup` cut off at any point leaves.
inline bool leftByCutOffRewrite(std::string_view list, std::string_view backup, bool listExisted,
                                std::size_t readLimit) {
  CutOffScan scan;
  scan.compareWithBackup(list, backup);
  scan.compareWithOutput(0, list, starLineResult(backup, readLimit));
  return scan.leftByCutOff(listExisted);
}

}  // namespace vorak
