// The file layer past the limits of 32 bits, on every target (32-bit ones included):
// sizes and offsets past 2 GiB and 4 GiB, on sparse files that take no room, and file
// times past January 2038.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/descriptor.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "services/backup_files.h"
#include "services/run_error.h"
#include "support/scratch_dir.h"
#include "support/test_os.h"

namespace vorak {
namespace {

using platform::Descriptor;
using platform::FileIdentity;
using platform::Status;
using testing::ScratchDir;

constexpr std::int64_t twoGiB = std::int64_t{1} << 31;
constexpr std::int64_t fourGiB = std::int64_t{1} << 32;

// Makes `name` a sparse file of `size` bytes whose last bytes are `tail`; false when the
// file system cannot hold it.
bool makeSparse(const std::string& name, std::int64_t size, const std::string& tail) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const auto at = static_cast<off_t>(size - static_cast<std::int64_t>(tail.size()));
  const bool made = ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                    ::pwrite(fd, tail.data(), tail.size(), at) == static_cast<ssize_t>(tail.size());
  return ::close(fd) == 0 && made;
}

TEST(FileLimits, OffsetsAndSizesHaveSixtyFourBits) {
  static_assert(sizeof(off_t) == 8, "file offsets of 64 bits on every target");
}

TEST(FileLimits, ASparseFileOverTwoGiBIsMeasuredSoughtAndReadAtItsFarEnd) {
  ScratchDir scratch;
  const std::string tail = "*far line\r\n";
  const std::int64_t size = twoGiB + 4096 + static_cast<std::int64_t>(tail.size());
  if (!makeSparse("BIG.ULS", size, tail)) {
    GTEST_SKIP() << "this file system holds no sparse file of 2 GiB";
  }
  auto& paths = platform::systemPaths();
  auto& files = platform::systemFiles();

  FileIdentity byName;
  ASSERT_EQ(paths.fileIdentity("BIG.ULS", byName), Status::ok);
  EXPECT_EQ(byName.size, size);
  Descriptor file;
  ASSERT_EQ(paths.openForReading("BIG.ULS", file), Status::ok);
  FileIdentity byHandle;
  ASSERT_EQ(files.handleIdentity(file, byHandle), Status::ok);
  EXPECT_EQ(byHandle.size, size);

  // The far end, past 2^31: a block read there holds the last line, then the end.
  ASSERT_EQ(
      ::lseek(file.get(), static_cast<off_t>(size - static_cast<std::int64_t>(tail.size()) - 4),
              SEEK_SET),
      static_cast<off_t>(size - static_cast<std::int64_t>(tail.size()) - 4));
  char block[512];
  std::size_t delivered = 0;
  ASSERT_EQ(files.readFile(file, block, sizeof block, delivered), Status::ok);
  EXPECT_EQ(std::string(block, delivered), std::string(4, '\0') + tail);
  ASSERT_EQ(files.readFile(file, block, sizeof block, delivered), Status::ok);
  EXPECT_EQ(delivered, 0u) << "the end of the file";
  EXPECT_EQ(files.closeFile(file), Status::ok);

  // A cut past 2^31, as a write of nothing at the position there.
  ASSERT_EQ(paths.openForWriting("BIG.ULS", file), Status::ok);
  ASSERT_EQ(::lseek(file.get(), static_cast<off_t>(twoGiB + 1), SEEK_SET),
            static_cast<off_t>(twoGiB + 1));
  EXPECT_EQ(files.truncateFile(file), Status::ok);
  EXPECT_EQ(files.closeFile(file), Status::ok);
  ASSERT_EQ(paths.fileIdentity("BIG.ULS", byName), Status::ok);
  EXPECT_EQ(byName.size, twoGiB + 1);
}

TEST(FileLimits, TheCopyCheckComparesSizesPastTwoAndFourGiB) {
  ScratchDir scratch;
  const std::string tail = "*last\r\n";
  const std::int64_t size = twoGiB + static_cast<std::int64_t>(tail.size());
  if (!makeSparse("A.ULS", size, tail)) {
    GTEST_SKIP() << "this file system holds no sparse file of 2 GiB";
  }
  testing::TestOs system;
  const struct {
    const char* what;
    std::int64_t size;
    std::string tail;
    bool same;
  } rows[] = {
      {"the same bytes, past 2 GiB", size, tail, true},
      {"a size that differs by 2^32 alone", size + fourGiB, tail, false},
      {"a size that differs by 2^31 alone", size + twoGiB, tail, false},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(makeSparse("A.BAK", row.size, row.tail)) << row.what;
    // The check passes only a backup that holds exactly the list's bytes.
    bool same = true;
    try {
      services::checkBackupCopy("A.ULS", "A.BAK");
    } catch (const services::RunError& error) {
      same = false;
      EXPECT_EQ(error.number(), 75) << row.what;
    }
    EXPECT_EQ(same, row.same) << row.what;
    services::releaseCheckedFiles();
    FileIdentity listIdentity;
    FileIdentity backupIdentity;
    ASSERT_EQ(platform::systemPaths().fileIdentity("A.ULS", listIdentity), Status::ok);
    ASSERT_EQ(platform::systemPaths().fileIdentity("A.BAK", backupIdentity), Status::ok);
    EXPECT_EQ(backupIdentity.size == listIdentity.size, row.size == size) << row.what;
  }
}

TEST(FileLimits, FileTimesPast2038AreKept) {
  ScratchDir scratch;
  scratch.write("LATE.ULS", "*line\r\n");
  // 2040-01-01 00:00:00.5 UTC and 2106-02-08, past 2^31 and 2^32 seconds.
  for (const std::int64_t seconds :
       {std::int64_t{2'208'988'800}, std::int64_t{4'294'967'296} + 1000}) {
    const timespec times[2] = {{static_cast<time_t>(seconds), 500'000'000},
                               {static_cast<time_t>(seconds), 500'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "LATE.ULS", times, 0), 0)
        << seconds << ": time_t of " << sizeof(time_t) * 8 << " bits";
    FileIdentity identity;
    ASSERT_EQ(platform::systemPaths().fileIdentity("LATE.ULS", identity), Status::ok);
    EXPECT_EQ(identity.modified, seconds * 1'000'000'000 + 500'000'000) << seconds;
  }
}

}  // namespace
}  // namespace vorak
