// What each draw must take for an attempt to come out in order, as tests
// and judges that vector lanes can apply in any order, and the order that
// costs least (stage_order.h).
//
// Draw i must take the i-th smallest value. Group the draws by value: the
// block of a value is the draws that take its copies. When every earlier
// draw came out in order, the pool at the block's first draw holds exactly
// this value and the larger ones, in file order (the block's first pool),
// so whether the block comes out right depends on its own draws only: the
// blocks are independent tests. Some draws need no history at all ("fixed
// tests"): the first draw of any block must hit one of the value's indices
// in the first pool, and a block whose copies stand together keeps them
// together, so its draw q must hit the window low .. low+copies-1-q. The
// other draws of a block whose copies are scattered among larger values
// are judged draw after draw, each lane keeping what the block's earlier
// draws did (judges.h); its last draw also gets a fixed test that any
// ordered attempt passes (FixedTest).
#pragma once

#include <cstdint>

#include "max_values.h"

namespace shufflesort {

// A set of compacted pool indices, all below 128, as bits, and as the
// lanes look it up: 16 bytes of bits, repeated so that a vector of up to
// 64 bytes loads them whole, and a byte of all-ones or zero for each index.
constexpr std::uint32_t INDEX_BIT_BYTES = 16;
constexpr std::uint32_t INDEX_BIT_COPIES = 4;

struct IndexSet {
  std::uint64_t words[2] = {};
  std::uint8_t bits[INDEX_BIT_COPIES * INDEX_BIT_BYTES] = {};
  std::uint8_t flags[128] = {};

  void add(std::uint32_t index) {
    words[index / 64] |= std::uint64_t{1} << (index % 64);
    for (std::uint32_t copy = 0; copy < INDEX_BIT_COPIES; ++copy) {
      bits[copy * INDEX_BIT_BYTES + index / 8] |= static_cast<std::uint8_t>(1u << (index % 8));
    }
    flags[index] = 0xFF;
  }
  bool has(std::uint32_t index) const { return ((words[index / 64] >> (index % 64)) & 1) != 0; }
};

// r % divisor for a result r < 2^15 in 16-bit lanes: the quotient is
// ((r * magic) >> 16) >> shift, with shift = ceil(log2 divisor) - 1 and
// magic = ceil(2^(16 + shift) / divisor), which is below 2^16 and exact
// for every r below 2^15 and every divisor from 2 to 128.
struct Divisor {
  std::uint16_t divisor = 2;
  std::uint16_t magic = 1u << 15;
  std::uint16_t shift = 0;
};

Divisor make_divisor(std::uint32_t divisor);

// A draw judged on its own: its compacted index must be in `allowed`. The
// first draw of a scattered block (`block`) is judged by the block's own
// judge, and by a pair table; the others are judged in stages of their
// own. Most are exact: a window of copies that stand together, or the
// first draw of a block. The last draw of a scattered block is judged too,
// by a test that any ordered attempt passes but others may pass as well:
// seen from the end, the shuffle puts the block's last copy back among the
// larger values, so its index must be a gap between them that holds a copy.
struct FixedTest {
  std::uint32_t draw = 0;
  std::uint32_t pool_size = 0;  // the divisor of the draw's result
  IndexSet allowed;
  int block = -1;
  // The second-to-last draw of this block, or -1: what it allows depends
  // on the last draw, so it is judged only with that one, by a pair table
  // (DrawPair::ends_block), and `allowed` holds the indices that some last
  // draw goes with.
  int ends_block = -1;
  double pass_chance = 1;
};

// A block with at most this many larger values in its first pool is
// "tracked": each lane follows the larger values' compacted indices, and a
// draw fails when it takes one of them. Each costs every lane a few
// operations a draw, so blocks with more are judged otherwise.
constexpr std::uint32_t MAX_TRACKED = 16;
// A scattered block's lanes carry one byte for each of its earlier draws,
// up to this many; the exact check judges what passes them.
constexpr std::uint32_t MAX_DEPTH = 64;

// A block whose copies are scattered among larger values in its first pool.
struct ScatteredBlock {
  std::uint32_t first_draw = 0;
  std::uint32_t copies = 0;
  std::uint32_t pool_size = 0;  // of the first pool
  IndexSet values;              // the first pool's indices holding the block's value
  // The gaps between the larger values that hold a copy, and those that
  // hold two or more, numbered by the larger values before them.
  IndexSet gaps;
  IndexSet gaps_twice;
  // The pairs of indices its last two draws may take (block_end_passes),
  // counted when it has a test of its second-to-last draw.
  std::uint32_t end_pairs = 0;
  std::uint32_t larger = 0;  // values in the first pool larger than the block's
  bool tracked = false;
  std::uint8_t larger_indices[MAX_TRACKED] = {};  // their indices, when few enough to track
  double pass_chance = 1;                         // of the whole block
  // Draws judged between two compactions of the survivors.
  std::uint32_t chunk = 2;
};

// Two draws judged at once by a pair table (pair_table.h): two fixed tests,
// the first two draws of a scattered block, or its last two.
struct DrawPair {
  bool used = false;
  std::uint32_t lead_draw = 0;
  std::uint32_t second_draw = 0;
  int lead_test = -1;
  int second_test = -1;  // -1 when the pair is a block's first two draws
  int block = -1;        // that block
  double pass_chance = 1;
  int ends_block = -1;  // the block whose last two draws the pair is
};

// Whether the last two draws of a scattered block may take the indices
// `second_last` and `last` in an attempt that comes out in order. Its last
// two copies then stand in gaps g <= h between the larger values (the same
// one only when it holds two), at indices g and h + 1 of the pool of the
// second-to-last draw: taking g first leaves the other at h, and taking
// h + 1 first leaves it at g.
bool block_end_passes(const ScatteredBlock& block, std::uint32_t second_last, std::uint32_t last);

// The most fixed tests judged before the survivors are compacted, and the
// share of candidates at which a stage of them stops.
constexpr int MAX_STAGE_TESTS = 8;
constexpr double STAGE_CHANCE = 0.5;

// One stage of judging: fixed tests, or a scattered block from its draw
// `from` on (the draws before it already judged, and carried by the
// lanes). Test stages before the pair's block keep the two bytes its
// lanes carry (`keeps`). A stage of no tests passes every candidate and
// only compacts them: it goes first after a pair table, unless fixed tests
// come first and most of the table's entries pass (stage_order.cpp).
// A block judged from its first draw after a pair table that judged that
// draw already (`first_passed`: the draw is one of the pair's tests) has
// every lane pass it, so its first chunk takes one draw more.
struct Stage {
  int tests[MAX_STAGE_TESTS] = {};
  int test_count = 0;
  int block = -1;
  std::uint32_t from = 0;
  std::uint32_t keeps = 0;
  bool first_passed = false;

