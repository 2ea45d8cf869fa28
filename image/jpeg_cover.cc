#include "image/jpeg_cover.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "image/formats.h"
#include "image/image_reader.h"
#include "image/jpeg_encoder.h"
#include "io/parallel_for.h"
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

// The symbols that each component's coefficients code, found on every core, a few thousand
// blocks an item; empty where no thread could start, for the writer to find them itself.
std::vector<QuorlixJpegSymbols> SymbolsOf(const QuorlixJpegCoefficients& coef) {
  constexpr std::uint64_t kBlocksAnItem = 4096;
  std::vector<std::uint64_t> first_item(static_cast<std::size_t>(coef.components) + 1, 0);
  for (int c = 0; c < coef.components; ++c) {
    const std::uint64_t blocks =
        std::uint64_t{coef.comp[c].width_in_blocks} * coef.comp[c].height_in_blocks;
    first_item[c + 1] = first_item[c] + (blocks + kBlocksAnItem - 1) / kBlocksAnItem;
  }
  std::vector<QuorlixJpegSymbols> parts(static_cast<std::size_t>(first_item.back()));
  const Status found = parallel_for(parts.size(), [&](std::uint64_t item, ParallelItem&) {
    int c = 0;
    while (item >= first_item[c + 1]) ++c;
    const QuorlixJpegComponent& comp = coef.comp[c];
    const std::uint64_t blocks = std::uint64_t{comp.width_in_blocks} * comp.height_in_blocks;
    const std::uint64_t first = (item - first_item[c]) * kBlocksAnItem;
    quorlix_jpeg_symbols(&comp, first, std::min(blocks, first + kBlocksAnItem), &parts[item]);
  });
  if (!found.ok()) return {};
  std::vector<QuorlixJpegSymbols> symbols(static_cast<std::size_t>(coef.components));
  for (int c = 0; c < coef.components; ++c) {
    QuorlixJpegSymbols& all = symbols[c];
    all = {};
    for (std::uint64_t item = first_item[c]; item < first_item[c + 1]; ++item) {
      for (int s = 0; s < 256; ++s) all.ac[s] |= parts[item].ac[s];
      all.largest_dc = std::max(all.largest_dc, parts[item].largest_dc);
    }
  }
  return symbols;
}

// Reads a part of the file for libjpeg's bounds, from its C frames: nothing may throw.
int ReadPart(void* context, std::uint64_t at, unsigned char* bytes, std::size_t n) noexcept {
  try {
    return static_cast<InputFile*>(context)
                   ->ReadExactlyAt(bytes, n, static_cast<std::int64_t>(at))
                   .ok()
               ? 0
               : -1;
  } catch (...) {
    return -1;
  }
}

}  // namespace

StatusOr<JpegCover> read_jpeg_cover(InputFile& file, const JpegHeaderSeen& header_seen) {
  // A flood of markers or scans is refused before the file is held; then the file is read
  // whole, since its markers may run to any length before the frame.
  char reason[kReason] = "";
  if (quorlix_jpeg_check_bounds(ReadPart, &file, static_cast<std::uint64_t>(file.size()), reason,
                                sizeof reason) != 0) {
    return load_error(file.name(), reason);
  }
  Status memory = check_memory(file.name(), static_cast<std::uint64_t>(file.size()));
  if (!memory.ok()) return memory;
  StatusOr<std::vector<unsigned char>> bytes = ReadAll(file);
  if (!bytes.ok()) return bytes.status();
  return read_jpeg_cover(std::move(*bytes), file.name(), header_seen);
}

