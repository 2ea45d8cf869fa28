// A PNG written on every core. Its rows are filtered by Sub (each byte less the one a pixel
// before it), and the filtered stream is cut into pieces of kPieceBytes, each deflated at level
// 1 on its own, with the 32 KiB before it as its dictionary, and ended on a byte by an empty
// stored block: the pieces, one IDAT chunk each, join into one zlib stream, whose Adler-32 is
// put together from theirs, as pigz does. Where the pieces fall depends on the image's size
// alone, so the file's bytes are the same whatever the number of threads.
//
// Rows are gathered until a batch of pieces for every thread is full; the batch is then
// compressed at once, and written in order.
#ifndef QUORLIX_IMAGE_PNG_ENCODER_H_
#define QUORLIX_IMAGE_PNG_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "io/status.h"

namespace quorlix {

class PngEncoder {
 public:
  static constexpr std::size_t kPieceBytes = std::size_t{256} << 10;
  // At most this many threads, so that the batch stays small: about 1.25 MiB a thread (its
  // pieces' rows, their output and a deflate stream's state), kMostBytes in all.
  static constexpr unsigned kMostThreads = 16;
  static constexpr std::size_t kMostBytes = std::size_t{24} << 20;
  // PNG's own limit on either side.
  static constexpr std::uint32_t kMostSide = 0x7FFFFFFF;
  // Takes the file's next n bytes, in order.
  using Out = std::function<Status(const unsigned char* bytes, std::size_t n)>;

  // A width x height PNG of 8-bit samples, 1 channel (grey), 2 (grey and alpha), 3 (RGB) or 4
  // (RGBA), both sides from 1 to kMostSide (Start refuses others); its pieces on all cores, or
  // on at most `threads`, and never on more than kMostThreads.
  PngEncoder(std::uint32_t width, std::uint32_t height, int channels, Out out,
             unsigned threads = 0);

  // The signature and the header; then every row in turn, width x channels interleaved
  // samples; then Finish. A failure of out, or of a thread or of memory, is returned, and the
  // encoder takes nothing more.
  Status Start();
  Status Row(const unsigned char* row);
  Status Finish();

 private:
  // Compresses the pieces that the gathered rows hold whole (all of them at the end) and
  // writes them; keeps what follows, and the 32 KiB before it.
  Status Flush(bool last);
  // A chunk of n bytes of data, with its CRC, or with the CRC given (of its type and data).
  Status Chunk(const char type[4], const unsigned char* data, std::size_t n);
  Status Put(const char type[4], const unsigned char* data, std::size_t n, std::uint32_t crc);

  std::uint32_t width_, height_;
  int channels_;
  Out out_;
  unsigned threads_;
  std::size_t row_bytes_;       // a filtered row: its filter byte, then its samples
  std::uint64_t stream_bytes_;  // every filtered row
  std::size_t batch_pieces_;
  // The filtered rows gathered, from stream offset base_ - kept_, where kept_ bytes before
  // base_ are the dictionary of the next piece.
  std::vector<unsigned char> gathered_;
  std::uint64_t base_ = 0;
  std::size_t kept_ = 0;
  std::uint32_t rows_ = 0;
  std::uint32_t adler_ = 1;
  Status failure_;
};

}  // namespace quorlix

#endif  // QUORLIX_IMAGE_PNG_ENCODER_H_
