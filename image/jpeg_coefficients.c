#include "image/jpeg_coefficients.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* jpeglib.h and jerror.h need stdio.h before them. */
#include <jerror.h>
#include <jpeglib.h>

/* libjpeg's errors, and its warnings, which only a damaged file gives, end here. */
struct Failure {
  struct jpeg_error_mgr pub;
  jmp_buf jump;
  char reason[JMSG_LENGTH_MAX];
};

static void on_error(j_common_ptr cinfo) {
  struct Failure* failure = (struct Failure*)cinfo->err;
  if (failure->reason[0] == '\0') (*cinfo->err->format_message)(cinfo, failure->reason);
  longjmp(failure->jump, 1);
}

static void on_message(j_common_ptr cinfo, int level) {
  if (level < 0) on_error(cinfo); /* a warning: corrupt or truncated data */
}

static void on_output(j_common_ptr cinfo) { (void)cinfo; }

static void watch(struct Failure* failure) {
  memset(failure, 0, sizeof *failure);
  jpeg_std_error(&failure->pub);
  failure->pub.error_exit = on_error;
  failure->pub.emit_message = on_message;
  failure->pub.output_message = on_output;
}

static int fail(char* error, size_t error_size, const char* reason) {
  if (error_size > 0) snprintf(error, error_size, "%s", reason);
  return -1;
}

/* What the markers up to the first scan say that libjpeg would not: the frame's type and its
 * precision. 0, or -1 with the reason. */
static int check_frame(const unsigned char* data, size_t size, char* error, size_t error_size) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
    return fail(error, error_size, "it does not start as a JPEG does");
  }
  size_t at = 2;
  while (at + 4 <= size) {
    if (data[at] != 0xFF) return fail(error, error_size, "its markers are damaged");
    unsigned char marker = data[at + 1];
    if (marker == 0xFF) { /* fill */
      ++at;
      continue;
    }
    if (marker == 0xDA) return 0; /* the first scan: every frame header came before it */
    const size_t length = ((size_t)data[at + 2] << 8) | data[at + 3];
    if (length < 2 || at + 2 + length > size) {
      return fail(error, error_size, "its markers are damaged");
    }
    const int sof =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF) {
        return fail(error, error_size, "it is a lossless JPEG, which this tool does not read");
      }
      if (marker == 0xC5 || marker == 0xC6 || marker == 0xCD || marker == 0xCE) {
        return fail(error, error_size, "it is a hierarchical JPEG, which this tool does not read");
      }
      if (length < 8) return fail(error, error_size, "its frame header is damaged");
      if (data[at + 4] != 8) {
        char reason[96];
        snprintf(reason, sizeof reason, "it is a %d-bit JPEG; only 8-bit ones can be read",
                 data[at + 4]);
        return fail(error, error_size, reason);
      }
      if (data[at + 9] > QUORLIX_JPEG_MAX_COMPONENTS) {
        return fail(error, error_size, "it has more than 4 components");
      }
    }
    at += 2 + length;
  }
  return fail(error, error_size, "it ends before its first scan");
}

static void save_markers(j_decompress_ptr src) {
  jpeg_save_markers(src, JPEG_COM, 0xFFFF);
  for (int m = 0; m < 16; ++m) jpeg_save_markers(src, JPEG_APP0 + m, 0xFFFF);
}

/* The bytes that libjpeg's arrays of a component take: its blocks, in whole MCUs. */
static uint64_t array_bytes(const jpeg_component_info* comp) {
  const uint64_t w =
      (comp->width_in_blocks + comp->h_samp_factor - 1) / comp->h_samp_factor * comp->h_samp_factor;
  const uint64_t h = (comp->height_in_blocks + comp->v_samp_factor - 1) / comp->v_samp_factor *
                     comp->v_samp_factor;
  return w * h * sizeof(JBLOCK);
}

/* Opens the decompressor over data, its errors reported to failure, and reads its header. 0,
 * or -1 after a jump; the decompressor is to be destroyed either way. */
