// The draw plan of a list of values, made as the search makes it.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "max_values.h"
#include "search/draw_plan.h"

inline std::unique_ptr<shufflesort::DrawPlan> plan_of(
    const std::vector<shufflesort::Value>& values) {
  std::vector<shufflesort::Value> ascending = values;
  std::sort(ascending.begin(), ascending.end());
  auto plan = std::make_unique<shufflesort::DrawPlan>();
  shufflesort::make_draw_plan(values.data(), ascending.data(), static_cast<int>(values.size()),
                              *plan);
  return plan;
}

// Whether the last two draws of `block` can take the indices `second_last`
// and `last` in an attempt that comes out in order, found literally: two of
// its copies drawn last, in either order, from a pool of them and every
// larger value, in file order.
inline bool block_can_end(const shufflesort::ScatteredBlock& block, std::uint32_t second_last,
                          std::uint32_t last) {
  for (std::uint32_t first = 0; first < block.pool_size; ++first) {
    for (std::uint32_t then = 0; then < block.pool_size; ++then) {
      if (first == then || !block.values.has(first) || !block.values.has(then)) continue;
      std::vector<std::uint32_t> pool;
      for (std::uint32_t e = 0; e < block.pool_size; ++e) {
        if (!block.values.has(e) || e == first || e == then) pool.push_back(e);
      }
      const auto taken = std::find(pool.begin(), pool.end(), first);
      if (static_cast<std::uint32_t>(taken - pool.begin()) != second_last) continue;
      pool.erase(taken);
      if (static_cast<std::uint32_t>(std::find(pool.begin(), pool.end(), then) - pool.begin()) ==
          last) {
        return true;
      }
    }
  }
  return false;
}

// block_can_end for every pair of indices of a block, worked out once.
class BlockEnds {
 public:
  explicit BlockEnds(const shufflesort::ScatteredBlock& block) : width_(block.larger + 1) {
    for (std::uint32_t second_last = 0; second_last <= width_; ++second_last) {
      for (std::uint32_t last = 0; last < width_; ++last) {
        can_end_.push_back(block_can_end(block, second_last, last));
      }
    }
  }
  bool can_end(std::uint32_t second_last, std::uint32_t last) const {
    return can_end_[second_last * width_ + last];
  }

 private:
  std::uint32_t width_;
  std::vector<bool> can_end_;
};
