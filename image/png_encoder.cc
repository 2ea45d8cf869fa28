#include "image/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <thread>

#include "io/parallel_for.h"
#include "io/translate.h"

namespace quorlix {
namespace {

constexpr std::size_t kWindow = 32768;  // deflate's window, and each piece's dictionary
constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The zlib header of a deflate stream with a 32 KiB window at the fastest level.
constexpr unsigned char kZlibHeader[2] = {0x78, 0x01};

void PutBigEndian(std::uint32_t v, unsigned char* out) {
  out[0] = static_cast<unsigned char>(v >> 24);
  out[1] = static_cast<unsigned char>(v >> 16);
  out[2] = static_cast<unsigned char>(v >> 8);
  out[3] = static_cast<unsigned char>(v);
}

// A piece, deflated: its IDAT chunk's data and their CRC (the chunk's type included), and the
// Adler-32 of what it holds.
struct Piece {
  std::vector<unsigned char> data;
  std::uint32_t crc = 0, adler = 0;
};

// Deflates n bytes at `in`, the dict bytes before them as the dictionary; `first` puts the zlib
// header before them, `last` ends the stream (which the caller then ends with its Adler-32).
Status Deflate(const unsigned char* in, std::size_t n, std::size_t dict, bool first, bool last,
               Piece& piece) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Status::NoMemory();
  }
  struct End {
    z_stream* z;
    ~End() { deflateEnd(z); }
  } end{&z};
  if (dict > 0 && deflateSetDictionary(&z, in - dict, static_cast<uInt>(dict)) != Z_OK) {
    return Status::NoMemory();
  }
  const std::size_t head = first ? sizeof kZlibHeader : 0;
  // Room for the worst case, and for the empty stored block that ends the piece on a byte.
  piece.data.resize(head + deflateBound(&z, static_cast<uLong>(n)) + 16);
  std::copy(kZlibHeader, kZlibHeader + head, piece.data.data());
  z.next_in = const_cast<unsigned char*>(in);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = piece.data.data() + head;
  z.avail_out = static_cast<uInt>(piece.data.size() - head);
  const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  if (result != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0 || z.avail_out == 0) {
    return Status::Error(z.msg != nullptr ? z.msg : "deflate failed");
  }
  piece.data.resize(piece.data.size() - z.avail_out);
  piece.adler = static_cast<std::uint32_t>(adler32(1, in, static_cast<uInt>(n)));
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4);
  piece.crc = static_cast<std::uint32_t>(
      crc32(crc, piece.data.data(), static_cast<uInt>(piece.data.size())));
  return Status::Ok();
}

}  // namespace

PngEncoder::PngEncoder(std::uint32_t width, std::uint32_t height, int channels, Out out,
                       unsigned threads)
    : width_(width),
      height_(height),
      channels_(channels),
      out_(std::move(out)),
      threads_(std::min(kMostThreads,
                        threads > 0 ? threads : std::max(1u, std::thread::hardware_concurrency()))),
      row_bytes_(1 + std::size_t{width} * static_cast<std::size_t>(channels)),
      stream_bytes_(std::uint64_t{height} * row_bytes_),
      batch_pieces_(2 * std::size_t{threads_}) {}

Status PngEncoder::Chunk(const char type[4], const unsigned char* data, std::size_t n) {
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  // zlib's crc32 of no buffer is its initial value, not the CRC so far: an empty chunk's CRC is
  // its type's.
  if (n > 0) crc = crc32(crc, data, static_cast<uInt>(n));
  return Put(type, data, n, static_cast<std::uint32_t>(crc));
}

Status PngEncoder::Put(const char type[4], const unsigned char* data, std::size_t n,
                       std::uint32_t crc) {
  unsigned char head[8], tail[4];
  PutBigEndian(static_cast<std::uint32_t>(n), head);
  std::copy(type, type + 4, head + 4);
  PutBigEndian(crc, tail);
  Status put = out_(head, sizeof head);
  if (put.ok() && n > 0) put = out_(data, n);
  if (put.ok()) put = out_(tail, sizeof tail);
  return put;
}

Status PngEncoder::Start() {
  static constexpr unsigned char kColourTypes[4] = {0, 4, 2, 6};
  if (width_ == 0 || height_ == 0 || width_ > kMostSide || height_ > kMostSide || channels_ < 1 ||
      channels_ > 4) {
    return failure_ = Status::Error("no PNG has this size or these channels");
  }
  Status put = out_(kSignature, sizeof kSignature);
  if (!put.ok()) return failure_ = put;
  unsigned char header[13] = {};
  PutBigEndian(width_, header);
  PutBigEndian(height_, header + 4);
  header[8] = 8;  // bits a sample
  header[9] = kColourTypes[channels_ - 1];
  // Compression, filtering and interlacing: deflate, the adaptive filters, none.
  put = Chunk("IHDR", header, sizeof header);
  if (!put.ok()) return failure_ = put;
  gathered_.reserve(batch_pieces_ * kPieceBytes + row_bytes_ + kWindow);
  return Status::Ok();
}

