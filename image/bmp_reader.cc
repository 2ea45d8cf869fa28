/*
 * Reads BMP images in two stages: the headers are parsed and checked into a BmpFormat, then a
 * decoder turns the stored pixels into top-down rows with one byte a band. Opening the decoder
 * builds the scaling tables for bit fields and, for RLE images, runs through the codes once to
 * check them and note restart places. Rows are then delivered in sequence, whole or in parts from
 * left to right, and both ways share one position (next_row_, next_x_), so whole rows can be asked
 * for only at the start of a row. The pixels handed out lie in a buffer of the decoder that the
 * next read overwrites.
 */
#include "image/bmp_reader.h"

#include <algorithm>

#include "image/formats.h"
#include "io/translate.h"

namespace quorlix {
namespace {

std::uint32_t Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }

// The top byte is widened before its shift: as an int, a byte of 0x80 or more shifted by 24 would
// reach the sign bit.
std::uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

Status Truncated(const std::string& path, std::int64_t have, std::int64_t need) {
  // TRANSLATORS: the file's bytes, then the bytes that its header needs.
  return load_error(path, fill_in(tr(N_("the file is truncated (%s bytes, its header needs %s)")),
                                  {std::to_string(have), std::to_string(need)}));
}

// The info header's kinds, by its size.
enum class Header { kCore, kOs2, kWindows };

// A bit field's place and width, from its mask; false for a mask with a gap in it.
bool FieldOf(std::uint32_t mask, int& shift, int& bits) {
  // An empty mask is accepted as a field of width 0. For example 0x03E0 gives shift 5 and 5 bits,
  // while 0x0500 stops after one bit with another left above the gap, and is refused.
  shift = bits = 0;
  if (mask == 0) return true;
  while (!(mask >> shift & 1)) ++shift;
  while (shift + bits < 32 && (mask >> (shift + bits) & 1)) ++bits;
  // A field that reaches bit 31 is accepted before the shift, since shifting a 32-bit value by 32
  // is undefined.
  return shift + bits == 32 || (mask >> (shift + bits)) == 0;
}

constexpr std::uint32_t kEmbeddedProfile = 0x4D424544;  // "MBED"
// Bounds the buffer that is allocated from a size the file itself states.
constexpr std::size_t kMaxProfileBytes = 16 << 20;
// RLE images are decoded again from a noted place every this many stored rows (at least).
constexpr std::int64_t kCheckpointBytes = 1 << 20;

}  // namespace