static int open_source(j_decompress_ptr src, struct Failure* failure, const unsigned char* data,
                       size_t size) {
  watch(failure);
  memset(src, 0, sizeof *src);
  src->err = &failure->pub;
  if (setjmp(failure->jump) != 0) return -1;
  jpeg_create_decompress(src);
  jpeg_mem_src(src, data, (unsigned long)size);
  save_markers(src);
  jpeg_read_header(src, TRUE);
  return 0;
}

int quorlix_jpeg_header(const unsigned char* data, size_t size, unsigned* width, unsigned* height,
                        int* components, uint64_t* coefficient_bytes, char* error,
                        size_t error_size) {
  if (check_frame(data, size, error, error_size) != 0) return -1;
  struct jpeg_decompress_struct src;
  struct Failure failure;
  if (open_source(&src, &failure, data, size) != 0) {
    jpeg_destroy_decompress(&src);
    return fail(error, error_size, failure.reason);
  }
  *width = src.image_width;
  *height = src.image_height;
  *components = src.num_components;
  uint64_t bytes = 0;
  for (int c = 0; c < src.num_components; ++c) bytes += array_bytes(&src.comp_info[c]);
  *coefficient_bytes = bytes;
  jpeg_destroy_decompress(&src);
  return 0;
}

void quorlix_jpeg_free(struct QuorlixJpegCoefficients* coefficients) {
  for (int c = 0; c < QUORLIX_JPEG_MAX_COMPONENTS; ++c) {
    free(coefficients->comp[c].coef);
    coefficients->comp[c].coef = NULL;
  }
}

/* Reads the coefficients into out; the source is open, its header read. 0, or -1 after a jump. */
static int take_coefficients(j_decompress_ptr src, struct Failure* failure, size_t max_bytes,
                             struct QuorlixJpegCoefficients* out) {
  if (setjmp(failure->jump) != 0) return -1;
  src->mem->max_memory_to_use = (long)max_bytes;
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(src);
  out->width = src->image_width;
  out->height = src->image_height;
  out->components = src->num_components;
  out->progressive = src->progressive_mode;
  out->arithmetic = src->arith_code;
  for (int c = 0; c < src->num_components; ++c) {
    const jpeg_component_info* info = &src->comp_info[c];
    struct QuorlixJpegComponent* comp = &out->comp[c];
    comp->width_in_blocks = info->width_in_blocks;
    comp->height_in_blocks = info->height_in_blocks;
    comp->h_samp = info->h_samp_factor;
    comp->v_samp = info->v_samp_factor;
    const JQUANT_TBL* quant = info->quant_table;
    if (quant == NULL) quant = src->quant_tbl_ptrs[info->quant_tbl_no];
    if (quant == NULL) ERREXIT1(src, JERR_NO_QUANT_TABLE, info->quant_tbl_no);
    for (int k = 0; k < 64; ++k) comp->quant[k] = quant->quantval[k];
    const size_t row = (size_t)info->width_in_blocks * 64;
    comp->coef = (int16_t*)malloc(row * info->height_in_blocks * sizeof(int16_t) + 1);
    if (comp->coef == NULL) ERREXIT1(src, JERR_OUT_OF_MEMORY, 0);
    for (JDIMENSION y = 0; y < info->height_in_blocks; ++y) {
      JBLOCKARRAY blocks =
          (*src->mem->access_virt_barray)((j_common_ptr)src, arrays[c], y, 1, FALSE);
      memcpy(comp->coef + row * y, blocks[0], row * sizeof(int16_t));
    }
  }
  jpeg_finish_decompress(src);
  if (src->src->bytes_in_buffer > 0) {
    snprintf(failure->reason, sizeof failure->reason, "%s",
             "it has data after its end-of-image marker (a multi-picture or motion photo), "
             "which this tool would not keep");
    return -1;
  }
  return 0;
}

int quorlix_jpeg_read(const unsigned char* data, size_t size, size_t max_bytes,
                      struct QuorlixJpegCoefficients* out, char* error, size_t error_size) {
  memset(out, 0, sizeof *out);
  if (check_frame(data, size, error, error_size) != 0) return -1;
  struct jpeg_decompress_struct src;
  struct Failure failure;
  if (open_source(&src, &failure, data, size) != 0 ||
      take_coefficients(&src, &failure, max_bytes, out) != 0) {
    jpeg_destroy_decompress(&src);
    quorlix_jpeg_free(out);
    return fail(error, error_size, failure.reason[0] ? failure.reason : "libjpeg failed");
  }
  jpeg_destroy_decompress(&src);
  return 0;
}

