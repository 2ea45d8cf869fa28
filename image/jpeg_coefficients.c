#include "image/jpeg_coefficients.h"

#include <setjmp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* jpeglib.h and jerror.h need stdio.h before them; jpegint.h, which uses jpeglib.h's types,
 * gives the compressor's pass controller, through which each scan gets its own restart
 * interval. */
/* clang-format off */
#include <jerror.h>
#include <jpeglib.h>
#include <jpegint.h>
/* clang-format on */

/* How every call here meets libjpeg: one error manager for the whole call, whose jump buffer
 * lies in the frame of the call itself, so that no longjmp lands in a frame that has
 * returned. libjpeg's errors, and its warnings, which only a damaged file gives, end there. */
struct Failure {
  struct jpeg_error_mgr pub;
  jmp_buf jump;
  int in_header; /* while the header is read: an end there is an end before the first scan */
  char reason[JMSG_LENGTH_MAX + 128];
};

/* libjpeg's message, or ours where it says the same in the tool's words. */
static void explain(j_common_ptr cinfo, struct Failure* failure) {
  const int parm = cinfo->err->msg_parm.i[0];
  char* reason = failure->reason;
  const size_t n = sizeof failure->reason;
  switch (cinfo->err->msg_code) {
    case JERR_SOF_UNSUPPORTED:
      if ((parm & 0xF3) == 0xC3) {
        snprintf(reason, n, "%s", "it is a lossless JPEG, which this tool does not read");
      } else if (parm == 0xC5 || parm == 0xC6 || parm == 0xCD || parm == 0xCE) {
        snprintf(reason, n, "%s", "it is a hierarchical JPEG, which this tool does not read");
      } else {
        snprintf(reason, n, "its frame is of a kind (marker 0x%02X) that this tool does not read",
                 (unsigned)parm);
      }
      return;
    case JERR_BAD_PRECISION:
      snprintf(reason, n, "it is a %d-bit JPEG; only 8-bit ones can be read", parm);
      return;
    case JERR_NO_SOI:
      snprintf(reason, n, "%s", "it does not start as a JPEG does");
      return;
    case JERR_NO_IMAGE:
      snprintf(reason, n, "%s", "it ends before its first scan");
      return;
    case JWRN_JPEG_EOF:
      if (failure->in_header) {
        snprintf(reason, n, "%s", "it ends before its first scan");
        return;
      }
      break;
    case JERR_NO_BACKING_STORE:
      snprintf(reason, n, "%s", "it needs more memory than its frame header accounts for");
      return;
    case JERR_BAD_SCAN_SCRIPT:
    case JERR_MISSING_DATA:
      snprintf(reason, n, "%s", "its scans are of a kind that libjpeg cannot write back");
      return;
    default:
      break;
  }
  (*cinfo->err->format_message)(cinfo, reason);
}

