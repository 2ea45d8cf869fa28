/*
 * Compresses three 8-bit colour planes into a JPEG in memory through libjpeg, and works out by
 * itself the luma quantisation table for a quality. The encoder packs the planes into one
 * interleaved RGB row at a time and hands it to the library. An error inside libjpeg leaves it by
 * longjmp, lands at the encoder's setjmp and becomes -1 with a line of text.
 */
#include "image/jpeg_encoder.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* jpeglib.h needs stdio.h before it. */
#include <jpeglib.h>

/* Annex K's luminance table, natural order: what jpeg_set_quality scales. */
static const unsigned kStandardLuma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

void quorlix_jpeg_luma_table(int quality, uint16_t table[64]) {
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  /* Quality 75 gives scale 50, so the entry 16 becomes (16 * 50 + 50) / 100 = 8. Quality 100 gives
     scale 0, and the lower limit lifts every entry to 1; quality 10 gives 500, where 61 comes to
     305 and is cut to 255. */
  const long scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  for (int i = 0; i < 64; ++i) {
    long q = ((long)kStandardLuma[i] * scale + 50) / 100;
    if (q < 1) q = 1;
    if (q > 255) q = 255;
    table[i] = (uint16_t)q;
  }
}

struct Failure {
  /* Has to stay the first member: on_error casts libjpeg's pointer to it back to the whole struct. */
  struct jpeg_error_mgr pub;
  jmp_buf jump;
  char reason[JMSG_LENGTH_MAX];
};

static void on_error(j_common_ptr cinfo) {
  struct Failure* failure = (struct Failure*)cinfo->err;
  /* An empty reason marks that no error has been stored yet, which is why the encoder zeroes the
     struct first. */
  if (failure->reason[0] == '\0') (*cinfo->err->format_message)(cinfo, failure->reason);
  longjmp(failure->jump, 1);
}

static void on_output(j_common_ptr cinfo) { (void)cinfo; }

static int fail(char* error, size_t error_size, const char* reason) {
  if (error_size > 0) snprintf(error, error_size, "%s", reason);
  return -1;
}

int quorlix_jpeg_encode(const unsigned char* red, const unsigned char* green,
                        const unsigned char* blue, unsigned width, unsigned height, int quality,
                        size_t max_bytes, unsigned char** out, size_t* out_size, char* error,
                        size_t error_size) {
  *out = NULL;
  *out_size = 0;
  if (width == 0 || height == 0 || width > 65500 || height > 65500) {
    return fail(error, error_size, "a JPEG takes 1 to 65,500 pixels a side");
  }
  /* Both live through a longjmp, so they are volatile. */
  unsigned char* volatile row = malloc((size_t)width * 3);
  if (row == NULL) return fail(error, error_size, "not enough memory to compress it");
  struct jpeg_compress_struct cinfo;
  struct Failure failure;
  memset(&failure, 0, sizeof failure);
  cinfo.err = jpeg_std_error(&failure.pub);
  failure.pub.error_exit = on_error;
  failure.pub.output_message = on_output;
  unsigned char* volatile bytes = NULL;
  unsigned long volatile size = 0;
  /* Comes before the first libjpeg call, as on_error may jump from any of them; the jump arrives
     with 1. */
  if (setjmp(failure.jump)) {
    jpeg_destroy_compress(&cinfo);
    free(bytes);
    free(row);
    return fail(error, error_size, failure.reason[0] ? failure.reason : "libjpeg failed");
  }
  jpeg_create_compress(&cinfo);
  cinfo.mem->max_memory_to_use = (long)(max_bytes > 0x7fffffff ? 0x7fffffff : max_bytes);
  jpeg_mem_dest(&cinfo, (unsigned char**)&bytes, (unsigned long*)&size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  /* Reads in_color_space, and resets tables and sampling, so the quality and the factors have to
     follow it. */
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.optimize_coding = FALSE;
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < height) {
    const size_t at = (size_t)cinfo.next_scanline * width;
    for (unsigned x = 0; x < width; ++x) {
      row[3 * x] = red[at + x];
      row[3 * x + 1] = green[at + x];
      row[3 * x + 2] = blue[at + x];
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  /* Flushes the last data and stores the final buffer and its length in bytes and size; destroying
     cinfo leaves that buffer allocated. */
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  free(row);
  *out = bytes;
  *out_size = size;
  return 0;
}
