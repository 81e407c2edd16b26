// The I/O floor of the star-line filter: what any program must do that reads its input
// in 512-byte blocks and writes its output in full 512-byte blocks, and nothing more.
//
//   vorak-bench-floor IN OUT
//
// It opens IN, then creates OUT (in the order VORAK opens the backup and the list),
// reads IN with read() of 512 bytes, keeps each line whose first byte is "*" together
// with its line end, and writes the kept bytes with write() of 512 bytes, the rest
// with one shorter write at the end. A line ends at LF; the generated lists end every
// line in CR LF, so the kept bytes are VORAK's kept lines exactly. It does not write
// the last line once more as VORAK does: one line of output is below anything measured.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t blockSize = 512;

// Writes all of `size` bytes; false on any failure.
bool writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t done = write(fd, bytes, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IN OUT\n", argv[0]);
    return 2;
  }
  const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    std::perror(argv[2]);
    return 1;
  }
  char block[blockSize];
  char pending[blockSize];
  std::size_t pendingSize = 0;
  bool atLineStart = true;
  bool keeping = false;
  for (;;) {
    const ssize_t got = read(in, block, blockSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::perror(argv[1]);
      return 1;
    }
    if (got == 0) break;
    const char* at = block;
    const char* const end = block + got;
    while (at < end) {
      if (atLineStart) keeping = *at == '*';
      const char* lineEnd = static_cast<const char*>(std::memchr(at, '\n', end - at));
      const char* stop = lineEnd != nullptr ? lineEnd + 1 : end;
      atLineStart = lineEnd != nullptr;
      if (keeping) {
        // Copy the kept piece into the output block, writing each block as it fills.
        while (at < stop) {
          std::size_t piece = static_cast<std::size_t>(stop - at);
          if (piece > blockSize - pendingSize) piece = blockSize - pendingSize;
          std::memcpy(pending + pendingSize, at, piece);
          pendingSize += piece;
          at += piece;
          if (pendingSize == blockSize) {
            if (!writeAll(out, pending, blockSize)) {
              std::perror(argv[2]);
              return 1;
            }
            pendingSize = 0;
          }
        }
      }
      at = stop;
    }
  }
  if (pendingSize > 0 && !writeAll(out, pending, pendingSize)) {
    std::perror(argv[2]);
    return 1;
  }
  if (close(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  close(in);
  return 0;
}
