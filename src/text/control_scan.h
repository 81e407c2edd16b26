// The search for control bytes (00h to 1Fh) in text, 32, 16 or 8 bytes at a time. Every byte
// that the line reader, the redirected output and the screen grid treat apart from plain
// text is a control byte, so each of them finds the next one here and handles the bytes
// in between as one piece; a control byte that is plain to the caller (a TAB to the line
// reader, say) is passed over by searching again behind it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// AVX2 for the marks of a whole block, chosen when the program runs: x86-64 processors
// all have SSE2, and most have AVX2 as well. It is there because the filter runs about
// 2 % faster with it than with SSE2 alone (bench/compare_builds.py).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VORAK_CONTROL_SCAN_AVX2 1
#endif

namespace vorak::text {

#if defined(__SSE2__)
// Bit i set: byte i of `bytes` is a control byte, which the unsigned minimum with 1Fh
// leaves as it is.
inline std::uint32_t controlMaskOf16(__m128i bytes) {
  const __m128i highestControl = _mm_set1_epi8(0x1F);
  return static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, highestControl), bytes)));
}
#endif

// The first byte below 20h in [at, end), or `end`; looks at 8 bytes at a time where the
// byte order allows, one at a time otherwise.
inline const char* firstControlByteByWords(const char* at, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highBits = 0x8080808080808080u;
    while (end - at >= 8) {
      std::uint64_t word;
      std::memcpy(&word, at, sizeof word);
      // The high bit of a byte below 20h, and of none in front of it: only a byte below
      // 20h borrows, so the bytes below the first one are subtracted exactly (the bytes
      // above it may show false hits, which are never looked at).
      const std::uint64_t hits = (word - ones * 0x20) & ~word & highBits;
      if (hits != 0) return at + std::countr_zero(hits) / 8;
      at += 8;
    }
  }
  while (at != end && static_cast<unsigned char>(*at) >= 0x20) ++at;
  return at;
}

// The first byte below 20h in [at, end), or `end`: 32 bytes a step with SSE2, else by
// words. Reads no byte outside [at, end).
inline const char* firstControlByte(const char* at, const char* end) {
#if defined(__SSE2__)
  if (end - at >= 16) {
    // Bit i set: byte i of the 16 at `from` is a control byte.
    auto controlMask = [](const char* from) {
      return controlMaskOf16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    };
    while (end - at >= 32) {
      const std::uint32_t mask = controlMask(at) | controlMask(at + 16) << 16;
      if (mask != 0) return at + std::countr_zero(mask);
      at += 32;
    }
    if (end - at >= 16) {
      if (const std::uint32_t mask = controlMask(at)) return at + std::countr_zero(mask);
      at += 16;
    }
    if (at == end) return end;
    // The last 16 bytes: those in front of `at` were found plain already.
    const char* const last = end - 16;
    const unsigned mask = controlMask(last);
    return mask != 0 ? last + std::countr_zero(mask) : end;
  }
#endif
  return firstControlByteByWords(at, end);
}

// Bit i set: byte i of the 64 at `at` is below 20h.
inline std::uint64_t controlBytesOf64(const char* at) {
#if defined(__SSE2__)
  const __m128i highestControl = _mm_set1_epi8(0x1F);
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t bits = 0;
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
    // Zero after the saturating subtraction of 1Fh: the byte was at most 1Fh.
    const auto mask = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(bytes, highestControl), zero)));
    bits |= static_cast<std::uint64_t>(mask) << (16 * part);
  }
  return bits;
#else
  std::uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) {
    if (static_cast<unsigned char>(at[i]) < 0x20) bits |= std::uint64_t{1} << i;
  }
  return bits;
#endif
}

// Bit i % 64 of bits[i / 64] set: byte i of the 64 * `words` at `at` is below 20h.
inline void controlBytesOfWords(const char* at, std::uint64_t* bits, std::size_t words) {
  for (std::size_t word = 0; word < words; ++word) bits[word] = controlBytesOf64(at + 64 * word);
}

#if defined(VORAK_CONTROL_SCAN_AVX2)
// controlBytesOfWords with AVX2, 32 bytes a step; only for a processor that has it.
[[gnu::target("avx2")]] inline void controlBytesOfWordsAvx2(const char* at, std::uint64_t* bits,
                                                            std::size_t words) {
  const __m256i highestControl = _mm256_set1_epi8(0x1F);
  const __m256i zero = _mm256_setzero_si256();
  for (std::size_t word = 0; word < words; ++word) {
    const char* const from = at + 64 * word;
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
    // Zero after the saturating subtraction of 1Fh: the byte was at most 1Fh.
    const auto lowMask = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_subs_epu8(low, highestControl), zero)));
    const auto highMask = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_subs_epu8(high, highestControl), zero)));
    bits[word] = lowMask | static_cast<std::uint64_t>(highMask) << 32;
  }
}

// Whether the processor runs AVX2 code.
inline bool processorHasAvx2() { return __builtin_cpu_supports("avx2"); }
#endif

// controlBytesOfWords with the widest steps that the processor takes.
inline void controlBytesOfBlock(const char* at, std::uint64_t* bits, std::size_t words) {
#if defined(VORAK_CONTROL_SCAN_AVX2)
  if (processorHasAvx2()) {
    controlBytesOfWordsAvx2(at, bits, words);
    return;
  }
#endif
  controlBytesOfWords(at, bits, words);
}

}  // namespace vorak::text
