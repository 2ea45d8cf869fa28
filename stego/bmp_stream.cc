#include "stego/bmp_stream.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "io/output_file.h"
#include "stego/bit_codec.h"

namespace quorlix {
namespace {

// Rows are read and written about this many bytes at a time.
constexpr std::int64_t kChunkBytes = 1 << 20;

// Whether every padding byte of the cover's stored rows [first, first + rows) is zero, as the
// output's are. A row without padding passes at once.
StatusOr<bool> PaddingIsZero(const InputFile& cover, const BmpHeader& bmp, std::int64_t first,
                             std::int64_t rows) {
  const std::int64_t pad = bmp.stride - 3 * bmp.width;
  if (pad == 0) return true;
  unsigned char bytes[3];
  for (std::int64_t r = first; r < first + rows; ++r) {
    Status read = cover.ReadExactlyAt(bytes, static_cast<std::size_t>(pad),
                                      bmp.pixel_offset + r * bmp.stride + 3 * bmp.width);
    if (!read.ok()) return read;
    for (std::int64_t i = 0; i < pad; ++i) {
      if (bytes[i] != 0) return false;
    }
  }
  return true;
}

// Visits rows y_hi - 1 down to y_lo, the bottom one first as the file stores them, reading a
// block of stored rows at a time: visit(row, y) may change the row, which holds stride bytes.
template <typename Visit>
Status VisitRows(const InputFile& file, const BmpHeader& bmp, std::vector<unsigned char>& block,
                 std::int64_t y_lo, std::int64_t y_hi, Visit&& visit) {
  const std::int64_t stride = bmp.stride;
  const std::int64_t block_rows = std::max<std::int64_t>(1, kChunkBytes / stride);
  block.resize(static_cast<std::size_t>(block_rows * stride));
  for (std::int64_t y = y_hi; y > y_lo;) {
    const std::int64_t n = std::min(block_rows, y - y_lo);
    // Top-down row y is stored row y in a top-down file, row (height - 1 - y) in a bottom-up one:
    // rows y - 1 down to y - n are one run of stored rows, from its lowest stored index.
    const std::int64_t first_stored = bmp.top_down ? y - n : bmp.height - y;
    Status read = file.ReadExactlyAt(block.data(), static_cast<std::size_t>(n * stride),
                                     bmp.pixel_offset + first_stored * stride);
    if (!read.ok()) return read;
    for (std::int64_t k = 0; k < n; ++k) {
      Status visited = visit(block.data() + (bmp.top_down ? n - 1 - k : k) * stride, y - 1 - k);
      if (!visited.ok()) return visited;
    }
    y -= n;
  }
  return Status::Ok();
}

}  // namespace

Status stream_hide_bmp(const InputFile& cover, const BmpHeader& bmp, const unsigned char* data,
                       std::size_t size, const std::string& image_out) {
  const std::int64_t width = bmp.width, height = bmp.height, stride = bmp.stride;
  const std::int64_t used_pixels = 8 + 3 * static_cast<std::int64_t>(size);
  const std::int64_t payload_rows = std::min(height, (used_pixels + width - 1) / width);
  StatusOr<OutputFile> out = OutputFile::Create(image_out, "image file");
  if (!out.ok()) return out.status();
  const std::array<unsigned char, 54> header =
      own_bmp_header(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  out->Preallocate(header.size() + static_cast<std::uint64_t>(stride * height));
  Status put = out->Write(header.data(), header.size());
  if (!put.ok()) return put;

  std::vector<unsigned char> block;
  // Writes rows from y_hi - 1 down to y_lo, in the output's order, each through `change` and
  // with its padding zeroed.
  auto write_rows = [&](std::int64_t y_lo, std::int64_t y_hi, auto&& change) -> Status {
    return VisitRows(cover, bmp, block, y_lo, y_hi, [&](unsigned char* row, std::int64_t y) {
      change(row, y);
      std::fill(row + 3 * width, row + stride, 0);
      return out->Write(row, static_cast<std::size_t>(stride));
    });
  };

  // The rows below the payload, as they are.
  const std::int64_t untouched = height - payload_rows;
  StatusOr<bool> zero_padding =
      bmp.top_down ? StatusOr<bool>(false) : PaddingIsZero(cover, bmp, 0, untouched);
  if (!zero_padding.ok()) return zero_padding.status();
  if (*zero_padding) {
    put = out->CopyFrom(cover, bmp.pixel_offset, static_cast<std::uint64_t>(untouched * stride));
  } else {
    put = write_rows(payload_rows, height, [](unsigned char*, std::int64_t) {});
  }
  if (!put.ok()) return put;

  // The rows that the payload reaches, embedded where they lie.
  put = write_rows(0, payload_rows, [&](unsigned char* row, std::int64_t y) {
    embed_payload_bgr_run(row, y * width, width, data, size);
  });
  if (!put.ok()) return put;
  return out->Commit();
}

StatusOr<long> read_bmp_payload_length(const InputFile& image, const BmpHeader& bmp) {
  const std::int64_t header_rows = std::min(bmp.height, (8 + bmp.width - 1) / bmp.width);
  long length = 0;
  std::vector<unsigned char> block;
  Status read =
      VisitRows(image, bmp, block, 0, header_rows, [&](unsigned char* row, std::int64_t y) {
        for (std::int64_t x = 0; x < bmp.width; ++x) {
          const std::int64_t p = y * bmp.width + x;
          if (p >= 8) break;
          for (int c = 0; c < 3; ++c) {  // stored blue, green, red
            length |= static_cast<long>(row[3 * x + 2 - c] & 1) << (23 - (3 * p + c));
          }
        }
        return Status::Ok();
      });
  if (!read.ok()) return read;
  return length;
}

Status stream_extract_bmp(const InputFile& image, const BmpHeader& bmp, unsigned char* out,
                          std::size_t size) {
  const std::int64_t used_pixels = 8 + 3 * static_cast<std::int64_t>(size);
  const std::int64_t rows = std::min(bmp.height, (used_pixels + bmp.width - 1) / bmp.width);
  std::vector<unsigned char> block;
  return VisitRows(image, bmp, block, 0, rows, [&](unsigned char* row, std::int64_t y) {
    extract_payload_bgr_run(row, y * bmp.width, bmp.width, out, size);
    return Status::Ok();
  });
}

}  // namespace quorlix
