/*
 * Turns an image held as separate colour planes into the bytes of a BMP or a PNG and hands them to
 * an output file. The save functions create that file and commit it only once write_image
 * succeeds; write_image opens an ImageWriter, gives it the pixels and finishes it. The writer
 * counts the pixels taken so far in next_pixel_, and that count decides where the next ones go: a
 * BMP row has a computed place in the file, while PNG rows pass in order through the encoder and a
 * block buffer. The order is therefore Open, then writes that add up to exactly width times height
 * pixels, then Finish.
 */
#include "image/image_writer.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <optional>
#include <vector>

#include "image/own_bmp.h"
#include "image/png_encoder.h"
#include "io/numbers.h"
#include "io/translate.h"

namespace quorlix {
namespace {

constexpr char kRole[] = "image file";

}  // namespace

// A dot counts only after the last slash, so "a.png/cover" has no extension and is refused, while
// "dir/Cover.PNG" gives "png".
StatusOr<OutputFormat> output_format(const std::string& path) {
  const std::string::size_type dot = path.rfind('.');
  const std::string::size_type slash = path.rfind('/');
  std::string extension;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    extension = path.substr(dot + 1);
  }
  // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values, for
  // which it is undefined.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "bmp") return OutputFormat::kBmp;
  if (extension == "png") return OutputFormat::kPng;
  return PathError("write", kRole, path,
                   tr(N_("its name must end in .bmp or .png: only those lossless formats keep the "
                         "hidden bytes, which a lossy format would destroy")));
}

// The limits themselves still pass: a PNG 1,000,000 pixels wide is accepted and one of 1,000,001
// is refused. A BMP passes at any size.
Status check_output_size(const std::string& path, OutputFormat format, std::int64_t width,
                         std::int64_t height) {
  if (format == OutputFormat::kPng && width > kMaxPngWidth) {
    return PathError(
        "write", kRole, path,
        // TRANSLATORS: the image's width, then the widest that PNG readers take.
        fill_in(tr(N_("it would be %s pixels wide, and PNG readers refuse more than "
                      "%s: save it as .bmp")),
                {thousands(static_cast<std::uint64_t>(width)), thousands(kMaxPngWidth)}));
  }
  if (format == OutputFormat::kPng && height > kMaxPngHeight) {
    return PathError(
        "write", kRole, path,
        // TRANSLATORS: the image's height, then the tallest that PNG readers take.
        fill_in(tr(N_("it would be %s pixels tall, and PNG readers refuse more than %s: save it "
                      "as .bmp")),
                {thousands(static_cast<std::uint64_t>(height)), thousands(kMaxPngHeight)}));
  }
  return Status::Ok();
}

// The PNG's bytes, gathered into blocks for the output.
struct ImageWriter::Png {
  // Empty until Open has sized the buffers below, because the encoder's callback writes into them
  // through a reference to this struct.
  std::optional<PngEncoder> encoder;
  OutputFile* out = nullptr;
  Status failure;  // the output's own
  std::vector<unsigned char> row, block;
  std::size_t used = 0;

  // With nothing gathered it succeeds without a write. The count is reset even when the write
  // fails, so those bytes are not offered again.
  Status Flush() {
    Status put = used ? out->Write(block.data(), used) : Status::Ok();
    used = 0;
    return put;
  }
  // The encoder's callback. A full block is written only when more bytes arrive, so up to one
  // whole block can still be waiting at the end, and Finish must flush it. An output error is also
  // kept in failure, where Failed finds it after the encoder has returned.
  Status Take(const unsigned char* data, std::size_t n) {
    while (n > 0) {
      if (used == block.size()) {
        failure = Flush();
        if (!failure.ok()) return failure;
      }
      const std::size_t take = std::min(n, block.size() - used);
      std::copy(data, data + take, block.data() + used);
      used += take;
      data += take;
      n -= take;
    }
    return Status::Ok();
  }
  // A step's failure: the output's own, which names it, or the encoder's reason.
  Status Failed(const Status& step) const {
    return failure.ok() ? PathError("write", out->role(), out->name(), step.message()) : failure;
  }
};

ImageWriter::ImageWriter(OutputFile& out, OutputFormat format, std::int64_t width,
                         std::int64_t height, int channels)
    : out_(&out), format_(format), width_(width), height_(height), channels_(channels) {}

// Defaulted here because Png must be a complete type where its unique_ptr is destroyed. A move
// hands over the pointer and leaves the Png at its address, so the reference in the encoder's
// callback stays valid.
ImageWriter::ImageWriter(ImageWriter&&) noexcept = default;
ImageWriter::~ImageWriter() = default;

