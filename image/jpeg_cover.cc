#include "image/jpeg_cover.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include "image/formats.h"
#include "image/image_reader.h"
#include "io/translate.h"

namespace quorlix {

JpegCover::JpegCover(JpegCover&& other) noexcept
    : file_(std::move(other.file_)), coef_(other.coef_) {
  other.coef_ = QuorlixJpegCoefficients{};
}

JpegCover& JpegCover::operator=(JpegCover&& other) noexcept {
  if (this != &other) {
    quorlix_jpeg_free(&coef_);
    file_ = std::move(other.file_);
    coef_ = other.coef_;
    other.coef_ = QuorlixJpegCoefficients{};
  }
  return *this;
}

JpegCover::~JpegCover() { quorlix_jpeg_free(&coef_); }

std::uint64_t JpegCover::coefficients() const {
  std::uint64_t n = 0;
  for (int c = 0; c < coef_.components; ++c) {
    n += std::uint64_t{64} * coef_.comp[c].width_in_blocks * coef_.comp[c].height_in_blocks;
  }
  return n;
}

std::uint64_t JpegCover::nonzero_ac() const {
  std::uint64_t n = 0;
  for (int c = 0; c < coef_.components; ++c) {
    const QuorlixJpegComponent& comp = coef_.comp[c];
    const std::uint64_t all = std::uint64_t{64} * comp.width_in_blocks * comp.height_in_blocks;
    for (std::uint64_t i = 0; i < all; ++i) n += (i % 64 != 0) && comp.coef[i] != 0;
  }
  return n;
}

namespace {

constexpr std::size_t kReason = 256;

// The file's bytes, whole.
StatusOr<std::vector<unsigned char>> ReadAll(InputFile& file) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(file.size()));
  Status read = file.ReadExactlyAt(bytes.data(), bytes.size(), 0);
  if (!read.ok()) return read;
  return bytes;
}

// What libjpeg may hold at once: its coefficient arrays and its tables, with room to spare.
std::size_t LibjpegBound(std::uint64_t coefficient_bytes) {
  return static_cast<std::size_t>(coefficient_bytes + (std::uint64_t{16} << 20));
}

}  // namespace

StatusOr<JpegCover> read_jpeg_cover(InputFile& file) {
  // The file whole, since its markers may run to any length before the frame; then what its
  // header says the coefficients take: libjpeg's arrays and ours of the same size.
  Status memory = check_memory(file.name(), static_cast<std::uint64_t>(file.size()));
  if (!memory.ok()) return memory;
  StatusOr<std::vector<unsigned char>> bytes = ReadAll(file);
  if (!bytes.ok()) return bytes.status();
  unsigned width = 0, height = 0;
  int components = 0;
  std::uint64_t arrays = 0;
  char reason[kReason] = "";
  if (quorlix_jpeg_header(bytes->data(), bytes->size(), &width, &height, &components, &arrays,
                          reason, sizeof reason) != 0) {
    return load_error(file.name(), reason);
  }
  memory = check_memory(file.name(), bytes->size() + 2 * arrays);
  if (!memory.ok()) return memory;
  JpegCover cover;
  cover.file_ = std::move(*bytes);
  if (quorlix_jpeg_read(cover.file_.data(), cover.file_.size(), LibjpegBound(arrays), &cover.coef_,
                        reason, sizeof reason) != 0) {
    return load_error(file.name(), reason);
  }
  return cover;
}

namespace {

struct Writer {
  OutputFile* out;
  Status failure;
  static int Take(void* context, const unsigned char* bytes, std::size_t n) {
    auto* self = static_cast<Writer*>(context);
    self->failure = self->out->Write(bytes, n);
    return self->failure.ok() ? 0 : -1;
  }
};

}  // namespace

StatusOr<std::vector<unsigned char>> encode_jpeg_cover(const JpegCover& cover) {
  std::vector<unsigned char> bytes;
  bytes.reserve(cover.file_.size() + (cover.file_.size() >> 4));
  auto take = [](void* context, const unsigned char* data, std::size_t n) -> int {
    auto* to = static_cast<std::vector<unsigned char>*>(context);
    to->insert(to->end(), data, data + n);
    return 0;
  };
  char reason[kReason] = "";
  if (quorlix_jpeg_write(cover.file_.data(), cover.file_.size(), &cover.coef_,
                         LibjpegBound(2 * cover.coefficients() + (1 << 20)), take, &bytes, reason,
                         sizeof reason) != 0) {
    // TRANSLATORS: %s is the reason.
    return Status::Error(fill_in(tr(N_("cannot write the JPEG: %s")), {reason}));
  }
  return bytes;
}

StatusOr<Image> decode_jpeg(const std::vector<unsigned char>& jpeg, const std::string& name) {
  unsigned char* pixels = nullptr;
  unsigned width = 0, height = 0;
  int channels = 0;
  char reason[kReason] = "";
  if (quorlix_jpeg_decode(jpeg.data(), jpeg.size(), std::size_t{1} << 40, &pixels, &width, &height,
                          &channels, reason, sizeof reason) != 0) {
    return load_error(name, reason);
  }
  std::unique_ptr<unsigned char, void (*)(void*)> owned(pixels, std::free);
  Image image(width, height, 1, static_cast<unsigned>(channels));
  const std::size_t n = static_cast<std::size_t>(width) * height;
  for (int c = 0; c < channels; ++c) {
    unsigned char* plane = image.data(0, 0, 0, static_cast<unsigned>(c));
    for (std::size_t i = 0; i < n; ++i)
      plane[i] = pixels[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
  }
  return image;
}

Status write_jpeg_cover(const JpegCover& cover, OutputFile& out) {
  Writer writer{&out, Status::Ok()};
  char reason[kReason] = "";
  if (quorlix_jpeg_write(cover.file_.data(), cover.file_.size(), &cover.coef_,
                         LibjpegBound(2 * cover.coefficients() + (1 << 20)), Writer::Take, &writer,
                         reason, sizeof reason) != 0) {
    if (!writer.failure.ok()) return writer.failure;
    return PathError("write", out.role(), out.name(), reason);
  }
  return Status::Ok();
}

}  // namespace quorlix
