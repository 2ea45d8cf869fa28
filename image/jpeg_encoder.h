/* Pixels compressed into a new JPEG through libjpeg-turbo, in C, for the reason that
 * image/jpeg_coefficients.h gives: libjpeg's errors come back by longjmp into frames that hold
 * no C++ object.
 *
 * The JPEG is baseline, JFIF, YCbCr with 4:2:0 sampling (luma 2 x 2, both chromas 1 x 1), with
 * the standard quantisation tables of the JPEG standard's Annex K scaled to the quality as
 * libjpeg's jpeg_set_quality scales them (each entry limited to 1 ... 255), the standard
 * Huffman tables, the integer DCT and no restart markers. */
#ifndef QUORLIX_IMAGE_JPEG_ENCODER_H_
#define QUORLIX_IMAGE_JPEG_ENCODER_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The quantisation table that jpeg_set_quality(quality, TRUE) gives the luma, natural order. */
void quorlix_jpeg_luma_table(int quality, uint16_t table[64]);

/* Compresses width x height pixels of red, green and blue planes (row-major, one byte a sample)
 * at quality 1 ... 100 into *out, malloc'd, of *out_size bytes; the caller frees it. max_bytes
 * bounds what libjpeg may hold. Returns 0, or -1 with a one-line reason in error. */
int quorlix_jpeg_encode(const unsigned char* red, const unsigned char* green,
                        const unsigned char* blue, unsigned width, unsigned height, int quality,
                        size_t max_bytes, unsigned char** out, size_t* out_size, char* error,
                        size_t error_size);

#ifdef __cplusplus
}
#endif

#endif /* QUORLIX_IMAGE_JPEG_ENCODER_H_ */