  bool only_compacts() const { return block < 0 && test_count == 0; }
  // The draws of the stage's first chunk, for a block judged `chunk` at a time.
  std::uint32_t first_chunk(std::uint32_t chunk) const { return chunk + (first_passed ? 1 : 0); }
};

// The stages in judging order, and what they cost a candidate on average,
// in lane cycles (see stage_order.cpp).
struct StageList {
  Stage stages[MAX_VALUES] = {};
  int count = 0;
  double cost = 0;
};

struct DrawPlan {
  int count = 0;
  FixedTest tests[MAX_VALUES];
  int test_count = 0;
  ScatteredBlock blocks[MAX_VALUES / 2];
  int block_count = 0;
  // Every test and block, for candidates of any kind.
  StageList all_stages;
  // What the pair leaves, for the candidates of a pair table.
  DrawPair pair;
  StageList after_pair;
  // What judging an attempt costs on average, in lane cycles: every stage,
  // or the pair table and the stages after it.
  double cost_without_pair = 0;
  double cost_with_pair = 0;
  Divisor divisors[MAX_VALUES + 1];  // by divisor
};

// Chooses how `block` is judged from its draw `from` on (0, or 2 after a
// pair table): tracked when that costs less, and its chunk of draws.
void choose_judge(ScatteredBlock& block, std::uint32_t from);

// The plan for `values` (count >= 2); `ascending` is them sorted.
void make_draw_plan(const Value* values, const Value* ascending, int count, DrawPlan& plan);

// Whether any attempt can fail: false when all the values are equal.
inline bool any_test(const DrawPlan& plan) { return plan.test_count > 0; }

}  // namespace shufflesort
