// The sizes of the reads that a test layer delivers: one size for each read call in turn,
// and from the first again when they run out, so that a block may come short anywhere
// before the end of a file (a FUSE or network mount, a pipe, a file that grows).
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace vorak::testing {

class ReadSizes {
 public:
  ReadSizes() = default;
  // Sizes of 1 byte and more; none: every read delivers as much as it asks for.
  ReadSizes(std::vector<std::size_t> sizes) : sizes_(std::move(sizes)) {}
  ReadSizes(std::initializer_list<std::size_t> sizes) : sizes_(sizes) {}

  // The most bytes the next read delivers when it asks for `asked`.
  std::size_t next(std::size_t asked) {
    if (sizes_.empty()) return asked;
    const std::size_t size = sizes_[next_++ % sizes_.size()];
    return std::min(asked, std::max<std::size_t>(size, 1));
  }

  const std::vector<std::size_t>& sizes() const { return sizes_; }

 private:
  std::vector<std::size_t> sizes_;
  std::size_t next_ = 0;  // index of the size of the next read, before the wrap
};

}  // namespace vorak::testing