// Checks go from the outside in: the header's size, then dimensions, depth, coding, masks, palette
// and pixel data, each step relying on those before it. The decoder relies on the results, such as
// masks without gaps and at least one palette colour for indexed pixels.
StatusOr<BmpFormat> parse_bmp(const InputFile& file) {
  const std::string& path = file.name();
  const std::int64_t file_size = file.size();
  // Holds the 14-byte file header, the largest info header accepted (124 bytes) and 16 bytes more.
  // Masks that follow a 40-byte header end at byte 70 at the latest, so they are in here too.
  unsigned char head[14 + 124 + 16] = {};
  const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(file_size, sizeof head));
  // 18 bytes reach just to the end of the info header's size field, which decides how much more is
  // needed; the message names the usual 14 + 40.
  if (n < 18) return Truncated(path, file_size, 54);
  Status read = file.ReadExactlyAt(head, n, 0);
  if (!read.ok()) return read;
  BmpFormat f;
  BmpHeader& h = f.layout;
  h.pixel_offset = Le32(head + 10);
  const std::int64_t info_size = Le32(head + 14);
  Header kind;
  if (info_size == 12) {
    kind = Header::kCore;
  } else if (info_size == 40 || info_size == 52 || info_size == 56 || info_size == 108 ||
             info_size == 124) {
    kind = Header::kWindows;
  } else if (info_size >= 16 && info_size <= 64) {
    // 40, 52 and 56 lie in this range too, so the Windows sizes have to be tested first.
    kind = Header::kOs2;
  } else {
    return load_error(
        path, fill_in(tr(N_("unsupported BMP header of %s bytes")), {std::to_string(info_size)}));
  }
  // From here on, fields within info_size are known to have been read from the file and not to be
  // the array's zeros.
  if (static_cast<std::int64_t>(n) < 14 + info_size)
    return Truncated(path, file_size, 14 + info_size);
  const unsigned char* info = head + 14;
  // A short OS/2 header may end before these fields, and a field not wholly inside counts as 0:
  // with 16 bytes, the compression at 16 would need 20, so the image is taken as uncompressed with
  // no colour count.
  auto field32 = [&](int at) { return at + 4 <= info_size ? Le32(info + at) : 0u; };
  unsigned planes;
  std::uint32_t compression = 0, colours_used = 0;
  std::int64_t entry = 4;
  if (kind == Header::kCore) {
    // This oldest header has unsigned 16-bit dimensions, no compression field and palette entries
    // of 3 bytes instead of 4.
    h.width = Le16(info + 4);
    h.height = Le16(info + 6);
    planes = Le16(info + 8);
    f.bits = static_cast<int>(Le16(info + 10));
    entry = 3;
  } else {
    h.width = static_cast<std::int32_t>(Le32(info + 4));
    h.height = static_cast<std::int32_t>(Le32(info + 8));
    planes = Le16(info + 12);
    f.bits = static_cast<int>(Le16(info + 14));
    compression = field32(16);
    colours_used = field32(32);
  }
  // The sign of the height only tells the order of the stored rows; everything after works with
  // the positive height and this flag.
  h.top_down = h.height < 0;
  if (h.top_down) h.height = -h.height;
  Status size = check_image_size(path, h.width, h.height);
  if (!size.ok()) return size;
  const int bits = f.bits;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return load_error(path,
                      fill_in(tr(N_("unsupported BMP depth of %s bits")), {std::to_string(bits)}));
  }
  // The depth has been checked by now, so the shift is in range: 4-bit pixels allow 16 colours.
  // For deeper pixels the count is ignored, as no palette is read for them.
  if (bits <= 8 && colours_used > (std::uint32_t{1} << bits)) {
    // TRANSLATORS: the colours that the palette claims, then the bits of a pixel.
    return load_error(path, fill_in(tr(N_("the BMP palette claims %s colours for %s-bit pixels")),
                                    {std::to_string(colours_used), std::to_string(bits)}));
  }
  if (planes != 1) {
    return load_error(
        path, fill_in(tr(N_("its BMP header gives %s planes, not 1")), {std::to_string(planes)}));
  }

  // The coding, and where the palette or the masks that follow the header start.
  std::int64_t after_header = 14 + info_size;
  using Coding = BmpFormat::Coding;
  switch (compression) {
    case 0:
      // 24-bit pixels count as fields too and get default masks below, but DecodePlain copies
      // their three bytes without using them.
      f.coding = bits >= 16 ? Coding::kFields : Coding::kPlain;
      break;
    case 1:
    case 2:
      if (bits != (compression == 1 ? 8 : 4)) {
        // TRANSLATORS: the coding (RLE8 or RLE4), the bits per pixel it needs, and the bits
        // that the header gives.
        return load_error(path, fill_in(tr(N_("its %s coding needs %s bits per pixel, not %s")),
                                        {compression == 1 ? "RLE8" : "RLE4",
                                         compression == 1 ? "8" : "4", std::to_string(bits)}));
      }
      f.coding = compression == 1 ? Coding::kRle8 : Coding::kRle4;
      break;
    case 3:
    case 6:
      // OS/2 headers give the number 3 another meaning than bit fields, so the header's kind is
      // looked at before the depth.
      if (kind == Header::kOs2) {
        return load_error(path,
                          compression == 3
                              ? tr(N_("it is Huffman-coded (OS/2), which this tool does not read"))
                              : fill_in(tr(N_("unknown BMP compression %s")), {"6"}));
      }
      if (bits != 16 && bits != 32) {
        return load_error(path,
                          fill_in(tr(N_("its bit fields need 16 or 32 bits per pixel, not %s")),
                                  {std::to_string(bits)}));
      }
      f.coding = Coding::kFields;
      break;
    case 4:
    case 5:
      if (kind == Header::kOs2 && compression == 4) {
        return load_error(path, tr(N_("it is RLE24-coded (OS/2), which this tool does not read")));
      }
      // TRANSLATORS: %s is JPEG or PNG.
      return load_error(path, fill_in(tr(N_("it holds a %s picture inside the BMP, which this "
                                            "tool does not read")),
                                      {compression == 4 ? "JPEG" : "PNG"}));
    default:
      return load_error(
          path, fill_in(tr(N_("unknown BMP compression %s")), {std::to_string(compression)}));
  }
  // DecodeRle counts rows from the bottom up, and the readers map RLE rows on that basis.
  if (h.top_down && (f.coding == Coding::kRle8 || f.coding == Coding::kRle4)) {
    return load_error(path,
                      tr(N_("its RLE-coded rows are said to be stored top-down, which cannot be")));
  }
  if (f.coding == Coding::kFields) {
    if (bits == 16) {
      // Without masks of its own, a 16-bit pixel has 5 bits a colour: red from bit 10, green from
      // bit 5, blue from bit 0. The last 0 means that there is no fourth field.
      f.masks = {0x7C00, 0x03E0, 0x001F, 0};
    } else {
      f.masks = {0xFF0000, 0xFF00, 0xFF, 0};
    }
    if (compression == 3 || compression == 6) {
      // The masks start at byte 40 either way: inside a longer header, or right behind one of 40
      // bytes. Only in the second case do they push back where the palette or pixels may start,
      // from byte 54 to 66 or 70.
      const unsigned char* masks = info + 40;
      if (info_size == 40) {  // the masks follow the header
        after_header += compression == 6 ? 16 : 12;
        if (static_cast<std::int64_t>(n) < after_header)
          return Truncated(path, file_size, after_header);
      }
      // A 52-byte header with compression 3 ends after three masks, so its fourth stays 0.
      f.masks = {Le32(masks), Le32(masks + 4), Le32(masks + 8),
                 (compression == 6 || info_size >= 56) ? Le32(masks + 12) : 0u};
    }
    // Collects the bits that earlier masks claimed, so that a later mask sharing one is refused.
    // 0xF800, 0x07E0 and 0x001F pass for 16 bits.
    std::uint32_t seen = 0;
    for (std::uint32_t mask : f.masks) {
      int shift, width;
      if (!FieldOf(mask, shift, width) || (mask & seen) || (bits == 16 && mask > 0xFFFF)) {
        return load_error(path,
                          tr(N_("its bit fields overlap, have gaps or lie outside the pixel")));
      }
      seen |= mask;
    }
    // One or two empty colour masks are let through and decode as 0; an image with none at all is
    // not.
    if ((f.masks[0] | f.masks[1] | f.masks[2]) == 0) {
      return load_error(path, tr(N_("its bit fields give no red, green or blue")));
    }
  }
  // This also keeps the space for the palette, worked out below, from being negative.
  if (h.pixel_offset < after_header) {
    return load_error(path, tr(N_("its pixels would start inside its header")));
  }

  // The palette: as many colours as the header says, or the bits allow, or fit before the
  // pixels, whichever is fewest.
  if (bits <= 8) {
    std::int64_t colours = colours_used ? colours_used : std::int64_t{1} << bits;
    // With 8 bits, no stated count, 4-byte entries and a header ending at 54, pixels at 1078 leave
    // room for all 256 colours, but pixels at 454 for just 100. The palette can thus be shorter
    // than the depth allows, which is why the decoder checks each index against its size.
    colours = std::min(colours, (h.pixel_offset - after_header) / entry);
    if (colours <= 0) return load_error(path, tr(N_("it has no palette for its colour indexes")));
    std::vector<unsigned char> bytes(static_cast<std::size_t>(colours * entry));
    read = file.ReadExactlyAt(bytes.data(), bytes.size(), after_header);
    if (!read.ok()) return read;
    for (std::int64_t i = 0; i < colours; ++i) {
      // Entries are stored blue, green, red; a fourth byte, where there is one, is passed over.
      const unsigned char* e = bytes.data() + i * entry;
      f.palette.push_back({e[2], e[1], e[0]});
    }
  }
  // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which become 4 words
  // or 16 bytes.
  h.stride = (h.width * bits + 31) / 32 * 4;
  h.own_layout = info_size == 40 && bits == 24 && compression == 0;
  // The size of RLE data cannot be told from the header; BmpDecoder::Open finds out by walking the
  // codes.
  if (f.coding != Coding::kRle8 && f.coding != Coding::kRle4) {
    const std::int64_t need = h.pixel_offset + h.stride * h.height;
    if (file_size < need) return Truncated(path, file_size, need);
  }

  // A version 5 header may embed a colour profile, counted from the header's start.
  if (info_size == 124 && Le32(info + 56) == kEmbeddedProfile) {
    // An offset of 124, right behind the info header, is byte 138 of the file.
    const std::int64_t at = 14 + std::int64_t{Le32(info + 112)};
    const std::int64_t bytes = Le32(info + 116);
    // Both values are 32-bit numbers held in 64 bits, so their sum cannot wrap, and the size is
    // checked before the buffer is allocated.
    if (bytes > static_cast<std::int64_t>(kMaxProfileBytes) || at + bytes > file_size) {
      return load_error(path, tr(N_("its embedded colour profile lies beyond the file's end")));
    }
    f.profile.resize(static_cast<std::size_t>(bytes));
    read = file.ReadExactlyAt(f.profile.data(), f.profile.size(), at);
    if (!read.ok()) return read;
  }
  return f;
}