StatusOr<ImageWriter> ImageWriter::Open(OutputFile& out, OutputFormat format, std::int64_t width,
                                        std::int64_t height, int channels) {
  // A BMP holds no alpha: grey and colour, of 1 byte a pixel or 3.
  const bool grey = channels <= 2;
  ImageWriter writer(out, format, width, height,
                     format == OutputFormat::kBmp ? (grey ? 1 : 3) : channels);
  if (format == OutputFormat::kBmp) {
    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    std::vector<unsigned char> header;
    if (grey) {
      header = grey_bmp_header(w, h);
    } else {
      const std::array<unsigned char, 54> own = own_bmp_header(w, h);
      header.assign(own.begin(), own.end());
    }
    // The stride is widened to 64 bits before the multiplication, which could overflow 32 bits for
    // a large image.
    out.Preallocate(header.size() + std::uint64_t{writer.BmpStride()} * h);
    Status put = out.WriteAt(0, header.data(), header.size());
    if (!put.ok()) return put;
    return writer;
  }
  Status fits = check_output_size(out.name(), format, width, height);
  if (!fits.ok()) return fits;
  writer.png_ = std::make_unique<Png>();
  Png& png = *writer.png_;
  png.out = &out;
  png.row.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(writer.channels_));
  // The block needs its size before the encoder can call Take: with an empty one, Take would loop
  // forever, copying nothing.
  png.block.resize(kBlockBytes);
  png.encoder.emplace(
      static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), writer.channels_,
      [&png](const unsigned char* data, std::size_t n) { return png.Take(data, n); });
  Status started = png.encoder->Start();
  if (!started.ok()) return png.Failed(started);
  return writer;
}

std::uint32_t ImageWriter::BmpStride() const {
  const auto w = static_cast<std::uint32_t>(width_);
  return channels_ == 1 ? grey_bmp_stride(w) : own_bmp_stride(w);
}

std::uint64_t ImageWriter::BmpRowOffset(std::int64_t y) const {
  const std::uint64_t first = channels_ == 1 ? kGreyBmpPixels : 54;
  // The last row comes first in the file: with a height of 4, row 3 lies at the start of the
  // pixels and row 0 three strides further on.
  return first + std::uint64_t{BmpStride()} * static_cast<std::uint64_t>(height_ - 1 - y);
}

void ImageWriter::BmpPixels(const unsigned char* const planes[3], std::int64_t from, std::int64_t n,
                            unsigned char* px) const {
  if (channels_ == 1) {
    std::copy(planes[0] + from, planes[0] + from + n, px);
    return;
  }
  // The planes are in red, green, blue order, and a BMP stores blue first.
  for (std::int64_t x = 0; x < n; ++x, px += 3) {
    px[0] = planes[2][from + x];
    px[1] = planes[1][from + x];
    px[2] = planes[0][from + x];
  }
}

Status ImageWriter::WriteBmpRows(const unsigned char* const planes[3], std::int64_t rows) {
  // Rows [y, y + n) of the image lie, bottom-up, as one run in the file, the last one first.
  const std::size_t stride = BmpStride();
  // At least one row goes out at a time, even where its stride exceeds kBlockBytes.
  const std::int64_t per_block = std::max<std::int64_t>(1, kBlockBytes / stride);
  const std::int64_t first_row = next_pixel_ / width_;
  for (std::int64_t done = 0; done < rows;) {
    const std::int64_t n = std::min(per_block, rows - done);
    block_.assign(stride * static_cast<std::size_t>(n), 0);  // the padding stays zero
    for (std::int64_t k = 0; k < n; ++k) {
      // Row k of the block goes to slot n - 1 - k: of three rows, the first lands in slot 2 and
      // the last in slot 0.
      BmpPixels(planes, (done + k) * width_, width_,
                block_.data() + static_cast<std::size_t>(n - 1 - k) * stride);
    }
    // The block starts in the file where its last image row belongs, since that row has the lowest
    // offset.
    const std::uint64_t at = BmpRowOffset(first_row + done + n - 1);
    Status put = out_->WriteAt(at, block_.data(), block_.size());
    if (!put.ok()) return put;
    done += n;
  }
  return Status::Ok();
}

Status ImageWriter::WriteBmpPart(const unsigned char* const planes[3], std::int64_t n) {
  const std::int64_t y = next_pixel_ / width_, x = next_pixel_ % width_;
  const std::size_t bytes = channels_ == 1 ? 1 : 3;
  // The row's padding goes with its last part.
  const std::size_t padding =
      x + n == width_ ? BmpStride() - bytes * static_cast<std::size_t>(width_) : 0;
  block_.assign(bytes * static_cast<std::size_t>(n) + padding, 0);
  // Reading starts at 0 because WritePixels has already moved the planes on to the next pixel.
  BmpPixels(planes, 0, n, block_.data());
  return out_->WriteAt(BmpRowOffset(y) + bytes * static_cast<std::uint64_t>(x), block_.data(),
                       block_.size());
}