Status PngEncoder::Row(const unsigned char* row) {
  if (!failure_.ok()) return failure_;
  const std::size_t at = gathered_.size();
  gathered_.resize(at + row_bytes_);
  unsigned char* out = gathered_.data() + at;
  out[0] = 1;  // Sub
  const std::size_t n = row_bytes_ - 1, bpp = static_cast<std::size_t>(channels_);
  std::copy(row, row + std::min(bpp, n), out + 1);
  for (std::size_t i = bpp; i < n; ++i)
    out[1 + i] = static_cast<unsigned char>(row[i] - row[i - bpp]);
  ++rows_;
  if (gathered_.size() - kept_ >= batch_pieces_ * kPieceBytes) return Flush(false);
  return Status::Ok();
}

Status PngEncoder::Flush(bool last) {
  const std::uint64_t available = gathered_.size() - kept_;
  const std::uint64_t final_piece = (stream_bytes_ - 1) / kPieceBytes;
  const std::uint64_t first_piece = base_ / kPieceBytes;
  // Whole pieces only, and never the one that ends the stream until the end.
  std::uint64_t end_piece = last ? final_piece + 1 : (base_ + available) / kPieceBytes;
  if (!last) end_piece = std::min(end_piece, final_piece);
  if (end_piece <= first_piece) return Status::Ok();
  std::vector<Piece> pieces(static_cast<std::size_t>(end_piece - first_piece));
  ParallelOptions options;
  options.threads = threads_;
  // TRANSLATORS: a work that can fail, in "not enough memory for writing the PNG".
  options.purpose = NC_("work", "writing the PNG");
  const unsigned char* data = gathered_.data() + kept_;
  std::vector<Status> results(pieces.size());
  Status ran = parallel_for(
      pieces.size(),
      [&](std::uint64_t i, ParallelItem&) {
        const std::uint64_t j = first_piece + i;
        const std::uint64_t from = j * kPieceBytes;
        const std::uint64_t to = std::min(from + kPieceBytes, stream_bytes_);
        const std::size_t dict = static_cast<std::size_t>(std::min<std::uint64_t>(from, kWindow));
        results[static_cast<std::size_t>(i)] =
            Deflate(data + (from - base_), static_cast<std::size_t>(to - from), dict, j == 0,
                    j == final_piece, pieces[static_cast<std::size_t>(i)]);
      },
      options);
  if (!ran.ok()) return failure_ = ran;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!results[i].ok()) return failure_ = results[i];
    const std::uint64_t j = first_piece + i;
    const std::uint64_t from = j * kPieceBytes;
    const std::uint64_t n = std::min(from + kPieceBytes, stream_bytes_) - from;
    adler_ = static_cast<std::uint32_t>(
        adler32_combine(adler_, pieces[i].adler, static_cast<z_off_t>(n)));
    Piece& piece = pieces[i];
    if (j == final_piece) {
      unsigned char trailer[4];
      PutBigEndian(adler_, trailer);
      piece.data.insert(piece.data.end(), trailer, trailer + 4);
      piece.crc = static_cast<std::uint32_t>(crc32(piece.crc, trailer, 4));
    }
    Status put = Put("IDAT", piece.data.data(), piece.data.size(), piece.crc);
    if (!put.ok()) return failure_ = put;
    std::vector<unsigned char>().swap(piece.data);
  }
  // What follows the pieces stays, with the window before it.
  const std::uint64_t new_base = std::min(end_piece * kPieceBytes, stream_bytes_);
  const std::size_t consumed = static_cast<std::size_t>(new_base - base_);
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(new_base, kWindow));
  gathered_.erase(gathered_.begin(),
                  gathered_.begin() + static_cast<std::ptrdiff_t>(kept_ + consumed - keep));
  kept_ = keep;
  base_ = new_base;
  return Status::Ok();
}

Status PngEncoder::Finish() {
  if (!failure_.ok()) return failure_;
  if (rows_ != height_) return failure_ = Status::Error("not every row was written");
  Status flushed = Flush(true);
  if (!flushed.ok()) return flushed;
  return failure_ = Chunk("IEND", nullptr, 0);
}

}  // namespace quorlix
