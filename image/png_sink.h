/* Writing a PNG through libpng, which reports every failure by longjmp. The jump lands in the C
 * functions below, which hold nothing that needs destroying; the bytes go out through a
 * callback that returns before any failure of its own is raised, so no C++ frame is ever
 * jumped over.
 */
#ifndef QUORLIX_IMAGE_PNG_SINK_H_
#define QUORLIX_IMAGE_PNG_SINK_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Takes n bytes of the PNG; returns 0, or nonzero to fail the write (the caller keeps why). */
typedef int (*QuorlixPngOut)(void* context, const unsigned char* bytes, size_t n);

struct QuorlixPngSink;

/* Starts a PNG of width x height 8-bit pixels of 1 channel (grey), 2 (grey and alpha), 3 (RGB)
 * or 4 (RGBA), quickly compressed. Returns NULL with a one-line reason in error. */
struct QuorlixPngSink* quorlix_png_open(unsigned width, unsigned height, int channels,
                                        QuorlixPngOut out, void* context, char* error,
                                        size_t error_size);
/* Writes the next row, width x channels interleaved samples. 0, or -1 with the reason. */
int quorlix_png_row(struct QuorlixPngSink* sink, const unsigned char* row, char* error,
                    size_t error_size);
/* Ends the image once every row is written. 0, or -1 with the reason. */
int quorlix_png_end(struct QuorlixPngSink* sink, char* error, size_t error_size);
void quorlix_png_close(struct QuorlixPngSink* sink);

#ifdef __cplusplus
}
#endif

#endif /* QUORLIX_IMAGE_PNG_SINK_H_ */
