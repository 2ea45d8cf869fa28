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

}  // namespace

Status stream_hide_bmp(const InputFile& cover, const BmpHeader& bmp, const unsigned char* data,
                       std::size_t size, const std::string& image_out) {
  const std::int64_t width = bmp.width, height = bmp.height, stride = bmp.stride;
  const std::int64_t used_pixels = 8 + 3 * static_cast<std::int64_t>(size);
  const std::int64_t payload_rows = std::min(height, (used_pixels + width - 1) / width);
  // Top-down row y is stored row (height - 1 - y) in a bottom-up file, row y in a top-down one.
  auto stored = [&](std::int64_t y) { return bmp.top_down ? y : height - 1 - y; };
  auto stored_at = [&](std::int64_t y) { return bmp.pixel_offset + stored(y) * stride; };

  StatusOr<OutputFile> out = OutputFile::Create(image_out, "image file");
  if (!out.ok()) return out.status();
  const std::array<unsigned char, 54> header =
      own_bmp_header(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  out->Preallocate(header.size() + static_cast<std::uint64_t>(stride * height));
  Status put = out->Write(header.data(), header.size());
  if (!put.ok()) return put;

  const std::int64_t chunk_rows = std::max<std::int64_t>(1, kChunkBytes / stride);
  std::vector<unsigned char> chunk(static_cast<std::size_t>(chunk_rows * stride));
  // Writes rows from y down to y_end (exclusive) in the output's order, bottom row first, each
  // through `change` and with its padding zeroed.
  auto write_rows = [&](std::int64_t y, std::int64_t y_end, auto&& change) -> Status {
    while (y > y_end) {
      const std::int64_t n = std::min(chunk_rows, y - y_end);
      // The rows y - 1 down to y - n, read as the run of stored rows they are.
      const std::int64_t low = bmp.top_down ? y - n : y - 1;
      Status read =
          cover.ReadExactlyAt(chunk.data(), static_cast<std::size_t>(n * stride), stored_at(low));
      if (!read.ok()) return read;
      for (std::int64_t k = 0; k < n; ++k) {
        const std::int64_t row_y = y - 1 - k;
        unsigned char* row = chunk.data() + (bmp.top_down ? n - 1 - k : k) * stride;
        change(row, row_y);
        std::fill(row + 3 * width, row + stride, 0);
        if (bmp.top_down) {
          Status wrote = out->Write(row, static_cast<std::size_t>(stride));
          if (!wrote.ok()) return wrote;
        }
      }
      if (!bmp.top_down) {
        Status wrote = out->Write(chunk.data(), static_cast<std::size_t>(n * stride));
        if (!wrote.ok()) return wrote;
      }
      y -= n;
    }
    return Status::Ok();
  };

  // The rows below the payload, as they are.
  const std::int64_t untouched = height - payload_rows;
  StatusOr<bool> zero_padding =
      bmp.top_down ? StatusOr<bool>(false) : PaddingIsZero(cover, bmp, 0, untouched);
  if (!zero_padding.ok()) return zero_padding.status();
  if (*zero_padding) {
    put = out->CopyFrom(cover, bmp.pixel_offset, static_cast<std::uint64_t>(untouched * stride));
  } else {
    put = write_rows(height, payload_rows, [](unsigned char*, std::int64_t) {});
  }
  if (!put.ok()) return put;

  // The rows that the payload reaches, embedded where they lie.
  put = write_rows(payload_rows, 0, [&](unsigned char* row, std::int64_t y) {
    embed_payload_bgr_run(row, y * width, width, data, size);
  });
  if (!put.ok()) return put;
  return out->Commit();
}

}  // namespace quorlix
