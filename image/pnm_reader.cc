/*
 * Reads PNM images in two stages: parse_pnm_header finds the size, the largest sample value and
 * where the raster starts, and checks the file's length against them; a PnmDecoder then turns the
 * raster into 8-bit samples through a table that Open builds. ReadRows and ReadPart both decode
 * through DecodeSpan into one buffer and advance one shared position. Binary rasters are read at
 * offsets worked out from that position, while plain ones have no fixed row length and so are
 * taken strictly in file order through NextByte and NextNumber.
 */
#include "image/pnm_reader.h"

#include <algorithm>
#include <cctype>

#include "image/formats.h"
#include "io/translate.h"

namespace quorlix {
namespace {

Status Truncated(const std::string& path, std::int64_t have, std::int64_t need) {
  // TRANSLATORS: the file's bytes, then the bytes that its header needs.
  return load_error(path, fill_in(tr(N_("the file is truncated (%s bytes, its header needs %s)")),
                                  {std::to_string(have), std::to_string(need)}));
}

// The -1 that stands for the end of the file is no space, so the loops that skip white space stop
// there.
bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The file's bytes from its start, a block at a time: -1 past its end or where it cannot be
// read, which a header takes as truncated.
class HeaderBytes {
 public:
  explicit HeaderBytes(const InputFile& file) : file_(file) {}
  int At(std::int64_t i) {
    // A byte outside the held block loads a new block that starts at i itself, so reading forwards
    // costs one read per 4096 bytes.
    if (i < start_ || i >= start_ + held_) {
      const std::int64_t left = file_.size() - i;
      if (left <= 0) return -1;
      held_ = std::min<std::int64_t>(left, sizeof block_);
      start_ = i;
      if (!file_.ReadExactlyAt(block_, static_cast<std::size_t>(held_), i).ok()) {
        // Forgets the block, whose contents no longer match start_, so that a later call reads
        // again.
        held_ = 0;
        return -1;
      }
    }
    return block_[i - start_];
  }

 private:
  const InputFile& file_;
  unsigned char block_[4096];
  std::int64_t start_ = 0, held_ = 0;
};

}  // namespace

StatusOr<PnmHeader> parse_pnm_header(const InputFile& file) {
  const std::string& path = file.name();
  const std::int64_t file_size = file.size();
  HeaderBytes bytes(file);
  const int kind = bytes.At(1) - '0';
  const int fields = (kind == 1 || kind == 4) ? 2 : 3;
  // The third value keeps its 1 for P1 and P4, whose headers give no largest value.
  std::int64_t values[3] = {0, 0, 1};
  std::int64_t i = 2;
  for (int f = 0; f < fields; ++f) {
    for (;;) {  // whitespace and comments
      while (IsSpace(bytes.At(i))) ++i;
      if (bytes.At(i) == '#') {
        for (int c; (c = bytes.At(i)) >= 0 && c != '\n' && c != '\r';) ++i;
        continue;
      }
      break;
    }
    if (!std::isdigit(bytes.At(i))) {
      return load_error(path, tr(N_("the PNM header is damaged or truncated")));
    }
    values[f] = 0;
    // Stopping once the value passes kMaxImagePixels keeps a long run of digits from overflowing
    // it.
    for (int c; std::isdigit(c = bytes.At(i)) && values[f] <= kMaxImagePixels; ++i) {
      values[f] = values[f] * 10 + (c - '0');
    }
  }
  // One white space character ends the header; a raw raster starts right after it.
  if (!IsSpace(bytes.At(i)))
    return load_error(path, tr(N_("the PNM header is damaged or truncated")));
  ++i;
  // Comes before the products of width and height below, which rely on both being in range.
  Status size = check_image_size(path, values[0], values[1]);
  if (!size.ok()) return size;
  const std::int64_t maxval = values[2];
  if (maxval < 1 || maxval > 65535) {
    return load_error(path, fill_in(tr(N_("the PNM header gives a largest sample value of %s, "
                                          "outside 1 to 65535")),
                                    {std::to_string(maxval)}));
  }
  PnmHeader h;
  h.kind = kind;
  h.width = values[0];
  h.height = values[1];
  h.channels = (kind == 3 || kind == 6) ? 3 : 1;
  h.maxval = static_cast<int>(maxval);
  h.raster = static_cast<std::int64_t>(i);
  const std::int64_t pixels = h.width * h.height;
  const std::int64_t sample = maxval > 255 ? 2 : 1;
  const std::int64_t samples = pixels * h.channels;
  // The fewest bytes that the raster can take. A 4 x 2 P2 needs 2 x 8 - 1 = 15, as the last sample
  // needs no separator; a P4 row 10 pixels wide needs (10 + 7) / 8 = 2. A plain raster that passes
  // may still end early, which NextNumber reports.
  std::int64_t need = 0;
  switch (kind) {
    case 1:
      need = pixels;  // one digit per pixel at least
      break;
    case 2:
    case 3:
      need = 2 * samples - 1;  // a digit and a separator
      break;
    case 4:
      need = (h.width + 7) / 8 * h.height;  // packed bits
      break;
    default:
      need = samples * sample;  // binary samples
      break;
  }
  need += h.raster;
  if (file_size < need) return Truncated(path, file_size, need);
  return h;
}

StatusOr<PnmDecoder> PnmDecoder::Open(const InputFile& file, const PnmHeader& header, bool raw) {
  if (raw && header.maxval > 255) {
    return load_error(
        file.name(), tr(N_("it has 16-bit samples, which this tool never writes hidden bytes in")));
  }
  PnmDecoder decoder(file, header);
  // One entry for each value from 0 to maxval, so a sample must be checked against maxval before
  // it is looked up.
  decoder.scale_.resize(static_cast<std::size_t>(header.maxval) + 1);
  const std::uint32_t m = static_cast<std::uint32_t>(header.maxval);
  for (std::uint32_t v = 0; v <= m; ++v) {
    // round(v x 255 / m), halves up; a PBM's 1 is black and its 0 white.
    const std::uint32_t scaled = raw ? v : (v * 510 + m) / (2 * m);
    decoder.scale_[v] =
        static_cast<unsigned char>(header.kind == 1 || header.kind == 4 ? (v ? 0 : 255) : scaled);
  }
  decoder.at_ = header.raster;
  return decoder;
}

Status PnmDecoder::Damaged(const std::string& why) const {
  // TRANSLATORS: %s is what is damaged.
  return load_error(file_->name(), fill_in(tr(N_("its PNM samples are damaged (%s)")), {why}));
}

// at_ is the offset just past the buffered bytes and moves only after a successful read. At the
// end of the file the buffer stays used up, so further calls give -1 again.
StatusOr<int> PnmDecoder::NextByte() {
  if (used_ == buffered_) {
    constexpr std::size_t kBuffer = 1 << 16;
    buffer_.resize(kBuffer);
    const std::int64_t left = file_->size() - at_;
    if (left <= 0) return -1;
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, kBuffer));
    Status read = file_->ReadExactlyAt(buffer_.data(), n, at_);
    if (!read.ok()) return read;
    at_ += static_cast<std::int64_t>(n);
    buffered_ = n;
    used_ = 0;
  }
  return buffer_[used_++];
}

