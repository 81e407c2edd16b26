// A file system for the fuzz targets: one input file held in memory, read back in blocks
// of a chosen size, and a chosen current directory. Nothing touches the disk, so a
// target can run many thousand inputs a second. It is a plain fake of the files, the
// paths and the directories, in force for its lifetime.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/directories.h"
#include "platform/files.h"
#include "platform/layer.h"
#include "platform/paths.h"
#include "support/read_sizes.h"

namespace vorak::fuzz {

class MemoryOs : public platform::Files, public platform::Paths, public platform::Directories {
 public:
  MemoryOs() = default;
  MemoryOs(const MemoryOs&) = delete;
  MemoryOs& operator=(const MemoryOs&) = delete;

  // The bytes every opened file holds.
  std::string_view contents;
  // The most bytes each read delivers, one size a call in turn (none: as many as
  // asked), as a network or FUSE mount may; the end of the data still reads 0.
  testing::ReadSizes readSizes;
  // What currentDirectory answers.
  std::string directory = "/FUZZ";

  // Read calls made since the layer was made.
  std::size_t reads = 0;

  // The one file opens for reading; nothing can be written.
  platform::Status openForReading(const std::string& path, platform::Descriptor& file) override;
  platform::Status openForWriting(const std::string& path, platform::Descriptor& file) override;
  platform::Status createFile(const std::string& path, platform::Descriptor& file) override;
  platform::Status createNewFile(const std::string& path, platform::Descriptor& file) override;
  platform::Status openEntryForReading(const std::string& path,
                                       platform::Descriptor& file) override;
  platform::Status fileIdentity(const std::string& path, platform::FileIdentity& identity) override;
  platform::Status entryIdentity(const std::string& path,
                                 platform::FileIdentity& identity) override;
  platform::Status removeFile(const std::string& path) override;
  platform::Status renameFile(const std::string& from, const std::string& to) override;

  platform::Status readFile(const platform::Descriptor& file, char* buffer, std::size_t size,
                            std::size_t& delivered) override;
  platform::Status readFileAt(const platform::Descriptor& file, std::int64_t offset, char* buffer,
                              std::size_t size, std::size_t& delivered) override;
  platform::Status writeFile(const platform::Descriptor& file, const char* bytes, std::size_t size,
                             std::size_t& stored) override;
  platform::Status writeFileAt(const platform::Descriptor& file, std::int64_t offset,
                               const char* bytes, std::size_t size, std::size_t& stored) override;
  platform::Status truncateFile(const platform::Descriptor& file) override;
  platform::Status cutFileAt(const platform::Descriptor& file, std::int64_t length) override;
  platform::Status syncFile(const platform::Descriptor& file) override;
  platform::Status handleIdentity(const platform::Descriptor& file,
                                  platform::FileIdentity& identity) override;
  platform::Status firstHole(const platform::Descriptor& file, std::int64_t& at) override;
  platform::Status duplicateHandle(const platform::Descriptor& file,
                                   platform::Descriptor& copy) override;
  platform::Status closeFile(platform::Descriptor& file) override;

  platform::Status currentDirectory(std::string& answer) override;
  // Every name stands as asked: the one file is in memory, not in a directory.
  platform::FoundName findFile(const std::string& path, const platform::KnownDirectory*) override {
    return {path};
  }
  platform::Status lockDirectory(const std::string& directory, platform::Descriptor& lock) override;
  platform::Status syncDirectory(const std::string& directory) override;

 private:
  // Whether `file` is the one open file.
  bool isTheFile(const platform::Descriptor& file) const { return open_ && file.get() == number_; }

  // Read position in `contents` of the one open file, and the number of the descriptor
  // that stands for it.
  std::size_t position_ = 0;
  bool open_ = false;
  int number_ = -1;

  platform::Replaced<platform::Files> filesInForce_{*this};
  platform::Replaced<platform::Paths> pathsInForce_{*this};
  platform::Replaced<platform::Directories> directoriesInForce_{*this};
};

}  // namespace vorak::fuzz
