// The fast kernels of the layout in stego/layout.h: hiding and taking out a payload a run of
// pixels at a time, held as planes (CImg's channel planes, or a strip of them) or interleaved
// as a BMP row stores them. However the pixels are cut into runs, the runs together give
// exactly what the reference walk gives (stego/reference_walk.h).
#ifndef QUORLIX_STEGO_KERNELS_H_
#define QUORLIX_STEGO_KERNELS_H_

#include <cstddef>
#include <cstdint>

#include "image/image.h"
#include "stego/layout.h"

namespace quorlix {

// Pixels [first, first + count) of the layout held as three planes: planes[c][i] is channel c
// of pixel first + i. Embedding writes the length (size) and the bits of the payload's bytes
// that the run carries, which data holds from byte data_first on. Extracting writes, into
// out[n - out_first], the bits of bytes n >= out_first that the run carries, and keeps the
// other bits of those bytes, so that a byte split between two runs comes out whole.
// REQUIRES: data holds every payload byte that the run carries, and out every byte of
// [out_first, size) that it touches; neither starts after the first byte that the run touches.
void embed_payload_run(unsigned char* const planes[3], std::int64_t first, std::int64_t count,
                       const unsigned char* data, std::size_t size, std::size_t data_first = 0);
void extract_payload_run(const unsigned char* const planes[3], std::int64_t first,
                         std::int64_t count, std::size_t size, unsigned char* out,
                         std::size_t out_first = 0);
// The same held interleaved as a BMP row holds them: bgr[3 i + 2 - c] is channel c (blue,
// green, red) of pixel first + i.
void embed_payload_bgr_run(unsigned char* bgr, std::int64_t first, std::int64_t count,
                           const unsigned char* data, std::size_t size, std::size_t data_first = 0);
void extract_payload_bgr_run(const unsigned char* bgr, std::int64_t first, std::int64_t count,
                             std::size_t size, unsigned char* out, std::size_t out_first = 0);

// The bits of the length that the run carries (those of pixels 0 .. 7 in it), or-ed into
// length. A run from pixel 0 of 8 pixels or more gives the whole length.
void read_length_run(const unsigned char* const planes[3], std::int64_t first, std::int64_t count,
                     std::uint32_t& length);
void read_length_bgr_run(const unsigned char* bgr, std::int64_t first, std::int64_t count,
                         std::uint32_t& length);

// The whole image as one run from pixel 0, through its channel planes.
// REQUIRES: 3 or more channels, and size <= payload_capacity(width, height) to embed; at least
// 8 pixels to read the length, and payload_pixels(size) <= width * height to extract.
void embed_payload(Image& carrier, const unsigned char* data, std::size_t size);
long read_payload_length(const Image& carrier);
void extract_payload(const Image& carrier, unsigned char* out, std::size_t size);

}  // namespace quorlix

#endif  // QUORLIX_STEGO_KERNELS_H_
