// A JPEG cover as its quantised DCT coefficients (image/jpeg_coefficients.h), for hiding in
// them and writing the same JPEG back with only the changed coefficients different.
#ifndef QUORLIX_IMAGE_JPEG_COVER_H_
#define QUORLIX_IMAGE_JPEG_COVER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/jpeg_coefficients.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "io/status.h"

namespace quorlix {

// What its header says of a JPEG, before its coefficients are read: the bytes that they take.
using JpegHeaderSeen = std::function<void(std::uint64_t coefficient_bytes)>;

class JpegCover {
 public:
  JpegCover() = default;
  JpegCover(JpegCover&& other) noexcept;
  JpegCover& operator=(JpegCover&& other) noexcept;
  JpegCover(const JpegCover&) = delete;
  JpegCover& operator=(const JpegCover&) = delete;
  ~JpegCover();

  int components() const { return coef_.components; }
  const QuorlixJpegComponent& component(int c) const { return coef_.comp[c]; }
  QuorlixJpegComponent& component(int c) { return coef_.comp[c]; }
  bool progressive() const { return coef_.progressive != 0; }
  std::int64_t width() const { return coef_.width; }
  std::int64_t height() const { return coef_.height; }
  // Every coefficient of every component, and the non-zero AC ones among them.
  std::uint64_t coefficients() const;
  std::uint64_t nonzero_ac() const;

 private:
  friend StatusOr<JpegCover> read_jpeg_cover(std::vector<unsigned char> bytes,
                                             const std::string& name,
                                             const JpegHeaderSeen& header_seen);
  friend Status write_jpeg_cover(const JpegCover& cover, OutputFile& out);
  friend StatusOr<std::vector<unsigned char>> encode_jpeg_cover(const JpegCover& cover);
  std::vector<unsigned char> file_;  // the cover's bytes, for its tables and markers
  QuorlixJpegCoefficients coef_{};
};

// Reads the file whole and its coefficients, after a check of the memory that they take
// against the memory available; header_seen, if given, hears of them first. Damaged files, data
// after the end and the kinds above are refused, with the reason.
StatusOr<JpegCover> read_jpeg_cover(InputFile& file, const JpegHeaderSeen& header_seen = {});
// The same for a JPEG already in memory, name being the file's name for messages.
StatusOr<JpegCover> read_jpeg_cover(std::vector<unsigned char> bytes, const std::string& name,
                                    const JpegHeaderSeen& header_seen = {});

// The cover as a JPEG file, its coefficients as they are now.
StatusOr<std::vector<unsigned char>> encode_jpeg_cover(const JpegCover& cover);
// Writes the cover, its coefficients as they are now, to out, in 1 MiB blocks.
Status write_jpeg_cover(const JpegCover& cover, OutputFile& out);
// A colour picture (red, green and blue planes) compressed into a new JPEG at a quality, as
// image/jpeg_encoder.h describes it; name is the file's name for messages.
StatusOr<std::vector<unsigned char>> encode_jpeg_pixels(const Image& picture, int quality,
                                                        const std::string& name);
// The pixels of a JPEG file in memory, grey or RGB, for a preview; name is the file's name.
StatusOr<Image> decode_jpeg(const std::vector<unsigned char>& jpeg, const std::string& name);

}  // namespace quorlix

#endif  // QUORLIX_IMAGE_JPEG_COVER_H_
