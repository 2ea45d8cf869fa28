// The trellis step on AVX2, eight states at a time: the same adds and comparisons as the plain
// step, in the same order, so the same costs and path bits. This unit alone is built for AVX2;
// the code calls it only where the processor has it.
#include <immintrin.h>

#include "stego/stc.h"

namespace quorlix::stc {

void step_avx2(const float* from, float* to, unsigned char* path, unsigned col, int x, float c) {
  // State s = 8 g + lane meets s ^ col = 8 (g ^ col / 8) + (lane ^ col % 8): a group of eight
  // and its lanes in another order.
  const unsigned high = col >> 3;
  const __m256i lanes = _mm256_xor_si256(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                         _mm256_set1_epi32(static_cast<int>(col & 7)));
  const __m256 keep_cost = _mm256_set1_ps(x ? c : 0.0f);
  const __m256 set_cost = _mm256_set1_ps(x ? 0.0f : c);
  for (unsigned group = 0; group < kStates / 8; ++group) {
    const __m256 keep = _mm256_add_ps(_mm256_loadu_ps(from + 8 * group), keep_cost);
    const __m256 other =
        _mm256_permutevar8x32_ps(_mm256_loadu_ps(from + 8 * (group ^ high)), lanes);
    const __m256 set = _mm256_add_ps(other, set_cost);
    // A tie goes to the way in that leaves the cover bit as it is.
    const __m256 take =
        x ? _mm256_cmp_ps(set, keep, _CMP_LE_OQ) : _mm256_cmp_ps(set, keep, _CMP_LT_OQ);
    _mm256_storeu_ps(to + 8 * group, _mm256_blendv_ps(keep, set, take));
    path[group] = static_cast<unsigned char>(_mm256_movemask_ps(take));
  }
}

}  // namespace quorlix::stc
