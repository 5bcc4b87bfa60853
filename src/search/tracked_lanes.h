// The tracked judge's lane operations (judges.h): lowering positions kept
// twice over, and watching for a draw that takes one, each in a generic
// form and an AVX-512 one.
#pragma once

#include <cstdint>

#include "search/lanes.h"

namespace shufflesort {

// Two less in the bytes of `value` above `index`, compared unsigned: for
// positions and indices kept twice over, up to 254.
template <typename Bytes>
SHUFFLESORT_LANE_INLINE void lower_twice_where_above(Bytes& value, const Bytes& index) {
  value -= (Bytes)(value > index) & 2;
}

// Watches a group's lanes, through a chunk of draws, for a draw that takes
// one of the entries whose positions a judge follows (COUNT vectors of
// bytes): keeps the least of the positions' differences from the draws'
// indices, zero exactly where an entry was taken. Two operations a
// position, off the chain of the positions' own updates.
template <typename Bytes>
struct TakenWatch {
  Bytes least = broadcast_byte<Bytes>(0xFF);

  template <std::uint32_t COUNT>
  SHUFFLESORT_LANE_INLINE void note(const Bytes* positions, const Bytes& index) {
    for (std::uint32_t k = 0; k < COUNT; ++k) {
      const Bytes differs = positions[k] ^ index;
      least = differs < least ? differs : least;
    }
  }
  // Clears the lanes of `alive` where an entry was taken.
  SHUFFLESORT_LANE_INLINE void clear_taken(Bytes& alive) const { alive &= (Bytes)(least != 0); }
};

#ifdef SHUFFLESORT_X86
// AVX-512 compares unsigned bytes into a mask, which a masked subtraction
// takes as it is.
__attribute__((target("avx512bw"))) inline void lower_twice_where_above(Bytes64& value,
                                                                        const Bytes64& index) {
  value = (Bytes64)_mm512_mask_sub_epi8((__m512i)value,
                                        _mm512_cmpgt_epu8_mask((__m512i)value, (__m512i)index),
                                        (__m512i)value, _mm512_set1_epi8(2));
}

// With AVX-512 a comparison under a mask clears the mask's bits where a
// position meets the index, in one instruction: a chain of them for each
// draw, which the next draw's need not wait for, and one AND into the
// chunk's mask.
template <>
struct TakenWatch<Bytes64> {
  __mmask64 untaken_so_far = ~__mmask64{0};

  template <std::uint32_t COUNT>
  __attribute__((target("avx512bw"))) void note(const Bytes64* positions, const Bytes64& index) {
    __mmask64 untaken_now = _mm512_cmpneq_epi8_mask((__m512i)positions[0], (__m512i)index);
    for (std::uint32_t k = 1; k < COUNT; ++k) {
      untaken_now =
          _mm512_mask_cmpneq_epi8_mask(untaken_now, (__m512i)positions[k], (__m512i)index);
    }
    untaken_so_far &= untaken_now;
  }
  __attribute__((target("avx512bw"))) void clear_taken(Bytes64& alive) const {
    alive = (Bytes64)_mm512_maskz_mov_epi8(untaken_so_far, (__m512i)alive);
  }
};
#endif

}  // namespace shufflesort