/* The compressor's destination: a block at a time to the caller's writer. */
struct Sink {
  struct jpeg_destination_mgr pub;
  QuorlixJpegOut out;
  void* context;
  JOCTET buffer[1 << 20];
};

static void sink_init(j_compress_ptr dst) {
  struct Sink* sink = (struct Sink*)dst->dest;
  sink->pub.next_output_byte = sink->buffer;
  sink->pub.free_in_buffer = sizeof sink->buffer;
}

static boolean sink_empty(j_compress_ptr dst) {
  struct Sink* sink = (struct Sink*)dst->dest;
  if (sink->out(sink->context, sink->buffer, sizeof sink->buffer) != 0) {
    struct Failure* failure = (struct Failure*)dst->err;
    snprintf(failure->reason, sizeof failure->reason, "%s", "the write failed");
    longjmp(failure->jump, 1);
  }
  sink_init(dst);
  return TRUE;
}

static void sink_term(j_compress_ptr dst) {
  struct Sink* sink = (struct Sink*)dst->dest;
  const size_t n = sizeof sink->buffer - sink->pub.free_in_buffer;
  if (n > 0 && sink->out(sink->context, sink->buffer, n) != 0) {
    struct Failure* failure = (struct Failure*)dst->err;
    snprintf(failure->reason, sizeof failure->reason, "%s", "the write failed");
    longjmp(failure->jump, 1);
  }
}

/* The zig-zag order of the 63 AC coefficients: natural index of the k-th. */
static const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

static int category(int v) {
  if (v < 0) v = -v;
  int bits = 0;
  while (v) {
    ++bits;
    v >>= 1;
  }
  return bits;
}

/* Whether a Huffman table has a code for every symbol marked in need[256]. */
static int codes_all(const JHUFF_TBL* table, const unsigned char need[256]) {
  if (table == NULL) return 0;
  unsigned char has[256] = {0};
  int count = 0;
  for (int l = 1; l <= 16; ++l) count += table->bits[l];
  if (count > 256) return 0;
  for (int i = 0; i < count; ++i) has[table->huffval[i]] = 1;
  for (int s = 0; s < 256; ++s) {
    if (need[s] && !has[s]) return 0;
  }
  return 1;
}

/* Whether the cover's Huffman tables, as its last scan assigned them, code every symbol that a
 * sequential scan of these coefficients needs: every AC symbol exactly, and for DC every size
 * category that a difference of two of the component's DC values can have. */
static int tables_suffice(j_decompress_ptr src, const struct QuorlixJpegCoefficients* coef) {
  for (int c = 0; c < coef->components; ++c) {
    const struct QuorlixJpegComponent* comp = &coef->comp[c];
    unsigned char dc[256] = {0}, ac[256] = {0};
    int largest = 0;
    const size_t blocks = (size_t)comp->width_in_blocks * comp->height_in_blocks;
    for (size_t b = 0; b < blocks; ++b) {
      const int16_t* block = comp->coef + 64 * b;
      const int v = block[0] < 0 ? -block[0] : block[0];
      if (v > largest) largest = v;
      int run = 0;
      for (int k = 1; k < 64; ++k) {
        const int value = block[kZigzag[k]];
        if (value == 0) {
          ++run;
          continue;
        }
        for (; run > 15; run -= 16) ac[0xF0] = 1;
        ac[(run << 4) | category(value)] = 1;
        run = 0;
      }
      if (run > 0) ac[0x00] = 1;
    }
    for (int s = 0; s <= category(2 * largest) && s <= 11; ++s) dc[s] = 1;
    const jpeg_component_info* info = &src->comp_info[c];
    if (!codes_all(src->dc_huff_tbl_ptrs[info->dc_tbl_no], dc)) return 0;
    if (!codes_all(src->ac_huff_tbl_ptrs[info->ac_tbl_no], ac)) return 0;
  }
  return 1;
}

