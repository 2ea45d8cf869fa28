/* The boundary between the engine and the image library. The library's decoders, and the
 * colour management that the engine's own BMP reader needs, live in a module of their own,
 * libquorlix-vips.so, which links libvips and is loaded only when a file needs it: linking
 * libvips and starting it cost about 80 ms, which the cipher commands and this tool's own BMP
 * and PNM readers never pay. The engine tells the module which decoder to use; the module
 * never guesses a format and never sees a file name, only a descriptor that the engine opened.
 *
 * Rows come out top row first, interleaved: `bands` samples per pixel of `bytes_per_sample`
 * bytes each (16-bit samples in the machine's byte order), `width` pixels per row, no padding.
 */
#ifndef QUORLIX_IMAGE_DECODER_API_H_
#define QUORLIX_IMAGE_DECODER_API_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum QuorlixDecoder {
  QUORLIX_DECODE_PNG,
  QUORLIX_DECODE_JPEG,
  QUORLIX_DECODE_GIF,
  QUORLIX_DECODE_TIFF,
  QUORLIX_DECODE_WEBP,
  QUORLIX_DECODE_HEIF
};

struct QuorlixImageHeader {
  int width, height;
  int bands;            /* samples per pixel, alpha included */
  int bytes_per_sample; /* 1 or 2 */
  int has_alpha;        /* the last band is alpha */
  int orientation;      /* EXIF orientation, 1 to 8; 1 when the file has none */
};

struct QuorlixDecoderApi {
  int version; /* QUORLIX_DECODER_API_VERSION */
  /* Opens the image that fd holds, reading from its start; fd stays the caller's. With
   * to_srgb, the colours come out as sRGB: through the image's own colour profile, or the
   * library's CMYK profile for CMYK without one; any other colour space is converted, and one
   * that cannot be is refused. Without it, the samples come out as stored. Returns a session,
   * or NULL with a one-line reason in error. */
  void* (*open)(int fd, enum QuorlixDecoder decoder, int to_srgb, struct QuorlixImageHeader* header,
                char* error, size_t error_size);
  /* Decodes the next `rows` rows. Returns the first of them, the next one `*stride` bytes on,
   * valid until the next call; or NULL with a one-line reason in error: a damaged file, a
   * truncated one, or a warning of the library that is not one of those about metadata that
   * leave every pixel intact. */
  const unsigned char* (*read_rows)(void* session, int rows, size_t* stride, char* error,
                                    size_t error_size);
  /* Once every row has been read: lets the decoder finish, which is when some decoders tell
   * of damage that they found. Returns 0, or -1 with a one-line reason in error. */
  int (*finish)(void* session, char* error, size_t error_size);
  void (*close)(void* session);
  /* A colour transform from the colours of an ICC profile into sRGB, for rows of 8-bit red,
   * green and blue (and alpha, left as it is, with bands 4). Relative colorimetric with black
   * point compensation, or perceptual where the profile does not support the former. */
  void* (*profile_open)(const void* profile, size_t bytes, int bands, char* error,
                        size_t error_size);
  void (*profile_apply)(void* transform, unsigned char* pixels, size_t count);
  void (*profile_close)(void* transform);
  /* Resizes width x height pixels of `bands` interleaved 8-bit samples to out_width x
   * out_height with the library's Lanczos3 kernel (vips_resize), into out, which takes
   * out_width x out_height x bands bytes. Returns 0, or -1 with a one-line reason in error. */
  int (*resize)(const unsigned char* pixels, int width, int height, int bands, int out_width,
                int out_height, unsigned char* out, char* error, size_t error_size);
};

#define QUORLIX_DECODER_API_VERSION 4
#define QUORLIX_DECODER_MODULE "libquorlix-vips.so"
#define QUORLIX_DECODER_ENTRY "quorlix_decoder_api"

const struct QuorlixDecoderApi* quorlix_decoder_api(void);

#ifdef __cplusplus
}
#endif

#endif /* QUORLIX_IMAGE_DECODER_API_H_ */
