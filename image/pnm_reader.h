// PNM images (PBM, PGM and PPM, plain and raw: P1 to P6), read exactly by our own code. Every
// sample of a cover becomes round(v x 255 / maxval), halves up, for any largest value from 1
// to 65535 (16-bit samples are big-endian); a PBM's 1 is black. A comment runs from "#" to the
// end of its line and may stand wherever white space may, in the header and in a plain raster.
// A file that holds several images gives its first.
#ifndef QUORLIX_IMAGE_PNM_READER_H_
#define QUORLIX_IMAGE_PNM_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/input_file.h"
#include "io/status.h"

namespace quorlix {

// A PNM header, checked against the file's size.
struct PnmHeader {
  std::int64_t width = 0, height = 0;
  int kind = 0;             // 1 to 6, from "P1" to "P6"
  int channels = 0;         // 1 or 3
  int maxval = 1;           // the largest sample value; 1 for PBM
  std::int64_t raster = 0;  // where the samples start
};
// Reads the header from the file's start; comments in it may be of any length.
StatusOr<PnmHeader> parse_pnm_header(const InputFile& file);

// Decodes a PNM's rows, top row first, into 8-bit samples (1 or 3 per pixel). With raw, the
// samples are kept as they are stored instead of scaled (for taking hidden bytes out; a file
// with 16-bit samples cannot hold any).
class PnmDecoder {
 public:
  // REQUIRES: header came from parse_pnm_header for file, which stays open while this reads.
  static StatusOr<PnmDecoder> Open(const InputFile& file, const PnmHeader& header, bool raw);

  int bands() const { return header_.channels; }
  // Decodes the next rows, from the start of a row. The first is at *first and each next one
  // *stride bytes on, until the next call.
  Status ReadRows(std::int64_t rows, const unsigned char** first, std::size_t* stride);
  // Decodes the next count pixels of the row begun (or the next row), for rows too wide to
  // decode whole: at *first until the next call.
  Status ReadPart(std::int64_t count, const unsigned char** first);

 private:
  PnmDecoder(const InputFile& file, const PnmHeader& header) : file_(&file), header_(header) {}
  // The next byte of a plain raster, through a buffer; -1 at the end of the file.
  StatusOr<int> NextByte();
  // The next number of a plain raster (for P1 the next digit), skipping white space and
  // comments.
  StatusOr<std::uint32_t> NextNumber();
  // Pixels [x0, x0 + n) of row y, as 8-bit samples, into out.
  Status DecodeSpan(std::int64_t y, std::int64_t x0, std::int64_t n, unsigned char* out);
  Status Damaged(const std::string& why) const;

  const InputFile* file_;
  PnmHeader header_;
  std::vector<unsigned char> scale_;  // 8-bit value of each sample value, 0 .. maxval
  std::vector<unsigned char> raw_row_, rows_;
  std::int64_t next_row_ = 0, next_x_ = 0;
  std::int64_t at_ = 0;  // the file offset that the plain raster is read from
  std::vector<unsigned char> buffer_;
  std::size_t buffered_ = 0, used_ = 0;
};

}  // namespace quorlix

#endif  // QUORLIX_IMAGE_PNM_READER_H_