static void copy_table(j_compress_ptr dst, JHUFF_TBL** to, const JHUFF_TBL* from) {
  if (from == NULL) return;
  if (*to == NULL) *to = jpeg_alloc_huff_table((j_common_ptr)dst);
  memcpy((*to)->bits, from->bits, sizeof from->bits);
  memcpy((*to)->huffval, from->huffval, sizeof from->huffval);
  (*to)->sent_table = FALSE;
}

static int is_marker(const jpeg_saved_marker_ptr m, int code, const char* name, size_t n) {
  return m->marker == code && m->data_length >= n && memcmp(m->data, name, n) == 0;
}

/* The whole transcoding; the source is open, its header read, and the compressor created.
 * 0, or -1 after a jump. */
static int transcode(j_decompress_ptr src, j_compress_ptr dst, struct Failure* failure,
                     const struct QuorlixJpegCoefficients* coef, size_t max_bytes,
                     struct Sink* sink) {
  if (setjmp(failure->jump) != 0) return -1;
  src->mem->max_memory_to_use = (long)max_bytes;
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(src);
  if (src->num_components != coef->components) ERREXIT(src, JERR_BAD_COMPONENT_ID);
  for (int c = 0; c < src->num_components; ++c) {
    const jpeg_component_info* info = &src->comp_info[c];
    const struct QuorlixJpegComponent* comp = &coef->comp[c];
    if (info->width_in_blocks != comp->width_in_blocks ||
        info->height_in_blocks != comp->height_in_blocks) {
      ERREXIT(src, JERR_BAD_COMPONENT_ID);
    }
    const size_t row = (size_t)info->width_in_blocks * 64;
    for (JDIMENSION y = 0; y < info->height_in_blocks; ++y) {
      JBLOCKARRAY blocks =
          (*src->mem->access_virt_barray)((j_common_ptr)src, arrays[c], y, 1, TRUE);
      memcpy(blocks[0], comp->coef + row * y, row * sizeof(int16_t));
    }
  }
  dst->dest = &sink->pub;
  jpeg_copy_critical_parameters(src, dst);
  /* What jpeg_copy_critical_parameters leaves at jpeg_set_defaults' choice. */
  if (src->progressive_mode) jpeg_simple_progression(dst);
  dst->arith_code = src->arith_code;
  memcpy(dst->arith_dc_L, src->arith_dc_L, sizeof dst->arith_dc_L);
  memcpy(dst->arith_dc_U, src->arith_dc_U, sizeof dst->arith_dc_U);
  memcpy(dst->arith_ac_K, src->arith_ac_K, sizeof dst->arith_ac_K);
  dst->restart_interval = src->restart_interval;
  dst->write_JFIF_header = src->saw_JFIF_marker;
  dst->write_Adobe_marker = src->saw_Adobe_marker;
  if (!src->arith_code && !src->progressive_mode) {
    if (tables_suffice(src, coef)) {
      for (int t = 0; t < NUM_HUFF_TBLS; ++t) {
        copy_table(dst, &dst->dc_huff_tbl_ptrs[t], src->dc_huff_tbl_ptrs[t]);
        copy_table(dst, &dst->ac_huff_tbl_ptrs[t], src->ac_huff_tbl_ptrs[t]);
      }
      for (int c = 0; c < src->num_components; ++c) {
        dst->comp_info[c].dc_tbl_no = src->comp_info[c].dc_tbl_no;
        dst->comp_info[c].ac_tbl_no = src->comp_info[c].ac_tbl_no;
      }
      dst->optimize_coding = FALSE;
    } else {
      dst->optimize_coding = TRUE;
    }
  } else if (src->progressive_mode && !src->arith_code) {
    dst->optimize_coding = TRUE;
  }
  jpeg_write_coefficients(dst, arrays);
  for (jpeg_saved_marker_ptr m = src->marker_list; m != NULL; m = m->next) {
    if (dst->write_JFIF_header && is_marker(m, JPEG_APP0, "JFIF", 5)) continue;
    if (dst->write_Adobe_marker && is_marker(m, JPEG_APP0 + 14, "Adobe", 5)) continue;
    jpeg_write_marker(dst, m->marker, m->data, m->data_length);
  }
  jpeg_finish_compress(dst);
  jpeg_finish_decompress(src);
  return 0;
}