// Damaged RLE codes found in the pass over the rows make the opening fail, before a row has been
// handed out.
StatusOr<BmpDecoder> BmpDecoder::Open(const InputFile& file, BmpFormat format) {
  BmpDecoder decoder(file, std::move(format));
  decoder.PrepareFields();
  const BmpFormat& f = decoder.format_;
  if (f.coding == BmpFormat::Coding::kRle8 || f.coding == BmpFormat::Coding::kRle4) {
    // One pass over all the codes checks them, and notes where each block of rows begins.
    const std::int64_t every = std::max<std::int64_t>(1, kCheckpointBytes / f.layout.width);
    RleState state;
    state.at = f.layout.pixel_offset;
    decoder.checkpoints_.push_back(state);
    // At a width of 1000 a state is noted every 1048 rows, so 3000 rows give three: for rows 0,
    // 1048 and 2096. A delta can jump past a mark, which leaves the noted state on a later row;
    // the rows between have no pixels of their own, and readers show them as entry 0.
    for (std::int64_t next = every; next < f.layout.height; next += every) {
      Status checked = decoder.DecodeRle(state, next, 0, nullptr);
      if (!checked.ok()) return checked;
      decoder.checkpoints_.push_back(state);
    }
    Status checked = decoder.DecodeRle(state, f.layout.height, 0, nullptr);
    if (!checked.ok()) return checked;
  }
  return decoder;
}

