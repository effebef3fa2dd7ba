// Nearest-rank percentiles of a sample of durations in milliseconds.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace quillscan::bench {

class Percentiles {
  public:
    explicit Percentiles(std::vector<double> samples) : sorted_(std::move(samples)) {
        std::sort(sorted_.begin(), sorted_.end());
    }

    [[nodiscard]] bool empty() const { return sorted_.empty(); }
    [[nodiscard]] std::size_t size() const { return sorted_.size(); }

    // The smallest sample that at least `percent` % of the samples do not
    // exceed; 0 for an empty sample.
    [[nodiscard]] double At(double percent) const {
        if (sorted_.empty()) {
            return 0;
        }
        const auto rank =
            static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(size())));
        return sorted_[std::clamp<std::size_t>(rank, 1, size()) - 1];
    }

    [[nodiscard]] double Max() const { return sorted_.empty() ? 0 : sorted_.back(); }

  private:
    std::vector<double> sorted_;
};

}  // namespace quillscan::bench
