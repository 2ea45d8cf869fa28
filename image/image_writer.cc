#include "image/image_writer.h"

#include <png.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <vector>

#include "image/own_bmp.h"

namespace quorlix {
namespace {

constexpr char kRole[] = "image file";

}  // namespace

StatusOr<OutputFormat> output_format(const std::string& path) {
  const std::string::size_type dot = path.rfind('.');
  const std::string::size_type slash = path.rfind('/');
  std::string extension;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    extension = path.substr(dot + 1);
  }
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "bmp") return OutputFormat::kBmp;
  if (extension == "png") return OutputFormat::kPng;
  return PathError("write", kRole, path,
                   "its name must end in .bmp or .png: only those lossless formats keep the "
                   "hidden bytes, which a lossy format would destroy");
}

namespace {

Status WriteBmp(const Image& image, OutputFile& out) {
  const std::uint32_t width = static_cast<std::uint32_t>(image.width());
  const std::uint32_t height = static_cast<std::uint32_t>(image.height());
  const std::uint32_t stride = own_bmp_stride(width);
  const std::array<unsigned char, 54> header = own_bmp_header(width, height);
  out.Preallocate(header.size() + std::uint64_t{stride} * height);
  Status put = out.Write(header.data(), header.size());
  if (!put.ok()) return put;
  // One buffered write per row: blue, green, red, then zero padding to the stride.
  std::vector<unsigned char> row(stride, 0);
  const int channels = image.spectrum() < 3 ? image.spectrum() : 3;
  for (int y = image.height() - 1; y >= 0; --y) {
    const unsigned char* r = image.data(0, y, 0, 0);
    const unsigned char* g = image.data(0, y, 0, channels > 1 ? 1 : 0);
    const unsigned char* b = image.data(0, y, 0, channels > 2 ? 2 : 0);
    unsigned char* px = row.data();
    for (std::uint32_t x = 0; x < width; ++x, px += 3) {
      px[0] = b[x];
      px[1] = g[x];
      px[2] = r[x];
    }
    put = out.Write(row.data(), row.size());
    if (!put.ok()) return put;
  }
  return Status::Ok();
}

// libpng reports failures by longjmp; nothing with a destructor lives in this frame.
struct PngWriting {
  OutputFile* out;
  Status failure;
  std::jmp_buf jump;
};

void PngWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* writing = static_cast<PngWriting*>(png_get_io_ptr(png));
  Status put = writing->out->Write(data, n);
  if (!put.ok()) {
    writing->failure = put;
    png_error(png, "write failed");
  }
}

void PngFlush(png_structp) {}

void PngError(png_structp png, png_const_charp message) {
  auto* writing = static_cast<PngWriting*>(png_get_error_ptr(png));
  if (writing->failure.ok()) writing->failure = Status::Error(message);
  std::longjmp(writing->jump, 1);
}

void PngWarning(png_structp, png_const_charp) {}

bool WritePngRows(png_structp png, png_infop info, PngWriting& writing, const Image& image,
                  unsigned char* row) {
  if (setjmp(writing.jump) != 0) return false;
  const int channels = image.spectrum() >= 4 ? 4 : 3;
  png_set_write_fn(png, &writing, PngWrite, PngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()),
               static_cast<png_uint_32>(image.height()), 8,
               channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  for (int y = 0; y < image.height(); ++y) {
    for (int c = 0; c < channels; ++c) {
      const unsigned char* plane = image.data(0, y, 0, c < image.spectrum() ? c : 0);
      for (int x = 0; x < image.width(); ++x) row[channels * x + c] = plane[x];
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

Status WritePng(const Image& image, OutputFile& out) {
  PngWriting writing{&out, Status::Ok(), {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writing, PngError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return Status::Error(kMemoryUnavailable);
  }
  std::vector<unsigned char> row(static_cast<std::size_t>(image.width()) * 4);
  const bool written = WritePngRows(png, info, writing, image, row.data());
  png_destroy_write_struct(&png, &info);
  if (!written) return writing.failure.ok() ? out.WriteError(EIO) : writing.failure;
  return Status::Ok();
}

}  // namespace

Status write_image(const Image& image, OutputFormat format, OutputFile& out) {
  return format == OutputFormat::kPng ? WritePng(image, out) : WriteBmp(image, out);
}

Status save_image(const Image& image, const std::string& path, const OutputOptions& options) {
  StatusOr<OutputFormat> format = output_format(path);
  if (!format.ok()) return format.status();
  StatusOr<OutputFile> out = OutputFile::Create(path, kRole, options);
  if (!out.ok()) return out.status();
  Status written = write_image(image, *format, *out);
  return written.ok() ? out->Commit() : written;
}

Status save_bmp(const Image& image, const std::string& path, const OutputOptions& options) {
  StatusOr<OutputFile> out = OutputFile::Create(path, kRole, options);
  if (!out.ok()) return out.status();
  Status written = write_image(image, OutputFormat::kBmp, *out);
  return written.ok() ? out->Commit() : written;
}

Status save_png(const Image& image, const std::string& path, const OutputOptions& options) {
  StatusOr<OutputFile> out = OutputFile::Create(path, kRole, options);
  if (!out.ok()) return out.status();
  Status written = write_image(image, OutputFormat::kPng, *out);
  return written.ok() ? out->Commit() : written;
}

}  // namespace quorlix