static void on_error(j_common_ptr cinfo) {
  struct Failure* failure = (struct Failure*)cinfo->err;
  if (failure->reason[0] == '\0') explain(cinfo, failure);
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

/* Fails the call with our own reason, from inside libjpeg's frames. */
static void refuse(j_common_ptr cinfo, const char* reason) {
  struct Failure* failure = (struct Failure*)cinfo->err;
  if (failure->reason[0] == '\0') snprintf(failure->reason, sizeof failure->reason, "%s", reason);
  longjmp(failure->jump, 1);
}

static int fail(char* error, size_t error_size, const char* reason) {
  if (error_size > 0) snprintf(error, error_size, "%s", reason);
  return -1;
}

static int failed(char* error, size_t error_size, const struct Failure* failure) {
  return fail(error, error_size, failure->reason[0] ? failure->reason : "libjpeg failed");
}

/* What a file asks of libjpeg, counted before libjpeg reads it, in one pass over its bytes:
 * its marker segments, the bytes of its APP and COM segments, and its scans. Entropy-coded
 * data is passed over byte by byte (0xFF 0x00 is a stuffed byte, RST0-7 and TEM have no
 * length). Only the bounds are checked here: where the bytes make no sense, the counting stops
 * and libjpeg, whose parse is the truth, finds the damage. The bytes are in memory, or read
 * through a window of 64 KiB from the caller's reader, so that a flood is refused before the
 * file is held. 0, or -1 with the reason. */
struct Bounds {
  unsigned markers, scans;
  size_t marker_bytes;
};

struct Cursor {
  const unsigned char* data; /* the file in memory, or NULL */
  uint64_t size;
  QuorlixJpegRead read;
  void* context;
  uint64_t first;
  size_t filled;
  unsigned char window[1 << 16];
};

/* The byte at `at`, or -1 past the end or where it cannot be read. */
static int byte_at(struct Cursor* cursor, uint64_t at) {
  if (at >= cursor->size) return -1;
  if (cursor->data != NULL) return cursor->data[at];
  if (at < cursor->first || at >= cursor->first + cursor->filled) {
    const uint64_t left = cursor->size - at;
    const size_t n = left < sizeof cursor->window ? (size_t)left : sizeof cursor->window;
    if (cursor->read(cursor->context, at, cursor->window, n) != 0) return -1;
    cursor->first = at;
    cursor->filled = n;
  }
  return cursor->window[at - cursor->first];
}

static int count_bounds(struct Cursor* cursor, struct Bounds* bounds, char* error,
                        size_t error_size) {
  memset(bounds, 0, sizeof *bounds);
  if (byte_at(cursor, 0) != 0xFF || byte_at(cursor, 1) != 0xD8) return 0;
  uint64_t at = 2;
  for (;;) {
    const int lead = byte_at(cursor, at);
    if (lead < 0) break;
    if (lead != 0xFF) { /* entropy-coded data */
      ++at;
      continue;
    }
    const int marker = byte_at(cursor, at + 1);
    if (marker < 0) break;
    if (marker == 0xFF) { /* fill */
      ++at;
      continue;
    }
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2; /* a stuffed byte, TEM, RST0-7 or another SOI: no length */
      continue;
    }
    if (marker == 0xD9) break; /* the end of the image */
    if (++bounds->markers > QUORLIX_JPEG_MAX_MARKERS) {
      char reason[128];
      snprintf(reason, sizeof reason, "it has more than %d markers, far more than a camera writes",
               QUORLIX_JPEG_MAX_MARKERS);
      return fail(error, error_size, reason);
    }
    const int high = byte_at(cursor, at + 2), low = byte_at(cursor, at + 3);
    if (high < 0 || low < 0) break;
    const size_t length = ((size_t)high << 8) | (size_t)low;
    if (length < 2) break;
    if (marker == 0xDA && ++bounds->scans > QUORLIX_JPEG_MAX_SCANS) {
      char reason[128];
      snprintf(reason, sizeof reason,
               "it has more than %d scans, far more than an encoder writes for a picture",
               QUORLIX_JPEG_MAX_SCANS);
      return fail(error, error_size, reason);
    }
    if (marker >= 0xE0 || marker == 0xFE) {
      bounds->marker_bytes += length - 2;
      if (bounds->marker_bytes > QUORLIX_JPEG_MAX_MARKER_BYTES) {
        char reason[128];
        snprintf(reason, sizeof reason,
                 "its APP and COM markers take more than %u MiB, far more than a camera writes",
                 QUORLIX_JPEG_MAX_MARKER_BYTES >> 20);
        return fail(error, error_size, reason);
      }
    }
    at += 2 + length;
  }
  return 0;
}

static int check_bounds(const unsigned char* data, size_t size, struct Bounds* bounds, char* error,
                        size_t error_size) {
  struct Cursor* cursor = (struct Cursor*)malloc(sizeof *cursor);
  if (cursor == NULL) return fail(error, error_size, "out of memory");
  memset(cursor, 0, offsetof(struct Cursor, window));
  cursor->data = data;
  cursor->size = size;
  const int checked = count_bounds(cursor, bounds, error, error_size);
  free(cursor);
  return checked;
}

int quorlix_jpeg_check_bounds(QuorlixJpegRead read, void* context, uint64_t size, char* error,
                              size_t error_size) {
  struct Cursor* cursor = (struct Cursor*)malloc(sizeof *cursor);
  if (cursor == NULL) return fail(error, error_size, "out of memory");
  memset(cursor, 0, offsetof(struct Cursor, window));
  cursor->size = size;
  cursor->read = read;
  cursor->context = context;
  struct Bounds bounds;
  const int checked = count_bounds(cursor, &bounds, error, error_size);
  free(cursor);
  return checked;
}

/* The scans of a file as libjpeg meets them, from its progress monitor: each one's components
 * and spectral selection, and the restart interval in force for it. Also where a file with
 * more scans than the bound stops, whatever the counting before found. */
struct ScanPlan {
  int count;
  jpeg_scan_info scan[QUORLIX_JPEG_MAX_SCANS];
  unsigned restart[QUORLIX_JPEG_MAX_SCANS];
};