StatusOr<JpegCover> read_jpeg_cover(std::vector<unsigned char> bytes, const std::string& name,
                                    const JpegHeaderSeen& header_seen) {
  // What the header says the coefficients take, libjpeg's arrays and ours of the same size,
  // once the header's call has checked the markers' and scans' bounds again.
  char reason[kReason] = "";
  unsigned width = 0, height = 0;
  int components = 0;
  std::uint64_t arrays = 0;
  if (quorlix_jpeg_header(bytes.data(), bytes.size(), &width, &height, &components, &arrays, reason,
                          sizeof reason) != 0) {
    return load_error(name, reason);
  }
  Status memory = check_memory(name, bytes.size() + 2 * arrays);
  if (!memory.ok()) return memory;
  if (header_seen) header_seen(arrays);
  JpegCover cover;
  cover.file_ = std::move(bytes);
  if (quorlix_jpeg_read(cover.file_.data(), cover.file_.size(), LibjpegBound(arrays), &cover.coef_,
                        reason, sizeof reason) != 0) {
    return load_error(name, reason);
  }
  return cover;
}

StatusOr<std::vector<unsigned char>> encode_jpeg_pixels(const Image& picture, int quality,
                                                        const std::string& name) {
  const auto width = static_cast<unsigned>(picture.width());
  const auto height = static_cast<unsigned>(picture.height());
  // libjpeg holds a few rows of each component, and the file grows as it is written.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  Status memory = check_memory(name, pixels + (std::uint64_t{16} << 20), "to compress");
  if (!memory.ok()) return memory;
  unsigned char* bytes = nullptr;
  std::size_t size = 0;
  char reason[kReason] = "";
  if (quorlix_jpeg_encode(picture.data(0, 0, 0, 0), picture.data(0, 0, 0, 1),
                          picture.data(0, 0, 0, 2), width, height, quality,
                          static_cast<std::size_t>(64) << 20, &bytes, &size, reason,
                          sizeof reason) != 0) {
    return PathError("write", "image file", name, reason);
  }
  std::unique_ptr<unsigned char, void (*)(void*)> owned(bytes, std::free);
  return std::vector<unsigned char>(bytes, bytes + size);
}

namespace {

// Where libjpeg's output goes. Its callbacks are called from libjpeg's C frames, which no C++
// exception may cross: what would throw becomes a failed write, and the reason is kept.
struct Writer {
  OutputFile* out = nullptr;                     // to a file
  std::vector<unsigned char>* memory = nullptr;  // or into memory
  Status failure;
  bool no_memory = false;
  static int Take(void* context, const unsigned char* bytes, std::size_t n) noexcept {
    auto* self = static_cast<Writer*>(context);
    try {
      if (self->out) {
        self->failure = self->out->Write(bytes, n);
        return self->failure.ok() ? 0 : -1;
      }
      self->memory->insert(self->memory->end(), bytes, bytes + n);
      return 0;
    } catch (const std::bad_alloc&) {
      self->no_memory = true;
      return -1;
    }
  }
};

}  // namespace

StatusOr<std::vector<unsigned char>> encode_jpeg_cover(const JpegCover& cover) {
  std::vector<unsigned char> bytes;
  bytes.reserve(cover.file_.size() + (cover.file_.size() >> 4));
  Writer writer;
  writer.memory = &bytes;
  char reason[kReason] = "";
  const std::vector<QuorlixJpegSymbols> symbols = SymbolsOf(cover.coef_);
  if (quorlix_jpeg_write(cover.file_.data(), cover.file_.size(), &cover.coef_,
                         symbols.empty() ? nullptr : symbols.data(),
                         LibjpegBound(2 * cover.coefficients() + (1 << 20)), Writer::Take, &writer,
                         reason, sizeof reason) != 0) {
    if (writer.no_memory) throw std::bad_alloc();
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
  Writer writer;
  writer.out = &out;
  char reason[kReason] = "";
  const std::vector<QuorlixJpegSymbols> symbols = SymbolsOf(cover.coef_);
  if (quorlix_jpeg_write(cover.file_.data(), cover.file_.size(), &cover.coef_,
                         symbols.empty() ? nullptr : symbols.data(),
                         LibjpegBound(2 * cover.coefficients() + (1 << 20)), Writer::Take, &writer,
                         reason, sizeof reason) != 0) {
    if (writer.no_memory) throw std::bad_alloc();
    if (!writer.failure.ok()) return writer.failure;
    return PathError("write", out.role(), out.name(), reason);
  }
  return Status::Ok();
}

}  // namespace quorlix