Status BmpDecoder::Damaged(const std::string& why) const {
  // TRANSLATORS: %s is what is damaged.
  return load_error(file_->name(), fill_in(tr(N_("it is damaged (%s)")), {why}));
}

// Runs the codes from s on until row `until` is reached or the bitmap ends, and leaves s there to
// go on from. Without indexes it only checks and advances. With x1 at 0 it writes whole rows from
// first_row on, in stored order; with x1 above 0, only columns x0 to x1 of the single row
// first_row. Pixels that the codes skip are not written, so callers must zero the buffer
// beforehand.
Status BmpDecoder::DecodeRle(RleState& s, std::int64_t until, std::int64_t first_row,
                             unsigned char* indexes, std::int64_t x0, std::int64_t x1) {
  const bool part = x1 > 0;
  const std::int64_t width = format_.layout.width, height = format_.layout.height;
  const bool four = format_.coding == BmpFormat::Coding::kRle4;
  const std::size_t colours = format_.palette.size();
  unsigned char buffer[4096];
  std::int64_t buffer_at = -1, buffered = 0;
  // Reads through a window of the file that is refilled from the wanted byte whenever it falls
  // outside; with nothing buffered yet, the first call fills it.
  auto byte = [&](std::int64_t at, int& value) -> Status {
    if (at < buffer_at || at >= buffer_at + buffered) {
      const std::int64_t left = file_->size() - at;
      // The callers test only ok() and word the failure themselves, so this text is not shown.
      if (left <= 0) return Status::Error("end");
      buffered = std::min<std::int64_t>(left, sizeof buffer);
      Status read = file_->ReadExactlyAt(buffer, static_cast<std::size_t>(buffered), at);
      if (!read.ok()) return read;
      buffer_at = at;
    }
    value = buffer[at - buffer_at];
    return Status::Ok();
  };
  // The index is checked even when nothing is written, so the pass in Open already finds colours
  // beyond the palette, and lookups with the written indexes need no check.
  auto put = [&](unsigned value) -> Status {
    if (value >= colours) {
      return Damaged(
          // TRANSLATORS: a pixel's colour index, then the colours of the palette.
          fill_in(tr(N_("a pixel's colour index %s is beyond its palette of %s colours")),
                  {std::to_string(value), std::to_string(colours)}));
    }
    // A walk that starts at a noted place passes through rows before first_row, whose pixels only
    // move the column on.
    if (indexes && s.row >= first_row && s.row < until) {
      if (!part) {
        indexes[(s.row - first_row) * width + s.column] = static_cast<unsigned char>(value);
      } else if (s.column >= x0 && s.column < x1) {
        indexes[s.column - x0] = static_cast<unsigned char>(value);
      }
    }
    ++s.column;
    return Status::Ok();
  };
  while (!s.ended && s.row < until) {
    // A part ends where its columns do; a run that passes its end is decoded again, from its
    // code, for the next part.
    if (part && s.row == first_row && s.column >= x1) break;
    // The state before the code is kept so that a run crossing the end of a part can be replayed.
    const RleState code = s;
    int count, value;
    if (!byte(s.at, count).ok() || !byte(s.at + 1, value).ok()) {
      // Data that ends once every row is done lacks only its end-of-bitmap code.
      if (s.row >= height) {
        s.ended = true;
        break;
      }
      return Damaged(tr(N_("its RLE data ends before its end-of-bitmap code")));
    }
    s.at += 2;
    if (count > 0) {  // a run of one index, or of two alternating ones in RLE4
      // The run is checked whole before its first pixel is put; otherwise it could spill into the
      // next row of indexes.
      if (s.row >= height || s.column + count > width) {
        return Damaged(tr(N_("an RLE run passes the end of its row")));
      }
      for (int i = 0; i < count; ++i) {
        // In RLE4 the high half comes first: a count of 5 with the value 0x1A gives 1, 10, 1, 10,
        // 1.
        Status put_one =
            put(four ? (i % 2 ? value & 15 : value >> 4) : static_cast<unsigned>(value));
        if (!put_one.ok()) return put_one;
      }
      // For the part of columns 0 to 9, a run of 6 from column 7 ends at 13, so the state goes
      // back to column 7. The next part replays the run, drops columns 7 to 9 as before its x0 and
      // writes 10 to 12. A run that ends exactly at x1 is not replayed.
      if (part && s.column > x1) {
        s = code;
        break;
      }
      continue;
    }
    if (value == 0) {  // end of line
      ++s.row;
      s.column = 0;
    } else if (value == 1) {  // end of bitmap
      // The flag stays in the state, so later calls with it decode nothing and the remaining rows
      // keep the caller's zeros.
      s.ended = true;
    } else if (value == 2) {  // a delta: right and up
      int dx, dy;
      if (!byte(s.at, dx).ok() || !byte(s.at + 1, dy).ok()) {
        return Damaged(tr(N_("its RLE data ends inside a delta")));
      }
      s.at += 2;
      s.column += dx;
      s.row += dy;
      // Landing on the row past the last is allowed at column 0 only, the same state that an end
      // of line leaves after the last row.
      if (s.column > width || s.row > height || (s.row == height && s.column > 0)) {
        return Damaged(tr(N_("an RLE delta moves beyond the image")));
      }
    } else {  // value indexes given one by one, padded to a whole number of 16-bit words
      if (s.row >= height || s.column + value > width) {
        return Damaged(tr(N_("an RLE run passes the end of its row")));
      }
      const std::int64_t bytes = four ? (value + 1) / 2 : value;
      for (int i = 0; i < value; ++i) {
        int packed;
        if (!byte(s.at + (four ? i / 2 : i), packed).ok()) {
          return Damaged(tr(N_("its RLE data ends inside a run")));
        }
        Status put_one =
            put(four ? (i % 2 ? packed & 15 : packed >> 4) : static_cast<unsigned>(packed));
        if (!put_one.ok()) return put_one;
      }
      // Five RLE4 indexes take 3 bytes and are padded to 4; three RLE8 indexes likewise take 3 and
      // move on by 4.
      s.at += (bytes + 1) / 2 * 2;
      if (part && s.column > x1) {
        s = code;
        break;
      }
    }
  }
  return Status::Ok();
}