// Takes the character after the number as well, except for P1, whose digits may touch: "0110" is
// four samples.
StatusOr<std::uint32_t> PnmDecoder::NextNumber() {
  StatusOr<int> c = NextByte();
  for (;;) {
    if (!c.ok()) return c.status();
    // Stops on the line's end without passing it; the loop then skips it as white space. A failed
    // read is returned at the loop's top.
    if (*c == '#') {
      while (c.ok() && *c != '\n' && *c != '\r' && *c != -1) c = NextByte();
      continue;
    }
    if (*c == -1 || !IsSpace(*c)) break;
    c = NextByte();
  }
  if (*c == -1) return Damaged(tr(N_("the raster ends early")));
  if (!std::isdigit(*c)) return Damaged(tr(N_("it holds a character that is not a digit")));
  // Digits 2 to 9 pass here and are refused by DecodeSpan as above the largest value.
  if (header_.kind == 1) return static_cast<std::uint32_t>(*c - '0');
  std::uint32_t value = 0;
  while (c.ok() && *c >= '0' && *c <= '9') {
    value = value * 10 + static_cast<std::uint32_t>(*c - '0');
    // Tested after each digit, so value never goes beyond 655359 and cannot wrap round. Leading
    // zeros do no harm.
    if (value > 65535) return Damaged(tr(N_("a sample has too many digits")));
    c = NextByte();
  }
  if (!c.ok()) return c.status();
  if (*c != -1 && !IsSpace(*c) && *c != '#')
    return Damaged(tr(N_("a sample is followed by a letter")));
  // The byte just taken is still in the buffer, even if it was the first after a refill, so
  // stepping back one is enough.
  if (*c == '#') --used_;  // the comment is skipped by the next number
  return value;
}

