// Syndrome-trellis codes (Filler, Judas and Fridrich, "Minimizing additive distortion in
// steganography using syndrome-trellis codes", 2011): binary, of constraint height h = 10.
//
// The parity-check matrix H of m rows and n columns is made of m blocks, one per message bit:
// block j holds elements [start(j), start(j + 1)), start(j) = floor(j n / m), and its k-th
// element's column is kColumns[k], an h-bit number whose bit r is row j + r of H (rows past m
// are dropped). The message is the syndrome H y of the stego bits y. Every column has its
// first and last bit set, so that every element counts in its own block's row and the code's
// height is h; no two are equal. A block is at most kMaxWidth = 256 elements wide: the number
// of such columns.
//
// Embedding finds the y with that syndrome whose flipped bits cost least (the Viterbi
// algorithm over the 2^h partial syndromes), keeping every bit whose flip costs +infinity.
// Ties go to the bit that does not flip. The path back is kept whole for up to 40,960 elements
// (5 MiB), and beyond that recomputed a window of blocks at a time from state costs noted on
// the way, so that memory stays within a few megabytes; the bits are the same either way.
// The trellis runs on AVX2 where the processor has it and in plain code elsewhere; both make
// the same operations in the same order on float costs and give the same bits.
#ifndef QUORLIX_STEGO_STC_H_
#define QUORLIX_STEGO_STC_H_

#include <cstddef>
#include <cstdint>

namespace quorlix::stc {

constexpr int kHeight = 10;
constexpr int kStates = 1 << kHeight;
constexpr std::size_t kMaxWidth = 256;
// How many blocks past a run's end a run of blocks looks (embed_blocks).
constexpr std::size_t kAheadBlocks = 2 * kHeight;

// The submatrix's columns, in the order that a block takes them.
extern const std::uint16_t kColumns[kMaxWidth];

// Where block j starts, for n elements and m message bits. REQUIRES: j n < 2^64.
constexpr std::size_t block_start(std::size_t j, std::size_t n, std::size_t m) {
  return static_cast<std::size_t>(std::uint64_t{j} * n / m);
}

// Whether a code of m bits over n elements exists: no block wider than kMaxWidth.
constexpr bool fits(std::size_t n, std::size_t m) { return m > 0 && m <= n && n <= kMaxWidth * m; }

// Embeds the m message bits (one per byte, 0 or 1) into the n cover bits x: y takes the
// stego bits. cost[i] is what flipping x[i] costs; +infinity forbids it. Returns false, with y
// undefined, when no y keeps every such bit.
// REQUIRES: fits(n, m), or m == 0 (y is then x).
bool embed(const unsigned char* x, const float* cost, std::size_t n, const unsigned char* message,
           std::size_t m, unsigned char* y);

// Embeds blocks [j0, j1) of that code alone, from the partial syndrome `state` that the blocks
// before j0 left (0 before block 0): x, cost and y are those of the blocks' elements, from
// block_start(j0, n, m) on, and message their bits, from bit j0 on. The way is the cheapest
// through the blocks up to `ahead` (the lowest end state among equals), whose elements x and
// cost must then hold too; y takes its bits for every one of them, but only those before
// block j1 are its to keep, and state becomes the partial syndrome that the way leaves at j1,
// from which the blocks from j1 on go on. A code embedded a run of blocks at a time is a code
// of the whole; looking some blocks ahead keeps the cost of each run's end, chosen without
// the costs after it, small. embed is this over every block from 0. Returns false when no way
// keeps every wet bit.
// REQUIRES: fits(n, m), j0 <= j1 <= ahead <= m, state < 2^(h - 1).
bool embed_blocks(const unsigned char* x, const float* cost, std::size_t n,
                  const unsigned char* message, std::size_t m, std::size_t j0, std::size_t j1,
                  std::size_t ahead, unsigned& state, unsigned char* y);

// The m-bit syndrome of the n bits y: what embed hid in them.
// REQUIRES: fits(n, m), or m == 0.
void extract(const unsigned char* y, std::size_t n, std::size_t m, unsigned char* message);

// Which trellis runs: the processor's best, or one forced by a test that compares them.
enum class Path { kBest, kScalar, kAvx2 };
void set_path(Path path);
// Whether this processor can run the AVX2 trellis.
bool avx2_available();

// One step of the trellis, for the code's two implementations: from the state costs `from`,
// the element whose column is col, cover bit x and flip cost c gives the costs `to`, and for
// each state s bit (s & 7) of path[s >> 3] tells whether its best way in sets the stego bit.
using Step = void (*)(const float* from, float* to, unsigned char* path, unsigned col, int x,
                      float c);
void step_scalar(const float* from, float* to, unsigned char* path, unsigned col, int x, float c);
void step_avx2(const float* from, float* to, unsigned char* path, unsigned col, int x, float c);

}  // namespace quorlix::stc

#endif  // QUORLIX_STEGO_STC_H_