// Builds, for each field, a table from its value to 8 bits, so that DecodePlain needs no division
// for fields of up to 16 bits.
void BmpDecoder::PrepareFields() {
  if (format_.coding != BmpFormat::Coding::kFields) return;
  for (int c = 0; c < 4; ++c) {
    Field& field = fields_[c];
    FieldOf(format_.masks[c], field.shift, field.width);
    if (field.width == 0) continue;
    // Worked out in 64 bits, since a field may be 32 bits wide.
    const std::uint64_t max = (std::uint64_t{1} << field.width) - 1;
    // The table stops at 65536 entries however wide the field is; DecodePlain computes larger
    // values with the same formula.
    field.scale.resize(std::min<std::uint64_t>(max, 65535) + 1);
    for (std::uint64_t v = 0; v < field.scale.size(); ++v) {
      // This is v * 255 / max rounded to the nearest: in a 5-bit field 16 becomes 8191 / 62 = 132,
      // and 31 becomes 255.
      field.scale[v] = static_cast<unsigned char>((v * 510 + max) / (2 * max));
    }
  }
}

// Converts n pixels from x0 on into px. For pixels of a byte or more x0 has no effect here,
// because row already begins at that pixel.
Status BmpDecoder::DecodePlain(const unsigned char* row, std::int64_t x0, std::int64_t n,
                               unsigned char* px) const {
  // row holds the stored row from the byte that holds pixel x0 on.
  const int bands = this->bands();
  const int bits = format_.bits;
  // With 4 bits and x0 = 3, the pixel starts at bit 12 of the stored row, which is bit 4 of the
  // first byte given.
  const std::int64_t skip = x0 * bits % 8;  // bits of row[0] before pixel x0
  const std::size_t colours = format_.palette.size();
  for (std::int64_t i = 0; i < n; ++i, px += bands) {
    if (bits == 24) {
      px[0] = row[3 * i + 2];
      px[1] = row[3 * i + 1];
      px[2] = row[3 * i];
    } else if (bits <= 8) {
      const std::int64_t bit = skip + i * bits;
      // The leftmost pixel sits in the highest bits: at 4 bits, bit 0 shifts the byte by 4 and bit
      // 4 by 0.
      const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
      if (index >= colours) {
        return Damaged(
            fill_in(tr(N_("a pixel's colour index %s is beyond its palette of %s colours")),
                    {std::to_string(index), std::to_string(colours)}));
      }
      const std::array<unsigned char, 3>& colour = format_.palette[index];
      px[0] = colour[0];
      px[1] = colour[1];
      px[2] = colour[2];
    } else {
      const std::uint32_t v = bits == 16 ? Le16(row + 2 * i) : Le32(row + 4 * i);
      for (int c = 0; c < bands; ++c) {
        const Field& field = fields_[c];
        // An empty field has no table and a max of 0, so without this it would reach a division by
        // zero below.
        if (field.width == 0) {
          px[c] = 0;
          continue;
        }
        const std::uint64_t value = (v & format_.masks[c]) >> field.shift;
        const std::uint64_t max = (std::uint64_t{1} << field.width) - 1;
        px[c] = value < field.scale.size()
                    ? field.scale[value]
                    : static_cast<unsigned char>((value * 510 + max) / (2 * max));
      }
    }
  }
  return Status::Ok();
}

