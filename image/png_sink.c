/*
 * Writes an 8-bit PNG through libpng, a row at a time, handing the encoded bytes to the caller's
 * callback. The sink is opened, given its rows from the top, ended and closed. libpng reports an
 * error by a long jump, so the functions that write set a jump point of their own first. The error
 * handler leaves its message in the sink, from where it is copied to the caller's buffer after the
 * jump.
 */
#include "image/png_sink.h"

#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct QuorlixPngSink {
  png_structp png;
  png_infop info;
  QuorlixPngOut out;
  void* context;
  char reason[256];
};

static void on_error(png_structp png, png_const_charp message) {
  struct QuorlixPngSink* sink = (struct QuorlixPngSink*)png_get_error_ptr(png);
  /* Only the first message is kept, cut to the buffer's size; the sink is zeroed when allocated,
     so an empty reason means none yet. */
  if (sink->reason[0] == '\0') snprintf(sink->reason, sizeof sink->reason, "%s", message);
  /* libpng requires that its error handler never return. */
  png_longjmp(png, 1);
}

static void on_warning(png_structp png, png_const_charp message) {
  (void)png;
  (void)message;
}

static void on_write(png_structp png, png_bytep data, png_size_t n) {
  struct QuorlixPngSink* sink = (struct QuorlixPngSink*)png_get_io_ptr(png);
  /* A nonzero result from the callback becomes a libpng error, which abandons the call in
     progress. */
  if (sink->out(sink->context, data, n) != 0) png_error(png, "the write failed");
}

/* Given no flush function, libpng would use its own, which takes the I/O pointer for a FILE. */
static void on_flush(png_structp png) { (void)png; }

static void tell(const struct QuorlixPngSink* sink, char* error, size_t error_size) {
  if (error_size > 0)
    snprintf(error, error_size, "%s", sink->reason[0] ? sink->reason : "libpng failed");
}

static int start(struct QuorlixPngSink* sink, unsigned width, unsigned height, int channels) {
  if (setjmp(png_jmpbuf(sink->png)) != 0) return -1;
  png_set_write_fn(sink->png, sink, on_write, on_flush);
  static const int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                               PNG_COLOR_TYPE_RGB_ALPHA};
  /* The channel count indexes the table unchecked, so it must be 1 to 4; 3 picks RGB. */
  png_set_IHDR(sink->png, sink->info, width, height, 8, kTypes[channels - 1], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(sink->png, 1);
  png_set_filter(sink->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(sink->png, sink->info);
  return 0;
}

struct QuorlixPngSink* quorlix_png_open(unsigned width, unsigned height, int channels,
                                        QuorlixPngOut out, void* context, char* error,
                                        size_t error_size) {
  struct QuorlixPngSink* sink = (struct QuorlixPngSink*)calloc(1, sizeof *sink);
  if (sink == NULL) {
    if (error_size > 0) snprintf(error, error_size, "out of memory");
    return NULL;
  }
  sink->out = out;
  sink->context = context;
  sink->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, on_error, on_warning);
  sink->info = sink->png ? png_create_info_struct(sink->png) : NULL;
  /* A null info stands for either allocation failing, and closing copes with whichever part is
     missing. */
  if (sink->info == NULL) {
    if (error_size > 0) snprintf(error, error_size, "out of memory");
    quorlix_png_close(sink);
    return NULL;
  }
  if (start(sink, width, height, channels) != 0) {
    tell(sink, error, error_size);
    quorlix_png_close(sink);
    return NULL;
  }
  return sink;
}

int quorlix_png_row(struct QuorlixPngSink* sink, const unsigned char* row, char* error,
                    size_t error_size) {
  /* Set again on each call, because a jump point dies with the function that set it. */
  if (setjmp(png_jmpbuf(sink->png)) != 0) {
    tell(sink, error, error_size);
    return -1;
  }
  png_write_row(sink->png, (png_const_bytep)row);
  return 0;
}

int quorlix_png_end(struct QuorlixPngSink* sink, char* error, size_t error_size) {
  if (setjmp(png_jmpbuf(sink->png)) != 0) {
    tell(sink, error, error_size);
    return -1;
  }
  png_write_end(sink->png, NULL);
  return 0;
}

/* Accepts null and a sink that failed part-way; it frees without completing the PNG, which only
   quorlix_png_end does. */
void quorlix_png_close(struct QuorlixPngSink* sink) {
  if (sink == NULL) return;
  png_destroy_write_struct(&sink->png, &sink->info);
  free(sink);
}
