// HILL costs (Li, Wang, Huang and Li, "A new cost function for spatial image steganography",
// 2014): what changing a sample by one costs, high where the picture is smooth and low where
// it is busy, for one plane of 8-bit samples:
//
//   R    = X * KB, the high-pass Ker-Boehme filter  -1  2 -1
//                                                    2 -4  2
//                                                   -1  2 -1
//   xi   = |R| * L1, the mean over 3 x 3
//   cost = (1 / xi) * L2, the mean over 15 x 15
//
// Each filter reads past the plane's edges through symmetric borders: the row or column k past
// an edge is the one k - 1 inside it (MATLAB's 'symmetric'). 1 / xi is taken as 1 / (xi +
// 10^-10), at most 10^10, for a flat neighbourhood. The means are box filters run as sums
// along rows and then columns, added and taken away in double precision as the window moves,
// so the cost is linear in the samples; every operation is done in one fixed order, without
// contracting any into a fused multiply-add, so that the costs are the same everywhere.
#ifndef QUORLIX_STEGO_HILL_H_
#define QUORLIX_STEGO_HILL_H_

#include <cstdint>
#include <functional>

namespace quorlix {

// The costs of a width x height plane, row-major, into costs (width x height floats).
// REQUIRES: width, height >= 1.
void hill_costs(const unsigned char* plane, std::int64_t width, std::int64_t height, float* costs);
// The same costs a row at a time, top down, handed to row_done(y, row) as each is ready: the
// working memory is a few rows, whatever the height.
void hill_cost_rows(const unsigned char* plane, std::int64_t width, std::int64_t height,
                    const std::function<void(std::int64_t, const float*)>& row_done);
// The costs of rows [first, end) alone, as the whole plane's are, but with the column window
// summed afresh at row `first` rather than moved down from row 0: the same to rounding, and the
// same bits whatever else runs, so that bands can be computed on different threads.
// REQUIRES: 0 <= first < end <= height.
void hill_cost_band(const unsigned char* plane, std::int64_t width, std::int64_t height,
                    std::int64_t first, std::int64_t end,
                    const std::function<void(std::int64_t, const float*)>& row_done);

}  // namespace quorlix

#endif  // QUORLIX_STEGO_HILL_H_