Status BmpDecoder::PlainRows(std::int64_t top, std::int64_t rows, unsigned char* out) {
  const BmpHeader& h = format_.layout;
  const OwnBmpRows stored_rows(*file_, h);
  return stored_rows.VisitRows(
      top, top + rows, OwnBmpRows::Order::kTopDown, [&](const unsigned char* row, std::int64_t y) {
        return DecodePlain(row, 0, h.width, out + (y - top) * h.width * bands());
      });
}

// Decodes the indexes into stored_ in file order first, then turns the rows over while looking up
// their colours.
Status BmpDecoder::RleRows(std::int64_t top, std::int64_t rows, unsigned char* out) {
  const BmpHeader& h = format_.layout;
  // Top-down rows [top, top + rows) are stored rows [first, first + rows), bottom-up.
  const std::int64_t first = h.height - top - rows;
  stored_.assign(static_cast<std::size_t>(rows * h.width), 0);  // skipped pixels: entry 0
  // Must be the same interval as in Open, since it gives the index into checkpoints_.
  const std::int64_t every = std::max<std::int64_t>(1, kCheckpointBytes / h.width);
  // A copy, so the noted place stays good for later reads. For the top 10 rows of a 1000 x 3000
  // image, first is 2990 and 2990 / 1048 picks the third state, from which the rows before 2990
  // are walked without being written.
  RleState state = checkpoints_[static_cast<std::size_t>(first / every)];
  Status decoded = DecodeRle(state, first + rows, first, stored_.data());
  if (!decoded.ok()) return decoded;
  for (std::int64_t r = 0; r < rows; ++r) {
    // Output row 0 is the last of the stored rows decoded.
    const unsigned char* indexes = stored_.data() + (rows - 1 - r) * h.width;
    unsigned char* px = out + r * h.width * 3;
    for (std::int64_t x = 0; x < h.width; ++x, px += 3) {
      const std::array<unsigned char, 3>& colour = format_.palette[indexes[x]];
      px[0] = colour[0];
      px[1] = colour[1];
      px[2] = colour[2];
    }
  }
  return Status::Ok();
}

