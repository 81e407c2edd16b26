// A checksum of a file's bytes that a later run can compare, on this machine or another:
// XXH64 (seed 0), taken block by block, so that it does not depend on how the bytes were
// read, and put together from the bytes themselves, so that it does not depend on the
// machine's byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorak {

// The XXH64 checksum of bytes taken in pieces of any size.
class Checksum {
 public:
  // Takes the next bytes.
  void take(std::string_view bytes) {
    total_ += bytes.size();
    auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
    if (held_ != 0) {
      while (left != 0 && held_ < stripe) {
        pending_[held_++] = *at++;
        --left;
      }
      if (held_ < stripe) return;
      takeStripe(pending_);
      held_ = 0;
    }
    for (; left >= stripe; left -= stripe, at += stripe) takeStripe(at);
    while (left != 0) {
      pending_[held_++] = *at++;
      --left;
    }
  }

  // The checksum of every byte taken so far.
  std::uint64_t value() const {
    std::uint64_t hash;
    if (total_ >= stripe) {
      hash = rotateLeft(lanes_[0], 1) + rotateLeft(lanes_[1], 7) + rotateLeft(lanes_[2], 12) +
             rotateLeft(lanes_[3], 18);
      for (const std::uint64_t lane : lanes_) hash = (hash ^ round(0, lane)) * prime1 + prime4;
    } else {
      hash = prime5;
    }
    hash += total_;
    const unsigned char* at = pending_;
    std::size_t left = held_;
    for (; left >= 8; left -= 8, at += 8) {
      hash ^= round(0, word64(at));
      hash = rotateLeft(hash, 27) * prime1 + prime4;
    }
    if (left >= 4) {
      hash ^= word32(at) * prime1;
      hash = rotateLeft(hash, 23) * prime2 + prime3;
      left -= 4;
      at += 4;
    }
    for (; left != 0; --left, ++at) {
      hash ^= *at * prime5;
      hash = rotateLeft(hash, 11) * prime1;
    }
    hash ^= hash >> 33;
    hash *= prime2;
    hash ^= hash >> 29;
    hash *= prime3;
    hash ^= hash >> 32;
    return hash;
  }

 private:
  static constexpr std::size_t stripe = 32;  // bytes the four lanes take at a time
  static constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87u;
  static constexpr std::uint64_t prime2 = 0xC2B2AE3D27D4EB4Fu;
  static constexpr std::uint64_t prime3 = 0x165667B19E3779F9u;
  static constexpr std::uint64_t prime4 = 0x85EBCA77C2B2AE63u;
  static constexpr std::uint64_t prime5 = 0x27D4EB2F165667C5u;

  static constexpr std::uint64_t rotateLeft(std::uint64_t x, int bits) {
    return (x << bits) | (x >> (64 - bits));
  }
  static constexpr std::uint64_t round(std::uint64_t lane, std::uint64_t input) {
    return rotateLeft(lane + input * prime2, 31) * prime1;
  }
  // The little-endian word of 8 (4) bytes at `at`.
  static std::uint64_t word64(const unsigned char* at) {
    std::uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = word << 8 | at[i];
    return word;
  }
  static std::uint64_t word32(const unsigned char* at) {
    std::uint64_t word = 0;
    for (int i = 3; i >= 0; --i) word = word << 8 | at[i];
    return word;
  }
  void takeStripe(const unsigned char* at) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      lanes_[lane] = round(lanes_[lane], word64(at + 8 * lane));
    }
  }

  std::uint64_t lanes_[4] = {prime1 + prime2, prime2, 0, 0 - prime1};
  unsigned char pending_[stripe] = {};  // bytes taken that fill no stripe yet
  std::size_t held_ = 0;                // how many of them
  std::uint64_t total_ = 0;             // bytes taken in all
};

}  // namespace vorak