// out must have room for n x channels samples; on failure it may be partly filled.
Status PnmDecoder::DecodeSpan(std::int64_t y, std::int64_t x0, std::int64_t n, unsigned char* out) {
  const PnmHeader& h = header_;
  const std::size_t samples = static_cast<std::size_t>(n * h.channels);
  const std::uint32_t maxval = static_cast<std::uint32_t>(h.maxval);
  auto above = [&](std::uint32_t v) {
    // TRANSLATORS: a sample's value, then the largest value that the header gives.
    return Damaged(fill_in(tr(N_("a sample of %s is above its largest value %s")),
                           {std::to_string(v), std::to_string(maxval)}));
  };
  // y and x0 are not used here: the samples come from wherever the last call stopped.
  if (h.kind <= 3) {  // plain: read in order, which the callers keep
    for (std::size_t i = 0; i < samples; ++i) {
      StatusOr<std::uint32_t> v = NextNumber();
      if (!v.ok()) return v.status();
      if (*v > maxval) return above(*v);
      out[i] = scale_[*v];
    }
    return Status::Ok();
  }
  if (h.kind == 4) {  // packed bits, each row starting on a byte
    const std::int64_t row_bytes = (h.width + 7) / 8;
    // The bytes that hold the span: for x0 = 10 and n = 4, from is 1 and to is 21 / 8 = 2, a
    // single byte.
    const std::int64_t from = x0 / 8, to = (x0 + n + 7) / 8;
    raw_row_.resize(static_cast<std::size_t>(to - from));
    Status read =
        file_->ReadExactlyAt(raw_row_.data(), raw_row_.size(), h.raster + y * row_bytes + from);
    if (!read.ok()) return read;
    for (std::int64_t i = 0; i < n; ++i) {
      // Counted from the first byte read, highest bit first: pixel 10 of the example is x = 2,
      // shifted down by 5.
      const std::int64_t x = x0 + i - 8 * from;
      out[i] = scale_[(raw_row_[static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1];
    }
    return Status::Ok();
  }
  const std::size_t sample_bytes = h.maxval > 255 ? 2 : 1;
  raw_row_.resize(samples * sample_bytes);
  // Rows follow each other without padding: in an 8-bit RGB image 4 wide, pixel 2 of row 1 is 12 +
  // 6 = 18 bytes into the raster.
  const std::int64_t row_bytes = h.width * h.channels * static_cast<std::int64_t>(sample_bytes);
  Status read = file_->ReadExactlyAt(
      raw_row_.data(), raw_row_.size(),
      h.raster + y * row_bytes + x0 * h.channels * static_cast<std::int64_t>(sample_bytes));
  if (!read.ok()) return read;
  for (std::size_t i = 0; i < samples; ++i) {
    const std::uint32_t v = sample_bytes == 1
                                ? raw_row_[i]
                                : (std::uint32_t{raw_row_[2 * i]} << 8) | raw_row_[2 * i + 1];
    if (v > maxval) return above(v);
    out[i] = scale_[v];
  }
  return Status::Ok();
}

Status PnmDecoder::ReadRows(std::int64_t rows, const unsigned char** first, std::size_t* stride) {
  const PnmHeader& h = header_;
  // A row begun by ReadPart must be finished by it before whole rows can be read, since each span
  // here starts at column 0.
  if (rows <= 0 || next_x_ != 0 || next_row_ + rows > h.height) {
    return load_error(file_->name(), tr(N_("rows beyond the image were asked for")));
  }
  const std::size_t out_row = static_cast<std::size_t>(h.width * h.channels);
  rows_.resize(out_row * static_cast<std::size_t>(rows));
  for (std::int64_t r = 0; r < rows; ++r) {
    Status decoded = DecodeSpan(next_row_ + r, 0, h.width, rows_.data() + r * out_row);
    if (!decoded.ok()) return decoded;
  }
  // Moves on only when all the rows are decoded.
  next_row_ += rows;
  *first = rows_.data();
  *stride = out_row;
  return Status::Ok();
}

Status PnmDecoder::ReadPart(std::int64_t count, const unsigned char** first) {
  const PnmHeader& h = header_;
  // A part may not run over into the next row; the caller asks for at most what is left of this
  // one.
  if (count <= 0 || next_row_ >= h.height || next_x_ + count > h.width) {
    return load_error(file_->name(), tr(N_("pixels beyond the row were asked for")));
  }
  rows_.resize(static_cast<std::size_t>(count * h.channels));
  Status decoded = DecodeSpan(next_row_, next_x_, count, rows_.data());
  if (!decoded.ok()) return decoded;
  next_x_ += count;
  // The row's last pixel leads to the start of the next row, where ReadRows may be used again.
  if (next_x_ == h.width) {
    next_x_ = 0;
    ++next_row_;
  }
  *first = rows_.data();
  return Status::Ok();
}

}  // namespace quorlix