struct Monitor {
  struct jpeg_progress_mgr pub;
  struct ScanPlan* plan;
};

static void on_progress(j_common_ptr cinfo) {
  struct Monitor* monitor = (struct Monitor*)cinfo->progress;
  j_decompress_ptr src = (j_decompress_ptr)cinfo;
  struct ScanPlan* plan = monitor->plan;
  if (src->input_scan_number <= plan->count) return;
  if (src->input_scan_number > QUORLIX_JPEG_MAX_SCANS) {
    char reason[128];
    snprintf(reason, sizeof reason,
             "it has more than %d scans, far more than an encoder writes for a picture",
             QUORLIX_JPEG_MAX_SCANS);
    refuse(cinfo, reason);
  }
  jpeg_scan_info* scan = &plan->scan[plan->count];
  scan->comps_in_scan = src->comps_in_scan;
  for (int i = 0; i < src->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
    scan->component_index[i] = src->cur_comp_info[i]->component_index;
  }
  scan->Ss = src->Ss;
  scan->Se = src->Se;
  scan->Ah = src->Ah;
  scan->Al = src->Al;
  plan->restart[plan->count] = src->restart_interval;
  plan->count = src->input_scan_number;
}

static void monitor_scans(j_decompress_ptr src, struct Monitor* monitor, struct ScanPlan* plan) {
  memset(monitor, 0, sizeof *monitor);
  memset(plan, 0, sizeof *plan);
  monitor->pub.progress_monitor = on_progress;
  monitor->plan = plan;
  src->progress = &monitor->pub;
}

/* One call's libjpeg objects: the source, the compressor where it writes, their one error
 * manager, the scans met, and the destination. The jump buffer's setjmp is the caller's. */
struct Session {
  struct jpeg_decompress_struct src;
  struct jpeg_compress_struct dst;
  struct Failure failure;
  struct Monitor monitor;
  struct ScanPlan plan;
  struct Sink* sink;
};

static void begin(struct Session* session, struct Sink* sink) {
  watch(&session->failure);
  memset(&session->src, 0, sizeof session->src);
  memset(&session->dst, 0, sizeof session->dst);
  session->src.err = &session->failure.pub;
  session->dst.err = &session->failure.pub;
  session->sink = sink;
}