Status ImageWriter::WritePngPart(const unsigned char* const planes[4], std::int64_t from,
                                 std::int64_t x, std::int64_t n) {
  Png& png = *png_;
  for (int c = 0; c < channels_; ++c) {
    // Interleaves the planes: with 3 channels, channel 1 of column 2 goes to byte 2 * 3 + 1 = 7.
    unsigned char* out = png.row.data() + x * channels_ + c;
    const unsigned char* in = planes[c] + from;
    for (std::int64_t i = 0; i < n; ++i, out += channels_) *out = in[i];
  }
  // An unfinished row stays in png.row until later calls fill the rest of it.
  if (x + n < width_) return Status::Ok();
  Status put = png.encoder->Row(png.row.data());
  return put.ok() ? put : png.Failed(put);
}

Status ImageWriter::Write(const Image& strip, std::int64_t rows) {
  // The widths must agree because the planes are read as one unbroken run, with each row following
  // straight after the last.
  if (strip.width() != width_ || rows > strip.height()) return out_->WriteError(EINVAL);
  return WritePixels(strip, rows * width_);
}

Status ImageWriter::WritePixels(const Image& run, std::int64_t count) {
  // Checked before any pixel is read: the run must have enough channels (further ones are ignored)
  // and hold count pixels, and the image must have room for them. A zero width allows only a count
  // of 0, so the divisions by width_ below are not reached.
  if (run.spectrum() < channels_ || count < 0 ||
      static_cast<std::uint64_t>(count) > static_cast<std::uint64_t>(run.width()) * run.height() ||
      next_pixel_ + count > width_ * height_) {
    return out_->WriteError(EINVAL);
  }
  const unsigned char* planes[4] = {};
  for (int c = 0; c < channels_; ++c) planes[c] = run.data(0, 0, 0, c);
  while (count > 0) {
    // Whole rows from the start of one go out as blocks; anything else a row's part at a time.
    const bool whole = next_pixel_ % width_ == 0 && count >= width_;
    // With a width of 100, 250 pixels already written and 400 to come, the passes take 50 to end
    // the row, then 300 as three whole rows, then 50 of the next.
    const std::int64_t n =
        whole ? count / width_ * width_ : std::min(count, width_ - next_pixel_ % width_);
    Status put;
    if (format_ == OutputFormat::kBmp) {
      put = whole ? WriteBmpRows(planes, n / width_) : WriteBmpPart(planes, n);
    } else {
      // The encoder takes one row at a time, so a run of several rows is cut at each row's edge.
      for (std::int64_t done = 0; put.ok() && done < n;) {
        const std::int64_t x = (next_pixel_ + done) % width_;
        const std::int64_t part = std::min(n - done, width_ - x);
        put = WritePngPart(planes, done, x, part);
        done += part;
      }
    }
    // next_pixel_ has not moved on for the failed piece, so a later Finish would refuse the image
    // as incomplete.
    if (!put.ok()) return put;
    for (int c = 0; c < channels_; ++c) planes[c] += n;
    next_pixel_ += n;
    count -= n;
  }
  return Status::Ok();
}

Status ImageWriter::Finish() {
  if (next_pixel_ != width_ * height_) return out_->WriteError(EINVAL);
  if (format_ == OutputFormat::kBmp) return Status::Ok();
  Png& png = *png_;
  Status ended = png.encoder->Finish();
  if (!ended.ok()) return png.Failed(ended);
  // The encoder's last bytes have gone through Take by now; this writes what is left in the block.
  return png.Flush();
}

Status write_image(const Image& image, OutputFormat format, OutputFile& out) {
  StatusOr<ImageWriter> writer =
      ImageWriter::Open(out, format, image.width(), image.height(), std::min(image.spectrum(), 4));
  if (!writer.ok()) return writer.status();
  Status written = writer->Write(image, image.height());
  return written.ok() ? writer->Finish() : written;
}

Status save_image(const Image& image, const std::string& path, const OutputOptions& options) {
  // The name is judged before Create, so a refused one creates no output.
  StatusOr<OutputFormat> format = output_format(path);
  if (!format.ok()) return format.status();
  StatusOr<OutputFile> out = OutputFile::Create(path, kRole, options);
  if (!out.ok()) return out.status();
  Status written = write_image(image, *format, *out);
  return written.ok() ? out->Commit() : written;
}

// The format is fixed here, and the extension of path is not looked at.
Status save_bmp(const Image& image, const std::string& path, const OutputOptions& options) {
  StatusOr<OutputFile> out = OutputFile::Create(path, kRole, options);
  if (!out.ok()) return out.status();
  Status written = write_image(image, OutputFormat::kBmp, *out);
  return written.ok() ? out->Commit() : written;
}

Status save_png(const Image& image, const std::string& path, const OutputOptions& options) {
  StatusOr<OutputFile> out = OutputFile::Create(path, kRole, options);
  if (!out.ok()) return out.status();
  // The PNG size limits are checked inside, when the writer opens, so an image that is too large
  // fails before Commit.
  Status written = write_image(image, OutputFormat::kPng, *out);
  return written.ok() ? out->Commit() : written;
}

}  // namespace quorlix
