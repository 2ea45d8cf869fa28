// Hiding a payload in a cover and taking it out of an image a block of rows at a time, so that
// no more of either is held in memory than a strip: the layout of stego/layout.h over the rows
// that image/ reads and writes.
#ifndef QUORLIX_STEGO_HIDING_H_
#define QUORLIX_STEGO_HIDING_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "image/image.h"
#include "image/image_reader.h"
#include "image/image_writer.h"
#include "image/own_bmp.h"
#include "io/output_file.h"
#include "io/progress.h"
#include "io/status.h"
#include "stego/payload.h"

namespace quorlix {

// Hides the payload in a cover that is this tool's own BMP, writing into out (which the
// caller commits) exactly the BMP that write_image writes for the cover with the payload
// embedded. The payload lies in the top rows, which a bottom-up BMP stores last: the rows below
// them are copied as they are (inside the kernel, where their padding is already zero), and
// only the rows that the payload reaches are read, embedded and written.
// REQUIRES: payload.size() <= payload_capacity of the cover.
Status hide_in_own_bmp(const OwnBmpRows& cover, PayloadBytes& payload, OutputFile& out,
                       const Progress& progress);

// Hides the payload in a cover of any format, a strip at a time (whole rows, or the parts of a
// row too wide for one): each strip is decoded, embedded and handed to writer, so that no more
// of the cover is held than a strip (and whatever its decoder holds itself). The writer is left to
// be finished by the caller. REQUIRES: payload.size() <= payload_capacity of the cover,
// !cover.turned(), and none of its rows read.
Status hide_in_strips(ImageRows& cover, PayloadBytes& payload, ImageWriter& writer,
                      const Progress& progress);

// Hides the payload in a whole image held in memory, a window of its bytes at a time.
// REQUIRES: 3 or more channels, and payload.size() <= payload_capacity of the image.
Status hide_in_image(Image& image, PayloadBytes& payload);

// Where extracted bytes go, in order, a block at a time.
using PayloadSink = std::function<Status(const unsigned char* bytes, std::size_t n)>;

// Takes the hidden bytes out of an image: Open reads the length from the first rows and
// refuses an image that cannot hold what it promises; Extract then reads only the rows that
// the payload reaches and hands the bytes to a sink as they come.
class PayloadExtractor {
 public:
  // Refuses an image with fewer than 3 channels, or whose length promises more bytes than it
  // holds. The image must outlive the extractor, and none of its rows may have been read.
  static StatusOr<PayloadExtractor> Open(ImageRows& image);

  std::uint32_t length() const { return length_; }
  // Hands the length() bytes to sink, in blocks of at most 1 MiB.
  Status Extract(const PayloadSink& sink, const Progress& progress);

 private:
  explicit PayloadExtractor(ImageRows& image) : image_(&image) {}

  ImageRows* image_;
  std::uint32_t length_ = 0;
  Image strip_;  // for images other than our own BMP; Open decodes the first strip into it
  std::int64_t strip_filled_ = 0;
};

// The refusal of an image that holds no hidden data that this tool could have written.
Status no_hidden_data(const std::string& image, const std::string& why);

}  // namespace quorlix

#endif  // QUORLIX_STEGO_HIDING_H_
