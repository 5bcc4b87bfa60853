// The lane operations that the judges build on, held to their plain
// meaning lane by lane: the compaction patterns, the lowering of
// positions, the tracked judge's following of them, the quotient's shift
// and the look-up of a set of indices, in the generic form and in the
// AVX-512 one where the CPU has it.
#include "search/lanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "search/class_lanes.h"
#include "search/tracked_lanes.h"

namespace {

using shufflesort::COMPACTION_PATTERNS;

TEST(Lanes, CompactionPatternsPackEachMasksLanesInOrder) {
  for (std::uint32_t mask = 0; mask < 256; ++mask) {
    std::size_t taken = 0;
    for (std::uint32_t lane = 0; lane < 8; ++lane) {
      if ((mask >> lane & 1) == 0) continue;
      EXPECT_EQ(COMPACTION_PATTERNS.bytes[mask] >> (8 * taken) & 0xFF, lane) << mask;
      EXPECT_EQ(COMPACTION_PATTERNS.words[mask][2 * taken], 2 * lane) << mask;
      EXPECT_EQ(COMPACTION_PATTERNS.words[mask][2 * taken + 1], 2 * lane + 1) << mask;
      ++taken;
    }
    EXPECT_EQ(COMPACTION_PATTERNS.counts[mask], taken) << mask;
  }
}

// Lane by lane: one less where `compared` is above `index`, as signed
// bytes (every byte the judges compare is below 128).
template <typename Bytes>
void expect_lowered_where_above(const Bytes& value, const Bytes& compared, const Bytes& index,
                                const Bytes& lowered) {
  for (std::size_t lane = 0; lane < sizeof(Bytes); ++lane) {
    const int above = compared[lane] > index[lane] ? 1 : 0;
    EXPECT_EQ(lowered[lane], static_cast<std::uint8_t>(value[lane] - above)) << lane;
  }
}

// Random bytes below 128, with many equal pairs: the edge the judges
// depend on, a position that the draw takes, must stay where it is.
// (Filled in place: a 64-byte vector returned by value would take
// AVX-512's calling convention, which this file is not built for.)
template <typename Bytes>
void fill_some_bytes(std::mt19937& random, std::uint32_t below, Bytes& bytes) {
  for (std::size_t lane = 0; lane < sizeof(Bytes); ++lane) {
    bytes[lane] = static_cast<std::uint8_t>(random() % below);
  }
}

// 2,000 random cases of one vector width: half with bytes below 8, so
// that many lanes compare equal, and a third lowering the compared bytes
// themselves, as the tracked judge does.
template <typename Bytes>
void check_lower_where_above(std::uint32_t seed) {
  std::mt19937 random(seed);
  for (int trial = 0; trial < 2000; ++trial) {
    const std::uint32_t below = trial % 2 == 0 ? 8 : 128;
    Bytes compared;
    Bytes index;
    Bytes value;
    fill_some_bytes(random, below, compared);
    fill_some_bytes(random, below, index);
    fill_some_bytes(random, 128, value);
    if (trial % 3 == 0) value = compared;
    Bytes lowered = value;
    shufflesort::lower_where_above(lowered, compared, index);
    expect_lowered_where_above(value, compared, index, lowered);
  }
}

TEST(Lanes, LowerWhereAboveMovesExactlyThePositionsAboveTheDraw) {
  check_lower_where_above<shufflesort::Bytes16>(5);
  check_lower_where_above<shufflesort::Bytes32>(6);
}

// Six larger values' positions in pools of random sizes, followed through
// random draws by the follower and lane by lane by the plain rule (a draw
// that meets a position takes it; the positions above it move down one):
// the follower clears exactly the lanes where a draw took one, and keeps
// the others' positions as the plain rule has them. Missing values stand
// at 126, as the tracked judge puts them.
template <typename Bytes>
void check_position_follower(std::uint32_t seed) {
  constexpr std::uint32_t TRACKED = 6;
  constexpr std::uint32_t MISSING = 126;
  using Follower = shufflesort::PositionFollower<Bytes>;
  std::mt19937 random(seed);
  for (int trial = 0; trial < 500; ++trial) {
    const std::uint32_t pool = trial % 2 == 0 ? 8 + random() % 5 : 20 + random() % 81;
    const std::uint32_t present = random() % (TRACKED + 1);
    Bytes plain[TRACKED];
    for (std::uint32_t k = 0; k < TRACKED; ++k) {
      fill_some_bytes(random, pool, plain[k]);
      if (k >= present) plain[k] = shufflesort::broadcast_byte<Bytes>(MISSING);
    }
    Bytes kept[TRACKED];
    for (std::uint32_t k = 0; k < TRACKED; ++k) {
      kept[k] = plain[k];
      Follower::keep_position(kept[k]);
    }
    Follower follower;
    bool taken[sizeof(Bytes)] = {};
    const std::uint32_t draws = 1 + trial % 7;
    for (std::uint32_t draw = 0; draw < draws; ++draw) {
      Bytes index;
      fill_some_bytes(random, pool - draw, index);
      for (std::size_t lane = 0; lane < sizeof(Bytes); ++lane) {
        for (Bytes& position : plain) {
          taken[lane] |= position[lane] == index[lane];
          if (position[lane] > index[lane]) --position[lane];
        }
      }
      Bytes twice_index = index + index;
      Follower::keep_index(twice_index);
      follower.template follow<TRACKED>(kept, twice_index);
    }
    Bytes alive;
    fill_some_bytes(random, 256, alive);
    const Bytes before = alive;
    follower.template clear_taken<TRACKED>(kept, alive);
    for (std::uint32_t k = 0; k < TRACKED; ++k) Follower::keep_position(plain[k]);
    for (std::size_t lane = 0; lane < sizeof(Bytes); ++lane) {
      ASSERT_EQ(alive[lane], taken[lane] ? 0 : before[lane])
          << "trial " << trial << " lane " << lane;
      for (std::uint32_t k = 0; k < TRACKED && !taken[lane]; ++k) {
        ASSERT_EQ(kept[k][lane], plain[k][lane]) << "trial " << trial << " position " << k;
      }
    }
  }
}

TEST(Lanes, PositionFollowerLowersPositionsAndClearsExactlyTheLanesWhereADrawTookOne) {
  check_position_follower<shufflesort::Bytes16>(8);
  check_position_follower<shufflesort::Bytes32>(9);
}

// Every count a divisor's quotient takes, on every 16-bit value, as the
// plain shift gives it.
template <typename KVec>
void check_shift_right() {
  for (std::uint32_t count = 0; count < 16; ++count) {
    for (std::uint32_t first = 0; first < 0x10000; first += sizeof(KVec) / 2) {
      KVec value;
      for (std::uint32_t lane = 0; lane < sizeof(KVec) / 2; ++lane) {
        value[lane] = static_cast<std::uint16_t>(first + lane);
      }
      shufflesort::shift_right(value, shufflesort::twice(count));
      for (std::uint32_t lane = 0; lane < sizeof(KVec) / 2; ++lane) {
        ASSERT_EQ(value[lane], (first + lane) >> count) << "count " << count;
      }
    }
  }
}

TEST(Lanes, ShiftRightTakesTheCountGivenTwice) {
  check_shift_right<shufflesort::Shorts8>();
  check_shift_right<shufflesort::Shorts16>();
}

// A set as the lanes look it up holds exactly its indices, and each copy
// of its bits that a vector of up to 64 bytes loads is the same.
TEST(Lanes, ValueTableHoldsExactlyTheSetsIndices) {
  using shufflesort::Bytes16;
  using shufflesort::INDEX_BIT_BYTES;
  std::mt19937 random(11);
  for (int round = 0; round < 50; ++round) {
    shufflesort::IndexSet set;
    for (std::uint32_t index = 0; index < 128; ++index) {
      if (random() % 3 == 0) set.add(index);
    }
    for (std::uint32_t copy = 1; copy < shufflesort::INDEX_BIT_COPIES; ++copy) {
      ASSERT_EQ(0, std::memcmp(set.bits, set.bits + std::size_t{copy} * INDEX_BIT_BYTES,
                               INDEX_BIT_BYTES));
    }
    const shufflesort::ValueTable<Bytes16> table(set);
    for (std::uint32_t first = 0; first < 128; first += sizeof(Bytes16)) {
      Bytes16 entry;
      for (std::uint32_t lane = 0; lane < sizeof(Bytes16); ++lane) {
        entry[lane] = static_cast<std::uint8_t>(first + lane);
      }
      const Bytes16 has = table.holds(entry);
      for (std::uint32_t lane = 0; lane < sizeof(Bytes16); ++lane) {
        ASSERT_EQ(has[lane] != 0, set.has(first + lane)) << "index " << first + lane;
      }
    }
  }
}

#ifdef SHUFFLESORT_X86
TEST(Lanes, Avx512FormsMatchTheGenericOnes) {
  if (!__builtin_cpu_supports("avx512bw")) GTEST_SKIP() << "this CPU has no AVX-512 BW";
  check_lower_where_above<shufflesort::Bytes64>(7);
  check_position_follower<shufflesort::Bytes64>(10);
  check_shift_right<shufflesort::Shorts32>();
}
#endif

}  // namespace