/* Destroys what was created (a struct never created is all zeros, which destroying leaves). */
static void end(struct Session* session) {
  jpeg_destroy_compress(&session->dst);
  jpeg_destroy_decompress(&session->src);
  free(session->sink);
  session->sink = NULL;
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

/* Opens the decompressor over data and reads its header, then checks what libjpeg's parse
 * found: the precision, the components and their sampling. Runs inside the caller's jump. */
static void open_source(j_decompress_ptr src, struct Failure* failure, const unsigned char* data,
                        size_t size, int markers) {
  jpeg_create_decompress(src);
  jpeg_mem_src(src, data, (unsigned long)size);
  if (markers) save_markers(src);
  failure->in_header = 1;
  jpeg_read_header(src, TRUE);
  failure->in_header = 0;
  if (src->data_precision != 8) {
    char reason[96];
    snprintf(reason, sizeof reason, "it is a %d-bit JPEG; only 8-bit ones can be read",
             src->data_precision);
    refuse((j_common_ptr)src, reason);
  }
  if (src->num_components < 1 || src->num_components > QUORLIX_JPEG_MAX_COMPONENTS) {
    char reason[96];
    snprintf(reason, sizeof reason, "it has %d components, and more than 4 cannot be read",
             src->num_components);
    refuse((j_common_ptr)src, reason);
  }
  for (int c = 0; c < src->num_components; ++c) {
    const jpeg_component_info* comp = &src->comp_info[c];
    if (comp->h_samp_factor < 1 || comp->h_samp_factor > 4 || comp->v_samp_factor < 1 ||
        comp->v_samp_factor > 4) {
      refuse((j_common_ptr)src, "its sampling factors are damaged");
    }
  }
}

/* Copies the coefficients of every component that the picture covers into out. */
static void take_coefficients(j_decompress_ptr src, jvirt_barray_ptr* arrays,
                              struct QuorlixJpegCoefficients* out) {
  out->width = src->image_width;
  out->height = src->image_height;
  out->components = src->num_components;
  out->progressive = src->progressive_mode;
  out->arithmetic = src->arith_code;
  for (int c = 0; c < src->num_components && c < QUORLIX_JPEG_MAX_COMPONENTS; ++c) {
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
}

/* The compressor's destination: a block at a time to the caller's writer. */
struct Sink {
  struct jpeg_destination_mgr pub;
  QuorlixJpegOut out;
  void* context;
  size_t size;
  JOCTET buffer[];
};

static void sink_init(j_compress_ptr dst) {
  struct Sink* sink = (struct Sink*)dst->dest;
  sink->pub.next_output_byte = sink->buffer;
  sink->pub.free_in_buffer = sink->size;
}

static boolean sink_empty(j_compress_ptr dst) {
  struct Sink* sink = (struct Sink*)dst->dest;
  if (sink->out(sink->context, sink->buffer, sink->size) != 0) {
    refuse((j_common_ptr)dst, "the write failed");
  }
  sink_init(dst);
  return TRUE;
}

static void sink_term(j_compress_ptr dst) {
  struct Sink* sink = (struct Sink*)dst->dest;
  const size_t n = sink->size - sink->pub.free_in_buffer;
  if (n > 0 && sink->out(sink->context, sink->buffer, n) != 0) {
    refuse((j_common_ptr)dst, "the write failed");
  }
}

static struct Sink* new_sink(size_t size, QuorlixJpegOut out, void* context) {
  struct Sink* sink = (struct Sink*)calloc(1, sizeof *sink + size);
  if (sink == NULL) return NULL;
  sink->pub.init_destination = sink_init;
  sink->pub.empty_output_buffer = sink_empty;
  sink->pub.term_destination = sink_term;
  sink->out = out;
  sink->context = context;
  sink->size = size;
  return sink;
}

static int discard(void* context, const unsigned char* bytes, size_t n) {
  (void)context;
  (void)bytes;
  (void)n;
  return 0;
}

/* Sets the compressor up to write the source's coefficients back as they came: its critical
 * parameters, then what jpeg_copy_critical_parameters leaves at jpeg_set_defaults' choice, as
 * jpegtran restores it: the source's own scans (so that a picture whose MCU is too large to
 * interleave stays in the separate scans it came in), its arithmetic coding and conditioning,
 * its first scan's restart interval, and its JFIF and Adobe headers. */
static void configure_writer(j_decompress_ptr src, j_compress_ptr dst,
                             const struct ScanPlan* plan) {
  jpeg_copy_critical_parameters(src, dst);
  dst->scan_info = plan->scan;
  dst->num_scans = plan->count;
  dst->arith_code = src->arith_code;
  memcpy(dst->arith_dc_L, src->arith_dc_L, sizeof dst->arith_dc_L);
  memcpy(dst->arith_dc_U, src->arith_dc_U, sizeof dst->arith_dc_U);
  memcpy(dst->arith_ac_K, src->arith_ac_K, sizeof dst->arith_ac_K);
  dst->restart_interval = plan->count > 0 ? plan->restart[0] : 0;
  dst->write_JFIF_header = src->saw_JFIF_marker;
  dst->write_Adobe_marker = src->saw_Adobe_marker;
}

int quorlix_jpeg_header(const unsigned char* data, size_t size, unsigned* width, unsigned* height,
                        int* components, uint64_t* coefficient_bytes, char* error,
                        size_t error_size) {
  struct Bounds bounds;
  if (check_bounds(data, size, &bounds, error, error_size) != 0) return -1;
  struct Session session;
  begin(&session, NULL);
  if (setjmp(session.failure.jump) != 0) {
    end(&session);
    return failed(error, error_size, &session.failure);
  }
  j_decompress_ptr src = &session.src;
  open_source(src, &session.failure, data, size, 0);
  *width = src->image_width;
  *height = src->image_height;
  *components = src->num_components;
  uint64_t bytes = 0;
  for (int c = 0; c < src->num_components; ++c) bytes += array_bytes(&src->comp_info[c]);
  *coefficient_bytes = bytes;
  end(&session);
  return 0;
}

void quorlix_jpeg_free(struct QuorlixJpegCoefficients* coefficients) {
  for (int c = 0; c < QUORLIX_JPEG_MAX_COMPONENTS; ++c) {
    free(coefficients->comp[c].coef);
    coefficients->comp[c].coef = NULL;
  }
}

static const char kTrailingData[] =
    "it has data after its end-of-image marker (a multi-picture or motion photo), which this "
    "tool would not keep";

int quorlix_jpeg_read(const unsigned char* data, size_t size, size_t max_bytes,
                      struct QuorlixJpegCoefficients* out, char* error, size_t error_size) {
  memset(out, 0, sizeof *out);
  struct Bounds bounds;
  if (check_bounds(data, size, &bounds, error, error_size) != 0) return -1;
  struct Sink* sink = new_sink(4096, discard, NULL);
  if (sink == NULL) return fail(error, error_size, "out of memory");
  struct Session session;
  begin(&session, sink);
  if (setjmp(session.failure.jump) != 0) {
    end(&session);
    quorlix_jpeg_free(out);
    return failed(error, error_size, &session.failure);
  }
  j_decompress_ptr src = &session.src;
  open_source(src, &session.failure, data, size, 0);
  monitor_scans(src, &session.monitor, &session.plan);
  src->mem->max_memory_to_use = (long)max_bytes;
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(src);
  take_coefficients(src, arrays, out);
  /* Whether libjpeg will write these scans back, asked now, before any work is done for them:
   * the compressor set up as for writing, over a destination that keeps nothing. */
  j_compress_ptr dst = &session.dst;
  jpeg_create_compress(dst);
  dst->dest = &sink->pub;
  configure_writer(src, dst, &session.plan);
  jpeg_write_coefficients(dst, arrays);
  jpeg_destroy_compress(dst);
  jpeg_finish_decompress(src);
  if (src->src->bytes_in_buffer > 0) refuse((j_common_ptr)src, kTrailingData);
  end(&session);
  return 0;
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

/* Whether component c has MCU padding blocks when it is written: in a scan with others, where
 * its blocks do not fill whole MCUs. Those blocks have no AC coefficient, so they need an EOB. */
static int padded(j_decompress_ptr src, const struct ScanPlan* plan, int c) {
  const jpeg_component_info* info = &src->comp_info[c];
  if (info->width_in_blocks % info->h_samp_factor == 0 &&
      info->height_in_blocks % info->v_samp_factor == 0) {
    return 0;
  }
  for (int s = 0; s < plan->count; ++s) {
    if (plan->scan[s].comps_in_scan < 2) continue;
    for (int i = 0; i < plan->scan[s].comps_in_scan; ++i) {
      if (plan->scan[s].component_index[i] == c) return 1;
    }
  }
  return 0;
}

/* Whether the cover's Huffman tables, as its last scan assigned them, code every symbol that a
 * sequential scan of these coefficients needs: every AC symbol exactly, the padding blocks'
 * EOB, and for DC every size category that a difference of two of the component's DC values
 * can have. */
void quorlix_jpeg_symbols(const struct QuorlixJpegComponent* component, size_t first, size_t end,
                          struct QuorlixJpegSymbols* symbols) {
  memset(symbols, 0, sizeof *symbols);
  unsigned char* ac = symbols->ac;
  int largest = 0;
  for (size_t b = first; b < end; ++b) {
    const int16_t* block = component->coef + 64 * b;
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
  symbols->largest_dc = largest;
}

static int tables_suffice(j_decompress_ptr src, const struct ScanPlan* plan,
                          const struct QuorlixJpegCoefficients* coef,
                          const struct QuorlixJpegSymbols* given) {
  for (int c = 0; c < coef->components; ++c) {
    const struct QuorlixJpegComponent* comp = &coef->comp[c];
    struct QuorlixJpegSymbols found;
    if (given == NULL) {
      quorlix_jpeg_symbols(comp, 0, (size_t)comp->width_in_blocks * comp->height_in_blocks, &found);
    }
    const struct QuorlixJpegSymbols* symbols = given != NULL ? &given[c] : &found;
    unsigned char dc[256] = {0}, ac[256];
    memcpy(ac, symbols->ac, sizeof ac);
    if (padded(src, plan, c)) ac[0x00] = 1;
    for (int s = 0; s <= category(2 * symbols->largest_dc) && s <= 11; ++s) dc[s] = 1;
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

/* Gives each scan the restart interval that it had in the source. The compressor reads the
 * interval when it prepares a pass, to write the scan's DRI and start its entropy coder, so it
 * is set just before: a scan takes two passes where libjpeg optimises its Huffman codes (all
 * but a progressive DC refinement), one otherwise, as jcmaster.c counts them. */
struct Passes {
  void (*prepare)(j_compress_ptr dst);
  const struct ScanPlan* plan;
  int scan, second;
};

static void prepare_pass(j_compress_ptr dst) {
  struct Passes* passes = (struct Passes*)dst->client_data;
  const struct ScanPlan* plan = passes->plan;
  const int s = passes->scan < plan->count ? passes->scan : plan->count - 1;
  dst->restart_interval = plan->restart[s];
  (*passes->prepare)(dst);
  const jpeg_scan_info* scan = &plan->scan[s];
  const int two = dst->optimize_coding && (scan->Ss != 0 || scan->Ah == 0 || dst->arith_code);
  if (two && !passes->second) {
    passes->second = 1;
  } else {
    passes->second = 0;
    ++passes->scan;
  }
}

int quorlix_jpeg_write(const unsigned char* data, size_t size,
                       const struct QuorlixJpegCoefficients* coefficients,
                       const struct QuorlixJpegSymbols* symbols, size_t max_bytes,
                       QuorlixJpegOut out, void* context, char* error, size_t error_size) {
  struct Bounds bounds;
  if (check_bounds(data, size, &bounds, error, error_size) != 0) return -1;
  struct Sink* sink = new_sink((size_t)1 << 20, out, context);
  if (sink == NULL) return fail(error, error_size, "out of memory");
  struct Session session;
  struct Passes passes;
  begin(&session, sink);
  if (setjmp(session.failure.jump) != 0) {
    end(&session);
    return failed(error, error_size, &session.failure);
  }
  j_decompress_ptr src = &session.src;
  j_compress_ptr dst = &session.dst;
  struct ScanPlan* plan = &session.plan;
  open_source(src, &session.failure, data, size, 1);
  monitor_scans(src, &session.monitor, plan);
  /* The saved markers count against what libjpeg may hold too. */
  src->mem->max_memory_to_use = (long)(max_bytes + bounds.marker_bytes);
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(src);
  const struct QuorlixJpegCoefficients* coef = coefficients;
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
  jpeg_create_compress(dst);
  dst->dest = &sink->pub;
  configure_writer(src, dst, plan);
  if (!src->arith_code) {
    if (!src->progressive_mode && tables_suffice(src, plan, coef, symbols)) {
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
  }
  jpeg_write_coefficients(dst, arrays);
  passes.prepare = dst->master->prepare_for_pass;
  passes.plan = plan;
  passes.scan = passes.second = 0;
  dst->client_data = &passes;
  dst->master->prepare_for_pass = prepare_pass;
  for (jpeg_saved_marker_ptr m = src->marker_list; m != NULL; m = m->next) {
    if (dst->write_JFIF_header && is_marker(m, JPEG_APP0, "JFIF", 5)) continue;
    if (dst->write_Adobe_marker && is_marker(m, JPEG_APP0 + 14, "Adobe", 5)) continue;
    jpeg_write_marker(dst, m->marker, m->data, m->data_length);
  }
  jpeg_finish_compress(dst);
  jpeg_finish_decompress(src);
  end(&session);
  return 0;
}

int quorlix_jpeg_decode(const unsigned char* data, size_t size, size_t max_bytes,
                        unsigned char** pixels, unsigned* width, unsigned* height, int* channels,
                        char* error, size_t error_size) {
  *pixels = NULL;
  struct Bounds bounds;
  if (check_bounds(data, size, &bounds, error, error_size) != 0) return -1;
  struct Session session;
  begin(&session, NULL);
  if (setjmp(session.failure.jump) != 0) {
    end(&session);
    free(*pixels);
    *pixels = NULL;
    return failed(error, error_size, &session.failure);
  }
  j_decompress_ptr src = &session.src;
  open_source(src, &session.failure, data, size, 0);
  monitor_scans(src, &session.monitor, &session.plan);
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
  const size_t w = src->output_width, h = src->output_height;
  const int in = src->output_components;
  *channels = in == 1 ? 1 : 3;
  *pixels = (unsigned char*)malloc(w * h * (size_t)*channels + 1);
  unsigned char* row =
      (unsigned char*)(*src->mem->alloc_small)((j_common_ptr)src, JPOOL_IMAGE, w * (size_t)in);
  if (*pixels == NULL) ERREXIT1(src, JERR_OUT_OF_MEMORY, 0);
  while (src->output_scanline < src->output_height) {
    unsigned char* to = *pixels + (size_t)src->output_scanline * w * (size_t)*channels;
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(src, rows, 1);
    if (in == 4) {
      for (size_t x = 0; x < w; ++x) {
        const unsigned k = row[4 * x + 3];
        for (int c = 0; c < 3; ++c) to[3 * x + c] = (unsigned char)(row[4 * x + c] * k / 255);
      }
    } else {
      memcpy(to, row, w * (size_t)in);
    }
  }
  jpeg_finish_decompress(src);
  *width = src->output_width;
  *height = src->output_height;
  end(&session);
  return 0;
}