// Gives the next count pixels of the current row, so that a row can be read without holding it
// whole. Calls must go left to right and may not cross the row's end; the position moves only once
// a part has been decoded.
Status BmpDecoder::ReadPart(std::int64_t count, const unsigned char** first) {
  const BmpHeader& h = format_.layout;
  if (count <= 0 || next_row_ >= h.height || next_x_ + count > h.width) {
    return load_error(file_->name(), tr(N_("pixels beyond the row were asked for")));
  }
  rows_.resize(static_cast<std::size_t>(count * bands()));
  const std::int64_t stored = h.top_down ? next_row_ : h.height - 1 - next_row_;
  Status read;
  if (format_.coding == BmpFormat::Coding::kRle8 || format_.coding == BmpFormat::Coding::kRle4) {
    // Only a row's first part looks for a noted place. Later parts go on from part_state_, which
    // the previous part left at its end or before a run that crosses it.
    if (next_x_ == 0) {  // from the noted place at or before the row, to the row
      const std::int64_t every = std::max<std::int64_t>(1, kCheckpointBytes / h.width);
      part_state_ = checkpoints_[static_cast<std::size_t>(stored / every)];
      read = DecodeRle(part_state_, stored, 0, nullptr);
    }
    stored_.assign(static_cast<std::size_t>(count), 0);  // skipped pixels: entry 0
    if (read.ok()) {
      // Ending at stored + 1 confines the decoding to this one row; if the row's codes end early,
      // the rest of its parts stay at entry 0.
      read = DecodeRle(part_state_, stored + 1, stored, stored_.data(), next_x_, next_x_ + count);
    }
    for (std::int64_t i = 0; read.ok() && i < count; ++i) {
      const std::array<unsigned char, 3>& colour = format_.palette[stored_[i]];
      std::copy(colour.begin(), colour.end(), rows_.data() + 3 * i);
    }
  } else {
    // The first byte is rounded down and the end up, to cover pixels that share bytes: 4 pixels of
    // 4 bits from x = 3 are bits 12 to 27, so bytes 1 to 3 are read and DecodePlain skips the
    // first 4 bits.
    const std::int64_t from = next_x_ * format_.bits / 8;
    const std::int64_t to = ((next_x_ + count) * format_.bits + 7) / 8;
    part_bytes_.resize(static_cast<std::size_t>(to - from));
    read = file_->ReadExactlyAt(part_bytes_.data(), part_bytes_.size(),
                                h.pixel_offset + stored * h.stride + from);
    if (read.ok()) read = DecodePlain(part_bytes_.data(), next_x_, count, rows_.data());
  }
  if (!read.ok()) return read;
  next_x_ += count;
  // Finishing the row resets the column, which lets ReadRows be used again.
  if (next_x_ == h.width) {
    next_x_ = 0;
    ++next_row_;
  }
  *first = rows_.data();
  return Status::Ok();
}

// Gives the next rows whole and moves on past them; after a failure the position is unchanged.
Status BmpDecoder::ReadRows(std::int64_t rows, const unsigned char** first, std::size_t* stride) {
  const BmpHeader& h = format_.layout;
  // A row begun with ReadPart has to be finished first, as this reads from column 0.
  if (rows <= 0 || next_x_ != 0 || next_row_ + rows > h.height) {
    return load_error(file_->name(), tr(N_("rows beyond the image were asked for")));
  }
  const std::size_t row_bytes = static_cast<std::size_t>(h.width * bands());
  rows_.resize(row_bytes * static_cast<std::size_t>(rows));
  const bool rle =
      format_.coding == BmpFormat::Coding::kRle8 || format_.coding == BmpFormat::Coding::kRle4;
  Status read =
      rle ? RleRows(next_row_, rows, rows_.data()) : PlainRows(next_row_, rows, rows_.data());
  if (!read.ok()) return read;
  next_row_ += rows;
  *first = rows_.data();
  *stride = row_bytes;
  return Status::Ok();
}

}  // namespace quorlix
