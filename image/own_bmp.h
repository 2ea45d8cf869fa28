// The BMP that this tool writes, and reads back where its rows lie, without decoding:
//
//   offset  size  value
//   0       2     "BM"
//   2       4     file size: 54 + stride x height
//   10      4     54, where the pixels start
//   14      4     40, the size of the info header
//   18      4     width W > 0
//   22      4     height H: > 0 for rows stored bottom-up, < 0 for top-down
//   26      2     1 plane
//   28      2     24 bits per pixel
//   30      4     0, no compression
//   34      4     stride x height
//   38, 42  4     256 pixels per metre, each way (only written)
//   54            rows, bottom-up: each pixel as blue, green, red, each row padded with zero
//                 bytes to the stride, a multiple of 4 bytes
//
// All numbers are little-endian. Any BMP with the 40-byte info header, one plane, 24 bits and
// no compression is read this way, wherever its pixels start, top-down or bottom-up, whatever
// its padding holds.
#ifndef QUORLIX_IMAGE_OWN_BMP_H_
#define QUORLIX_IMAGE_OWN_BMP_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "image/formats.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "io/status.h"

namespace quorlix {

// The 54-byte header of a width x height image in the layout above, and its row's bytes.
std::array<unsigned char, 54> own_bmp_header(std::uint32_t width, std::uint32_t height);
std::uint32_t own_bmp_stride(std::uint32_t width);
// Where top-down row y of a bottom-up width x height image lies in its file.
inline std::uint64_t own_bmp_row_offset(std::uint32_t width, std::uint32_t height,
                                        std::uint32_t y) {
  return 54 + std::uint64_t{own_bmp_stride(width)} * (height - 1 - y);
}

// A grey picture is saved as an 8-bit BMP instead: the same header, but 8 bits per pixel, the
// pixels from offset 1078, and between the two a palette of 256 entries, entry i being blue i,
// green i, red i and a zero byte; each row is one index a pixel, padded to a multiple of 4.
constexpr std::uint32_t kGreyBmpPixels = 54 + 256 * 4;
std::vector<unsigned char> grey_bmp_header(std::uint32_t width, std::uint32_t height);
inline std::uint32_t grey_bmp_stride(std::uint32_t width) { return (width + 3) / 4 * 4; }

// The stored rows of a BMP in the layout above: each row is `stride` bytes, blue, green, red,
// then padding. Rows are counted top-down, as the image shows them; stored rows as the file
// holds them.
class OwnBmpRows {
 public:
  // Rows are read about this many bytes at a time.
  static constexpr std::int64_t kBlockBytes = 1 << 20;

  // REQUIRES: layout.own_layout, and file stays open while this reads it.
  OwnBmpRows(const InputFile& file, const BmpHeader& layout) : file_(&file), layout_(layout) {}

  const BmpHeader& layout() const { return layout_; }
  // The stored index of top-down row y.
  std::int64_t stored(std::int64_t y) const {
    return layout_.top_down ? y : layout_.height - 1 - y;
  }

  // Visits rows [y_lo, y_hi), reading a block of stored rows at a time: bottom row first (the
  // order in which a bottom-up file stores them) or top row first. visit(row, y) may change
  // the row's stride bytes, which the next block reuses.
  enum class Order { kBottomUp, kTopDown };
  template <typename Visit>
  Status VisitRows(std::int64_t y_lo, std::int64_t y_hi, Order order, Visit&& visit) const;

  // Whether the padding bytes of stored rows [first, first + count) are all zero, as a
  // written file's are. Rows without padding pass at once.
  StatusOr<bool> PaddingIsZero(std::int64_t first, std::int64_t count) const;
  // Appends stored rows [first, first + count) to out unchanged, inside the kernel where it can.
  Status CopyStoredRows(OutputFile& out, std::int64_t first, std::int64_t count) const;

 private:
  const InputFile* file_;
  BmpHeader layout_;
  mutable std::vector<unsigned char> block_;
};

template <typename Visit>
Status OwnBmpRows::VisitRows(std::int64_t y_lo, std::int64_t y_hi, Order order,
                             Visit&& visit) const {
  const std::int64_t stride = layout_.stride;
  const std::int64_t block_rows = std::max<std::int64_t>(1, kBlockBytes / stride);
  block_.resize(static_cast<std::size_t>(std::min(block_rows, y_hi - y_lo) * stride));
  const bool bottom_up = order == Order::kBottomUp;
  for (std::int64_t done = 0; done < y_hi - y_lo;) {
    const std::int64_t n = std::min(block_rows, y_hi - y_lo - done);
    // The block's rows, top-down: [top, top + n). They are one run of stored rows.
    const std::int64_t top = bottom_up ? y_hi - done - n : y_lo + done;
    const std::int64_t first_stored = std::min(stored(top), stored(top + n - 1));
    Status read = file_->ReadExactlyAt(block_.data(), static_cast<std::size_t>(n * stride),
                                       layout_.pixel_offset + first_stored * stride);
    if (!read.ok()) return read;
    for (std::int64_t k = 0; k < n; ++k) {
      const std::int64_t y = bottom_up ? top + n - 1 - k : top + k;
      Status visited = visit(block_.data() + (stored(y) - first_stored) * stride, y);
      if (!visited.ok()) return visited;
    }
    done += n;
  }
  return Status::Ok();
}

}  // namespace quorlix

#endif  // QUORLIX_IMAGE_OWN_BMP_H_
