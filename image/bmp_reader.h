// BMP images of every kind in use, read exactly by our own code:
//   - headers: OS/2 1.x (12 bytes), OS/2 2.x (16 to 64 bytes), Windows 3 (40) and its
//     versions 2 to 5 (52, 56, 108, 124);
//   - 1, 2, 4 and 8 bits through a palette, which may be shorter than the bits allow;
//     16 and 32 bits through bit fields of any layout (5-5-5 and 8-8-8 when the file gives
//     none), each field scaled as round(v x 255 / its largest value), halves up, alpha
//     where a field holds it; 24 bits as blue, green, red;
//   - RLE8 and RLE4, with their end-of-line, delta and end-of-bitmap codes: pixels that the
//     codes skip are palette entry 0;
//   - rows stored bottom-up or, uncompressed, top-down;
//   - an embedded colour profile, which turns the colours into sRGB; a linked one is ignored.
// Anything that does not fit is refused with its reason: a header size, a bit count or a
// compression that does not exist, damaged RLE codes, an index beyond the palette, bit fields
// that overlap or have gaps, a file shorter than its pixels.
#ifndef QUORLIX_IMAGE_BMP_READER_H_
#define QUORLIX_IMAGE_BMP_READER_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "image/own_bmp.h"
#include "io/input_file.h"
#include "io/status.h"

namespace quorlix {

// What a BMP's headers say, checked against the file.
struct BmpFormat {
  BmpHeader layout;  // size, row order, where the pixels start, the stored row's bytes
  int bits = 0;
  enum class Coding { kPlain, kRle8, kRle4, kFields } coding = Coding::kPlain;
  std::vector<std::array<unsigned char, 3>> palette;  // red, green, blue
  std::array<std::uint32_t, 4> masks = {};            // red, green, blue, alpha
  std::vector<unsigned char> profile;                 // an embedded ICC profile
  bool alpha() const { return masks[3] != 0; }
};

// Reads and checks the headers, the palette, the masks and the embedded profile.
StatusOr<BmpFormat> parse_bmp(const InputFile& file);

// Decodes a BMP's rows, top row first, into 8-bit red, green, blue (and alpha) samples,
// a block of rows at a time. RLE images are checked whole when they are opened, so a damaged
// one is refused before any row is handed out; their rows are then decoded again, a block at a
// time, from places noted on the way.
class BmpDecoder {
 public:
  // REQUIRES: format came from parse_bmp for file, which stays open while this reads.
  static StatusOr<BmpDecoder> Open(const InputFile& file, BmpFormat format);

  const BmpFormat& format() const { return format_; }
  int bands() const { return format_.alpha() ? 4 : 3; }
  // Decodes the next rows, from the start of a row. The first is at *first and each next one
  // *stride bytes on, until the next call.
  Status ReadRows(std::int64_t rows, const unsigned char** first, std::size_t* stride);
  // Decodes the next count pixels of the row begun (or the next row), for rows too wide to
  // decode whole: at *first until the next call. An RLE row is decoded from the place noted
  // at or before it, and on from code to code as its parts follow.
  Status ReadPart(std::int64_t count, const unsigned char** first);

 private:
  BmpDecoder(const InputFile& file, BmpFormat format) : file_(&file), format_(std::move(format)) {}
  // Where the RLE decoding stands: the file offset of its next code, and the stored row and
  // column it writes next.
  struct RleState {
    std::int64_t at = 0;
    std::int64_t row = 0, column = 0;
    bool ended = false;  // after the end-of-bitmap code
  };
  // Decodes RLE codes from state until stored row `until` is reached, into indexes (one byte
  // per pixel) of stored rows [first_row, until), or only checks them with indexes null. With
  // x1 > 0, only columns [x0, x1) of row first_row (which is until - 1) are kept, into
  // indexes[0 .. x1 - x0), and the decoding stops at x1, before a run that passes it.
  Status DecodeRle(RleState& state, std::int64_t until, std::int64_t first_row,
                   unsigned char* indexes, std::int64_t x0 = 0, std::int64_t x1 = 0);
  // Pixels [x0, x0 + n) of an uncompressed stored row, whose bytes start at row with the byte
  // that holds pixel x0, into n pixels of bands() samples at px.
  Status DecodePlain(const unsigned char* row, std::int64_t x0, std::int64_t n,
                     unsigned char* px) const;
  void PrepareFields();
  Status PlainRows(std::int64_t top, std::int64_t rows, unsigned char* out);
  Status RleRows(std::int64_t top, std::int64_t rows, unsigned char* out);
  Status Damaged(const std::string& why) const;

  // A bit field's place and width, and the table that scales it to 8 bits.
  struct Field {
    int shift = 0, width = 0;
    std::vector<unsigned char> scale;
  };

  const InputFile* file_;
  BmpFormat format_;
  Field fields_[4];
  std::int64_t next_row_ = 0, next_x_ = 0;
  RleState part_state_;  // where the row that is read in parts stands
  std::vector<unsigned char> part_bytes_;
  // For RLE: the decoder's state at the start of every kCheckpointRows-th stored row.
  std::vector<RleState> checkpoints_;
  std::vector<unsigned char> stored_, rows_;
};

}  // namespace quorlix

#endif  // QUORLIX_IMAGE_BMP_READER_H_
