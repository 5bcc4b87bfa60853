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

// Which indices the last two draws of `block` can take in an attempt that
// comes out in order, found literally: any two of its copies drawn last,
// in either order, from a pool of them and every larger value, in file
// order.
class BlockEnds {
 public:
  explicit BlockEnds(const shufflesort::ScatteredBlock& block)
      : width_(block.larger + 1), can_end_((block.larger + 2) * width_) {
    for (std::uint32_t first = 0; first < block.pool_size; ++first) {
      for (std::uint32_t then = 0; then < block.pool_size; ++then) {
        if (first == then || !block.values.has(first) || !block.values.has(then)) continue;
        std::vector<std::uint32_t> pool;
        for (std::uint32_t e = 0; e < block.pool_size; ++e) {
          if (!block.values.has(e) || e == first || e == then) pool.push_back(e);
        }
        const auto taken = std::find(pool.begin(), pool.end(), first);
        const auto second_last = static_cast<std::uint32_t>(taken - pool.begin());
        pool.erase(taken);
        const auto last =
            static_cast<std::uint32_t>(std::find(pool.begin(), pool.end(), then) - pool.begin());
        can_end_[second_last * width_ + last] = true;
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
