// The tracked judge's lane operations (judges.h): following the larger
// values' positions through a chunk of draws, lowering those above each
// draw's index and noticing a draw that takes one. Each costs a position
// three operations a draw; the generic form spreads them over any vector
// unit, the AVX-512 one leans on its mask registers (measured faster there).
#pragma once

#include <cstdint>

#include "search/lanes.h"

namespace shufflesort {

// Generic: a position x is kept as 2x + 3, odd, and a draw's index i as
// 2i + 2, even, from twice the index. Then the greater of p - 2 and the
// lesser of p and q both lowers a position and marks a taken one:
//   - below the index (p < q): p, unchanged;
//   - the index's own entry, taken (p = q + 1): q, even;
//   - above it (p >= q + 3): p - 2, one place lower.
// An even position stays even, as p, q and p - 2 then all are. No byte
// wraps: odd kept positions are at least 3, even ones at least 2, and
// positions below 127 keep below 256.
template <typename Bytes>
struct PositionFollower {
  // Turns a position, or twice a draw's index, into its kept form.
  static SHUFFLESORT_LANE_INLINE void keep_position(Bytes& position) { position += position + 3; }
  static SHUFFLESORT_LANE_INLINE void keep_index(Bytes& twice_index) { twice_index += 2; }

  template <std::uint32_t COUNT>
  SHUFFLESORT_LANE_INLINE void follow(Bytes* positions, const Bytes& index) {
    for (std::uint32_t k = 0; k < COUNT; ++k) {
      const Bytes lower = positions[k] - 2;
      const Bytes kept = positions[k] < index ? positions[k] : index;
      positions[k] = lower > kept ? lower : kept;
    }
  }

  // Clears the lanes of `alive` where a draw took any of the positions.
  template <std::uint32_t COUNT>
  SHUFFLESORT_LANE_INLINE void clear_taken(const Bytes* positions, Bytes& alive) const {
    Bytes all_odd = positions[0];
    for (std::uint32_t k = 1; k < COUNT; ++k) all_odd &= positions[k];
    alive &= (Bytes)((all_odd & 1) != 0);
  }
};

#ifdef SHUFFLESORT_X86
// AVX-512: a position x is kept as 2x against twice the index, both up to
// 252 and compared unsigned into a mask. For each draw, a chain of
// comparisons under a mask clears the lanes where the index meets a
// position (a chain the next draw's need not wait for); a masked
// subtraction lowers the positions above it.
template <>
struct PositionFollower<Bytes64> {
  __mmask64 untaken_so_far = ~__mmask64{0};

  __attribute__((target("avx512bw"))) static void keep_position(Bytes64& position) {
    position += position;
  }
  static void keep_index(Bytes64& /*twice_index*/) {}

  template <std::uint32_t COUNT>
  __attribute__((target("avx512bw"))) void follow(Bytes64* positions, const Bytes64& index) {
    const __m512i twice_index = (__m512i)index;
    __mmask64 untaken_now = _mm512_cmpneq_epi8_mask((__m512i)positions[0], twice_index);
    for (std::uint32_t k = 1; k < COUNT; ++k) {
      untaken_now = _mm512_mask_cmpneq_epi8_mask(untaken_now, (__m512i)positions[k], twice_index);
    }
    untaken_so_far &= untaken_now;
    for (std::uint32_t k = 0; k < COUNT; ++k) {
      const __m512i position = (__m512i)positions[k];
      positions[k] = (Bytes64)_mm512_mask_sub_epi8(
          position, _mm512_cmpgt_epu8_mask(position, twice_index), position, _mm512_set1_epi8(2));
    }
  }

  template <std::uint32_t COUNT>
  __attribute__((target("avx512bw"))) void clear_taken(const Bytes64* /*positions*/,
                                                       Bytes64& alive) const {
    alive = (Bytes64)_mm512_maskz_mov_epi8(untaken_so_far, (__m512i)alive);
  }
};
#endif

}  // namespace shufflesort