int quorlix_jpeg_write(const unsigned char* data, size_t size,
                       const struct QuorlixJpegCoefficients* coefficients, size_t max_bytes,
                       QuorlixJpegOut out, void* context, char* error, size_t error_size) {
  if (check_frame(data, size, error, error_size) != 0) return -1;
  struct Sink* sink = (struct Sink*)calloc(1, sizeof *sink);
  if (sink == NULL) return fail(error, error_size, "out of memory");
  sink->pub.init_destination = sink_init;
  sink->pub.empty_output_buffer = sink_empty;
  sink->pub.term_destination = sink_term;
  sink->out = out;
  sink->context = context;
  struct jpeg_decompress_struct src;
  struct jpeg_compress_struct dst;
  struct Failure failure;
  memset(&dst, 0, sizeof dst);
  int status = open_source(&src, &failure, data, size);
  dst.err = &failure.pub;
  if (status == 0) {
    if (setjmp(failure.jump) != 0) {
      status = -1;
    } else {
      jpeg_create_compress(&dst);
      status = transcode(&src, &dst, &failure, coefficients, max_bytes, sink);
    }
  }
  jpeg_destroy_compress(&dst);
  jpeg_destroy_decompress(&src);
  free(sink);
  if (status != 0) {
    return fail(error, error_size, failure.reason[0] ? failure.reason : "libjpeg failed");
  }
  return 0;
}

/* The decoding; the source is open, its header read. 0, or -1 after a jump. */
static int decode(j_decompress_ptr src, struct Failure* failure, size_t max_bytes,
                  unsigned char** pixels, int* channels) {
  if (setjmp(failure->jump) != 0) return -1;
  src->mem->max_memory_to_use = (long)max_bytes;
  const int cmyk = src->jpeg_color_space == JCS_CMYK || src->jpeg_color_space == JCS_YCCK;
  if (src->num_components == 1) {
    src->out_color_space = JCS_GRAYSCALE;
  } else if (cmyk) {
    src->out_color_space = JCS_CMYK;
  } else {
    src->out_color_space = JCS_RGB;
  }
  jpeg_start_decompress(src);
  const size_t width = src->output_width, height = src->output_height;
  const int in = src->output_components;
  *channels = in == 1 ? 1 : 3;
  *pixels = (unsigned char*)malloc(width * height * (size_t)*channels + 1);
  unsigned char* row =
      (unsigned char*)(*src->mem->alloc_small)((j_common_ptr)src, JPOOL_IMAGE, width * (size_t)in);
  if (*pixels == NULL) ERREXIT1(src, JERR_OUT_OF_MEMORY, 0);
  while (src->output_scanline < src->output_height) {
    unsigned char* out = *pixels + (size_t)src->output_scanline * width * (size_t)*channels;
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(src, rows, 1);
    if (in == 4) {
      for (size_t x = 0; x < width; ++x) {
        const unsigned k = row[4 * x + 3];
        for (int c = 0; c < 3; ++c) out[3 * x + c] = (unsigned char)(row[4 * x + c] * k / 255);
      }
    } else {
      memcpy(out, row, width * (size_t)in);
    }
  }
  jpeg_finish_decompress(src);
  return 0;
}

int quorlix_jpeg_decode(const unsigned char* data, size_t size, size_t max_bytes,
                        unsigned char** pixels, unsigned* width, unsigned* height, int* channels,
                        char* error, size_t error_size) {
  *pixels = NULL;
  if (check_frame(data, size, error, error_size) != 0) return -1;
  struct jpeg_decompress_struct src;
  struct Failure failure;
  if (open_source(&src, &failure, data, size) != 0 ||
      decode(&src, &failure, max_bytes, pixels, channels) != 0) {
    jpeg_destroy_decompress(&src);
    free(*pixels);
    *pixels = NULL;
    return fail(error, error_size, failure.reason[0] ? failure.reason : "libjpeg failed");
  }
  *width = src.output_width;
  *height = src.output_height;
  jpeg_destroy_decompress(&src);
  return 0;
}
