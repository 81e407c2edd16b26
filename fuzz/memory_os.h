// A platform layer for the fuzz targets: one input file held in memory, read back in
// blocks of a chosen size, and a chosen current directory. Nothing touches the disk, so a
// target can run many thousand inputs a second.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/posix_os.h"
#include "support/read_sizes.h"

namespace vorak::fuzz {

// The real layer, except for the file calls the readers and the name shaping make.
class MemoryOs : public platform::PosixOs {
 public:
  // The bytes every opened file holds.
  std::string_view contents;
  // The most bytes each read delivers, one size a call in turn (none: as many as
  // asked), as a network or FUSE mount may; the end of the data still reads 0.
  testing::ReadSizes readSizes;
  // What currentDirectory answers.
  std::string directory = "/FUZZ";

  // Read calls made since the layer was made.
  std::size_t reads = 0;

  platform::Status openForReading(const std::string& path, platform::FileHandle& handle) override;
  platform::Status openForWriting(const std::string& path, platform::FileHandle& handle) override;
  platform::Status createFile(const std::string& path, platform::FileHandle& handle) override;
  platform::Status readFile(platform::FileHandle handle, char* buffer, std::size_t size,
                            std::size_t& delivered) override;
  platform::Status writeFile(platform::FileHandle handle, const char* bytes, std::size_t size,
                             std::size_t& stored) override;
  platform::Status truncateFile(platform::FileHandle handle) override;
  platform::Status closeFile(platform::FileHandle handle) override;
  platform::Status currentDirectory(std::string& answer) override;
  // Every name stands as asked: the one file is in memory, not in a directory.
  platform::FoundName findFile(const std::string& path, const platform::KnownDirectory*) override {
    return {path};
  }

 private:
  // Read position in `contents` of the one open file.
  std::size_t position_ = 0;
  bool open_ = false;
};

}  // namespace vorak::fuzz
