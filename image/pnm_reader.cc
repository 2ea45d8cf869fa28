#include "image/pnm_reader.h"

#include <algorithm>
#include <cctype>

#include "image/formats.h"

namespace quorlix {
namespace {

Status Truncated(const std::string& path, std::int64_t have, std::int64_t need) {
  return load_error(path, "the file is truncated (" + std::to_string(have) +
                              " bytes, its header needs " + std::to_string(need) + ")");
}

bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The file's bytes from its start, a block at a time: -1 past its end or where it cannot be
// read, which a header takes as truncated.
class HeaderBytes {
 public:
  explicit HeaderBytes(const InputFile& file) : file_(file) {}
  int At(std::int64_t i) {
    if (i < start_ || i >= start_ + held_) {
      const std::int64_t left = file_.size() - i;
      if (left <= 0) return -1;
      held_ = std::min<std::int64_t>(left, sizeof block_);
      start_ = i;
      if (!file_.ReadExactlyAt(block_, static_cast<std::size_t>(held_), i).ok()) {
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
      return load_error(path, "the PNM header is damaged or truncated");
    }
    values[f] = 0;
    for (int c; std::isdigit(c = bytes.At(i)) && values[f] <= kMaxImagePixels; ++i) {
      values[f] = values[f] * 10 + (c - '0');
    }
  }
  // One white space character ends the header; a raw raster starts right after it.
  if (!IsSpace(bytes.At(i))) return load_error(path, "the PNM header is damaged or truncated");
  ++i;
  Status size = check_image_size(path, values[0], values[1]);
  if (!size.ok()) return size;
  const std::int64_t maxval = values[2];
  if (maxval < 1 || maxval > 65535) {
    return load_error(path, "the PNM header gives a largest sample value of " +
                                std::to_string(maxval) + ", outside 1 to 65535");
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
    return load_error(file.name(),
                      "it has 16-bit samples, which this tool never writes hidden bytes in");
  }
  PnmDecoder decoder(file, header);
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
  return load_error(file_->name(), "its PNM samples are damaged (" + why + ")");
}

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

StatusOr<std::uint32_t> PnmDecoder::NextNumber() {
  StatusOr<int> c = NextByte();
  for (;;) {
    if (!c.ok()) return c.status();
    if (*c == '#') {
      while (c.ok() && *c != '\n' && *c != '\r' && *c != -1) c = NextByte();
      continue;
    }
    if (*c == -1 || !IsSpace(*c)) break;
    c = NextByte();
  }
  if (*c == -1) return Damaged("the raster ends early");
  if (!std::isdigit(*c)) return Damaged("it holds a character that is not a digit");
  if (header_.kind == 1) return static_cast<std::uint32_t>(*c - '0');
  std::uint32_t value = 0;
  while (c.ok() && *c >= '0' && *c <= '9') {
    value = value * 10 + static_cast<std::uint32_t>(*c - '0');
    if (value > 65535) return Damaged("a sample has too many digits");
    c = NextByte();
  }
  if (!c.ok()) return c.status();
  if (*c != -1 && !IsSpace(*c) && *c != '#') return Damaged("a sample is followed by a letter");
  if (*c == '#') --used_;  // the comment is skipped by the next number
  return value;
}

Status PnmDecoder::ReadRows(std::int64_t rows, const unsigned char** first, std::size_t* stride) {
  const PnmHeader& h = header_;
  if (rows <= 0 || next_row_ + rows > h.height) {
    return load_error(file_->name(), "rows beyond the image were asked for");
  }
  const std::size_t out_row = static_cast<std::size_t>(h.width * h.channels);
  rows_.resize(out_row * static_cast<std::size_t>(rows));
  const std::uint32_t maxval = static_cast<std::uint32_t>(h.maxval);
  for (std::int64_t r = 0; r < rows; ++r) {
    unsigned char* out = rows_.data() + static_cast<std::size_t>(r) * out_row;
    const std::int64_t y = next_row_ + r;
    if (h.kind <= 3) {
      for (std::size_t i = 0; i < out_row; ++i) {
        StatusOr<std::uint32_t> v = NextNumber();
        if (!v.ok()) return v.status();
        if (*v > maxval) {
          return Damaged("a sample of " + std::to_string(*v) + " is above its largest value " +
                         std::to_string(maxval));
        }
        out[i] = scale_[*v];
      }
      continue;
    }
    if (h.kind == 4) {
      const std::size_t packed = static_cast<std::size_t>((h.width + 7) / 8);
      raw_row_.resize(packed);
      Status read = file_->ReadExactlyAt(raw_row_.data(), packed,
                                         h.raster + y * static_cast<std::int64_t>(packed));
      if (!read.ok()) return read;
      for (std::int64_t x = 0; x < h.width; ++x) {
        out[x] = scale_[(raw_row_[static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1];
      }
      continue;
    }
    const std::size_t sample_bytes = h.maxval > 255 ? 2 : 1;
    const std::size_t row_bytes = out_row * sample_bytes;
    raw_row_.resize(row_bytes);
    Status read = file_->ReadExactlyAt(raw_row_.data(), row_bytes,
                                       h.raster + y * static_cast<std::int64_t>(row_bytes));
    if (!read.ok()) return read;
    for (std::size_t i = 0; i < out_row; ++i) {
      const std::uint32_t v = sample_bytes == 1
                                  ? raw_row_[i]
                                  : (std::uint32_t{raw_row_[2 * i]} << 8) | raw_row_[2 * i + 1];
      if (v > maxval) {
        return Damaged("a sample of " + std::to_string(v) + " is above its largest value " +
                       std::to_string(maxval));
      }
      out[i] = scale_[v];
    }
  }
  next_row_ += rows;
  *first = rows_.data();
  *stride = out_row;
  return Status::Ok();
}

}  // namespace quorlix
