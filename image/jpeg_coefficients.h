/* A JPEG's quantised DCT coefficients, read and written back through libjpeg-turbo without
 * decoding a pixel, in C: libjpeg reports errors by longjmp, which lands here, in frames that
 * hold no C++ object. Each call returns 0, or -1 with a one-line reason in error.
 *
 * Reading keeps what writing needs to give the same file back: the coefficients of every
 * component's blocks 0 .. height_in_blocks - 1 x 0 .. width_in_blocks - 1 (MCU padding blocks
 * excluded), each block's 64 in libjpeg's natural order. Writing takes the original file's
 * bytes again, for its tables, its coding (baseline, progressive or arithmetic), its restart
 * interval and its APP and COM markers, in order; with no coefficient changed, libjpeg's own
 * files come back byte for byte. */
#ifndef QUORLIX_IMAGE_JPEG_COEFFICIENTS_H_
#define QUORLIX_IMAGE_JPEG_COEFFICIENTS_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUORLIX_JPEG_MAX_COMPONENTS 4

/* The work that a file may ask for, bounded before libjpeg reads it (in one pass over its
 * bytes, in linear time) and again as libjpeg meets its scans: libjpeg-turbo's own tools stop
 * at 100 scans, where a progressive encoder writes about 10; a camera's file has a few dozen
 * markers, its EXIF at most 64 KB, and an ICC profile at most 255 parts of 64 KB. */
#define QUORLIX_JPEG_MAX_SCANS 100
#define QUORLIX_JPEG_MAX_MARKERS 1000
#define QUORLIX_JPEG_MAX_MARKER_BYTES (24u << 20) /* of its APP and COM segments together */

struct QuorlixJpegComponent {
  unsigned width_in_blocks, height_in_blocks;
  int h_samp, v_samp;
  uint16_t quant[64]; /* natural order */
  int16_t* coef;      /* height_in_blocks x width_in_blocks blocks of 64 */
};

struct QuorlixJpegCoefficients {
  unsigned width, height;
  int components;
  int progressive, arithmetic;
  struct QuorlixJpegComponent comp[QUORLIX_JPEG_MAX_COMPONENTS];
};

/* Reads n bytes at offset `at` of a file into bytes: 0, or non-zero when it cannot. */
typedef int (*QuorlixJpegRead)(void* context, uint64_t at, unsigned char* bytes, size_t n);

/* Checks the bounds above over a file of `size` bytes, read through `read` 64 KiB at a time,
 * before it is read whole: 0, or -1 with the reason. Every call below checks them again. */
int quorlix_jpeg_check_bounds(QuorlixJpegRead read, void* context, uint64_t size, char* error,
                              size_t error_size);

/* The header alone: the picture's size and components, and the bytes that its coefficients
 * take, for a check of memory before they are read. Refuses what read refuses in its header. */
int quorlix_jpeg_header(const unsigned char* data, size_t size, unsigned* width, unsigned* height,
                        int* components, uint64_t* coefficient_bytes, char* error,
                        size_t error_size);

/* Reads the coefficients of the JPEG data[0 .. size). Refused, with the reason: what libjpeg
 * does not read as 8-bit baseline, extended or progressive JPEG (Huffman or arithmetic coded),
 * more than 4 components, more scans or markers than the bounds above, a damaged file (any
 * warning of libjpeg's counts), data after the end-of-image marker, and scans that libjpeg
 * could not write back as they are. max_bytes bounds what libjpeg may hold. On success out
 * holds arrays that quorlix_jpeg_free releases; on failure it holds none. */
int quorlix_jpeg_read(const unsigned char* data, size_t size, size_t max_bytes,
                      struct QuorlixJpegCoefficients* out, char* error, size_t error_size);

void quorlix_jpeg_free(struct QuorlixJpegCoefficients* coefficients);

/* Where written bytes go: returns 0, or non-zero when they could not be written. */
typedef int (*QuorlixJpegOut)(void* context, const unsigned char* bytes, size_t n);

/* The Huffman symbols that a sequential scan codes for blocks [first, end) of a component: each
 * AC symbol that occurs (run << 4 | size category; 0x00 for an end of block, 0xF0 for a run of
 * 16 zeros), and the largest |DC|. A component's symbols are those of its parts together: every
 * symbol of any part, and the largest of their DCs. */
struct QuorlixJpegSymbols {
  unsigned char ac[256];
  int largest_dc;
};
void quorlix_jpeg_symbols(const struct QuorlixJpegComponent* component, size_t first, size_t end,
                          struct QuorlixJpegSymbols* symbols);

/* Writes the JPEG data[0 .. size) with the coefficients of coefficients, which were read from
 * it, through out, in the cover's own scans, each with its own restart interval. The cover's
 * own Huffman tables are kept when they code every symbol that the coefficients need, and
 * optimised otherwise. symbols: each component's (above), or NULL to find them here. */
int quorlix_jpeg_write(const unsigned char* data, size_t size,
                       const struct QuorlixJpegCoefficients* coefficients,
                       const struct QuorlixJpegSymbols* symbols, size_t max_bytes,
                       QuorlixJpegOut out, void* context, char* error, size_t error_size);

/* Decodes the JPEG data[0 .. size) to pixels, for showing it: 1 channel for grey, 3 (RGB)
 * otherwise, CMYK turned to RGB as Adobe's inverted files store it. *pixels is malloc'd,
 * interleaved, row-major; the caller frees it. */
int quorlix_jpeg_decode(const unsigned char* data, size_t size, size_t max_bytes,
                        unsigned char** pixels, unsigned* width, unsigned* height, int* channels,
                        char* error, size_t error_size);

#ifdef __cplusplus
}
#endif

#endif /* QUORLIX_IMAGE_JPEG_COEFFICIENTS_H_ */
