// Sealing that survives sharing (sealed/robust_layout.h): the cover saved as a baseline JPEG
// at its preset's grid quality, resized first for messengers, with the sealed file in the
// parity of its low-frequency luma coefficients; and finding such a file again, in a JPEG's
// coefficients or in a picture's pixels.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "cipher/key_cipher.h"
#include "commands/command_parts.h"
#include "commands/commands.h"
#include "commands/sealed_parts.h"
#include "image/image_reader.h"
#include "image/jpeg_cover.h"
#include "image/jpeg_encoder.h"
#include "image/library_decoder.h"
#include "image/preview.h"
#include "io/numbers.h"
#include "io/output_file.h"
#include "io/steps.h"
#include "io/translate.h"
#include "sealed/robust_layout.h"

namespace quorlix {
namespace {

using namespace command_parts;
using namespace sealed_parts;

// At most 1,000 plain bytes per megapixel of the saved image, and a quarter of that
// recommended: the more it carries, the more it changes and the easier it is to find.
constexpr std::uint64_t kPixelsPerByte = 1000, kPixelsPerRecommendedByte = 4000;

sealed::RobustPreset PresetOf(Robust robust) {
  return robust == Robust::kMessenger ? sealed::RobustPreset::kMessenger
                                      : sealed::RobustPreset::kSocial;
}

struct Size {
  std::int64_t width, height;
};

// The size that the preset saves a picture of this size at: its long side at most the
// preset's, the other in proportion.
Size SavedSize(sealed::RobustPreset preset, std::int64_t width, std::int64_t height) {
  const std::int64_t limit = sealed::robust_grid(preset).long_side;
  const std::int64_t longer = std::max(width, height);
  if (limit == 0 || longer <= limit) return {width, height};
  auto scaled = [&](std::int64_t side) {
    return std::max<std::int64_t>(1, std::llround(static_cast<double>(side) * limit / longer));
  };
  return {width >= height ? limit : scaled(width), height > width ? limit : scaled(height)};
}

std::uint64_t ElementsOf(Size size) {
  return sealed::kRobustPerBlock * static_cast<std::uint64_t>((size.width + 7) / 8) *
         static_cast<std::uint64_t>((size.height + 7) / 8);
}

// What a saved image of this size holds: -1 as the limit when not even an empty file fits.
SealedCapacity CapacityOf(Size size) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(size.width * size.height);
  const std::int64_t room = sealed::robust_body_room(ElementsOf(size));
  const std::int64_t fits =
      room < 0 ? -1 : sealed::plain_capacity(static_cast<std::uint64_t>(room));
  const auto limit =
      std::min<std::int64_t>(fits, static_cast<std::int64_t>(pixels / kPixelsPerByte));
  const auto recommended =
      std::min<std::int64_t>(limit, static_cast<std::int64_t>(pixels / kPixelsPerRecommendedByte));
  return {fits < 0 ? -1 : limit, std::max<std::int64_t>(0, recommended)};
}

// The fewest saved pixels that hold plain_bytes, at the limit.
std::uint64_t PixelsFor(std::uint64_t plain_bytes) { return plain_bytes * kPixelsPerByte; }

// The fewest pixels whose blocks hold the head and a sealed empty file.
std::uint64_t LeastPixels() {
  const std::uint64_t elements =
      sealed::robust_head_positions() + sealed::robust_code_bits(sealed::kTagBytes);
  return 64 * ((elements + sealed::kRobustPerBlock - 1) / sealed::kRobustPerBlock);
}

Status RobustTooSmall(const std::string& cover) {
  return Status::Error(
             // TRANSLATORS: the cover's path, then the fewest pixels that a robust sealed image
             // needs.
             fill_in(tr(N_("cover \"%s\" is too small: a robust sealed image needs at least %s "
                           "pixels")),
                     {cover, thousands(LeastPixels())}))
      .about(Status::Kind::kCoverTooSmall)
      .naming("cover", cover);
}

// Sealing holds the cover decoded, the picture to save, its JPEG and that JPEG's coefficients
// twice while they are read, and the unquantised values: within 16 bytes a pixel and 96 MiB
// (the key derivation's 64 among them).
constexpr std::uint64_t kBytesPerPixel = 16;
constexpr std::uint64_t kFixedBytes = std::uint64_t{96} << 20;

// The picture to save: red, green and blue (a grey cover in all three, alpha dropped), resized
// as the preset says. It is not pulled in from 0 and 255: clipping there adds raw bit errors
// that the code corrects with room to spare, and pulling in costs the picture more than the
// hiding does where much of it is black or white.
StatusOr<Image> PictureToSave(Image cover, sealed::RobustPreset preset, const std::string& name) {
  Image picture;
  if (cover.spectrum() >= 3) {
    picture = cover.spectrum() == 3 ? std::move(cover) : cover.get_channels(0, 2);
  } else {
    picture.assign(cover.width(), cover.height(), 1, 3);
    const std::size_t n = static_cast<std::size_t>(cover.width()) * cover.height();
    for (unsigned c = 0; c < 3; ++c) std::copy_n(cover.data(), n, picture.data(0, 0, 0, c));
  }
  const Size size = SavedSize(preset, picture.width(), picture.height());
  if (size.width != picture.width() || size.height != picture.height()) {
    StatusOr<Image> resized =
        resize_picture(picture, static_cast<int>(size.width), static_cast<int>(size.height), name);
    if (!resized.ok()) return resized.status();
    picture = std::move(*resized);
  }
  return picture;
}

}  // namespace

namespace sealed_parts {

StatusOr<Outcome> SealRobust(const StegoEncryptRequest& request, InputFile& in,
                             std::ostream& console, const Progress& progress) {
  const sealed::RobustPreset preset = PresetOf(request.robust);
  Status writable = CheckJpegOutputs(
      request, N_("an image sealed to survive sharing is saved as a JPEG; name the image .jpg"));
  if (!writable.ok()) return writable;
  StatusOr<ImageRows> rows = ImageRows::Open(request.cover, ImageUse::kCover);
  if (!rows.ok()) return rows.status();
  Status apart = check_stego_inputs(request, in, *rows);
  if (!apart.ok()) return apart;

  // What the saved image holds is known from the header: its size after the preset's resize.
  const Size saved = SavedSize(preset, rows->info().width, rows->info().height);
  const SealedCapacity capacity = CapacityOf(saved);
  if (capacity.limit < 0) return RobustTooSmall(request.cover);
  if (in.size() > capacity.limit) {
    return cover_too_small(request.cover, capacity.limit, in.name(),
                           fill_in(tr(N_("%s, which takes at least %s pixels")),
                                   {thousands(static_cast<std::uint64_t>(in.size())),
                                    thousands(PixelsFor(static_cast<std::uint64_t>(in.size())))}));
  }
  const std::uint64_t pixels = static_cast<std::uint64_t>(rows->info().width) *
                               static_cast<std::uint64_t>(rows->info().height);
  Status memory =
      check_memory(request.cover, kBytesPerPixel * pixels + kFixedBytes, "to seal into");
  if (!memory.ok()) return memory;
  StatusOr<char_array> payload = file_to_string(
      in, capacity.limit,
      cover_too_small(request.cover, capacity.limit, in.name(), tr(N_("more than that"))));
  if (!payload.ok()) return payload.status();
  WipeOnExit wipe_payload(*payload);  // it held plain text
  const auto size = static_cast<std::size_t>(payload->size);

  const std::uint64_t total = 3 * pixels + 2 * sealed::kKdfUnits + 1;
  const Progress stepped =
      named_steps(progress, {{CommandStep::kReadingCover, 0, 3 * pixels},
                             {CommandStep::kDerivingKey, 3 * pixels, 2 * sealed::kKdfUnits},
                             {CommandStep::kHiding, 3 * pixels + 2 * sealed::kKdfUnits, 1}});
  StatusOr<Image> cover = load_image(*rows, part_of(stepped, 0, 3 * pixels, total));
  if (!cover.ok()) return cover.status();
  StatusOr<Image> picture = PictureToSave(std::move(*cover), preset, request.cover);
  if (!picture.ok()) return picture.status();

  SealingKeys sealing_keys(request.key, sealed::kRobustStructureSalt, /*ahead=*/false);
  StatusOr<SecretBytes> file = SealPayload(*payload, sealing_keys, stepped, 3 * pixels, total);
  if (!file.ok()) return file.status();
  const sealed::StructureKeys& structure = sealing_keys.structure();
  const sealed::Keys& keys = sealing_keys.data();
  Outcome outcome;
  StatusOr<OutputFile> output =
      write_stego_output(request.output, in.permissions(), file->data(), file->size(), outcome);
  if (!output.ok()) return output.status();
  print_count(console, size);

  console << kEncryptStart << std::flush;
  if (stepped && !stepped(total - 1, total)) return Status::Cancelled();
  const int quality = sealed::robust_grid(preset).quality;
  StatusOr<std::vector<unsigned char>> grid_save =
      encode_jpeg_pixels(*picture, quality, request.image_out);
  if (!grid_save.ok()) return grid_save.status();
  StatusOr<JpegCover> jpeg = read_jpeg_cover(std::move(*grid_save), request.image_out);
  if (!jpeg.ok()) return jpeg.status();
  QuorlixJpegComponent& luma = jpeg->component(0);
  std::vector<float> unquantised(sealed::kRobustPerBlock * luma.width_in_blocks *
                                 std::uint64_t{luma.height_in_blocks});
  sealed::robust_values_from_pixels(*picture, luma.quant, unquantised.data());
  const sealed::Salt& salt = sealing_keys.salt();
  sealed::embed_robust(luma, unquantised.data(), structure, salt, keys,
                       file->data() + sealed::kSaltBytes, file->size() - sealed::kSaltBytes);
  StatusOr<std::vector<unsigned char>> saved_bytes = encode_jpeg_cover(*jpeg);
  if (!saved_bytes.ok()) {
    return PathError("write", "image file", request.image_out, saved_bytes.status().message());
  }
  if (stepped && !stepped(total, total)) return Status::Cancelled();
  if (request.preview) {
    StatusOr<Image> shown = decode_jpeg(*saved_bytes, request.image_out);
    if (!shown.ok()) return shown.status();
    enter_step(CommandStep::kPreview, request.image_out);
    Status seen = preview(*shown, preview_title(request.image_out));
    if (!seen.ok()) return seen;
  }
  enter_step(CommandStep::kWriting);
  StatusOr<OutputFile> image = OutputFile::Create(request.image_out, "image file",
                                                  {both(rows->permissions(), in.permissions())});
  if (!image.ok()) return image.status();
  Status written = image->Write(saved_bytes->data(), saved_bytes->size());
  if (!written.ok()) return written;
  // TRANSLATORS: a note after sealing to survive sharing: the image's path, then what it
  // survives and its price.
  outcome.notes.push_back(fill_in(tr(N_("\"%s\": %s")), {request.image_out, tr(kRobustTradeOff)}));
  if (static_cast<std::int64_t>(size) > capacity.recommended) {
    outcome.notes.push_back(fill_in(
        // TRANSLATORS: a note after sealing to survive sharing: the bytes sealed, then the bytes
        // recommended for the cover.
        tr_n("%s bytes is more than the %s recommended for this cover: allowed, but easier to "
             "detect",
             "%s bytes is more than the %s recommended for this cover: allowed, but easier to "
             "detect",
             size),
        {thousands(size), thousands(static_cast<std::uint64_t>(capacity.recommended))}));
  }
  return finish_stego_encrypt(*output, *image, request.image_out, size, console,
                              std::move(outcome));
}

namespace {

// The sealed file that robust values hold for the key, trying each preset's grid: those whose
// head Reed-Solomon finds whole first, since the others seldom open. values(grid, out) gives
// the values against a grid.
template <typename Values>
StatusOr<bool> FindRobust(const std::string& image, std::uint64_t elements, Values&& values,
                          const std::string& key, StructureAhead& robust, sealed::Keys& keys,
                          std::vector<unsigned char>& file) {
  if (sealed::robust_body_room(elements) < static_cast<std::int64_t>(sealed::kTagBytes)) {
    return false;
  }
  constexpr std::size_t kGrids = std::size(sealed::kRobustPresets);
  Status memory = check_memory(image, kGrids * elements * sizeof(float), "to unseal");
  if (!memory.ok()) return memory;
  StatusOr<const sealed::StructureKeys*> derived_structure = robust.Get();
  if (!derived_structure.ok()) return derived_structure.status();
  const sealed::StructureKeys& structure = **derived_structure;
  Status derived = Status::Ok();
  std::vector<float> grid_values[kGrids];
  std::vector<sealed::RobustReader> readers;
  readers.reserve(kGrids);
  for (std::size_t g = 0; g < kGrids; ++g) {
    std::uint16_t grid[64];
    quorlix_jpeg_luma_table(sealed::robust_grid(sealed::kRobustPresets[g]).quality, grid);
    grid_values[g].resize(elements);
    values(grid, grid_values[g].data());
    readers.emplace_back(grid_values[g].data(), elements, structure);
  }
  std::vector<const sealed::RobustReader*> order;
  for (const sealed::RobustReader& reader : readers) {
    if (reader.head_whole()) order.push_back(&reader);
  }
  for (const sealed::RobustReader& reader : readers) {
    if (!reader.head_whole()) order.push_back(&reader);
  }
  const sealed::Salt* derived_for = nullptr;
  for (const sealed::RobustReader* reader : order) {
    if (derived_for == nullptr || *derived_for != reader->salt()) {
      derived = sealed::derive_keys(key, reader->salt(), keys);
      if (!derived.ok()) return derived;
      derived_for = &reader->salt();
    }
    std::uint32_t body_bytes = 0;
    if (!reader->OpenHeader(keys, body_bytes)) continue;
    file.assign(sealed::kSaltBytes + body_bytes, 0);
    std::copy(reader->salt().begin(), reader->salt().end(), file.begin());
    reader->ReadBody(body_bytes, file.data() + sealed::kSaltBytes);
    // A picture saved at one grid may read at the other with few enough errors for its head
    // (most small coefficients keep their parity), but seldom for all of its body: the body's
    // tags choose.
    StatusOr<SecretBytes> plain = SecretBytes::Make(body_bytes);
    if (!plain.ok()) return plain.status();
    if (sealed::open_body(keys, file.data() + sealed::kSaltBytes, body_bytes, plain->data()) >= 0) {
      return true;
    }
    wipe(file);
  }
  return false;
}

}  // namespace

StatusOr<bool> FindRobustInJpeg(const std::string& image, const QuorlixJpegComponent& luma,
                                const std::string& key, StructureAhead& structure,
                                sealed::Keys& keys, std::vector<unsigned char>& file) {
  const std::uint64_t elements =
      sealed::kRobustPerBlock * luma.width_in_blocks * std::uint64_t{luma.height_in_blocks};
  return FindRobust(
      image, elements,
      [&](const std::uint16_t grid[64], float* values) {
        sealed::robust_values_from_coefficients(luma, grid, values);
      },
      key, structure, keys, file);
}

StatusOr<bool> FindRobustInPicture(const std::string& image, const Image& picture,
                                   const std::string& key, StructureAhead& structure,
                                   sealed::Keys& keys, std::vector<unsigned char>& file) {
  return FindRobust(
      image, ElementsOf({picture.width(), picture.height()}),
      [&](const std::uint16_t grid[64], float* values) {
        sealed::robust_values_from_pixels(picture, grid, values);
      },
      key, structure, keys, file);
}

}  // namespace sealed_parts

namespace {

StatusOr<Outcome> RobustCommand(file f, Robust preset, std::ostream& console,
                                const Progress& progress) {
  StegoEncryptRequest request{f.input, f.output, f.image, kSealedJpegImageName, std::move(f.key)};
  request.robust = preset;
  return sealed_stego_encrypt(std::move(request), console, progress);
}

}  // namespace

StatusOr<Outcome> robust_social_stego_encrypt_command(file f, std::ostream& console,
                                                      const Progress& progress) {
  return RobustCommand(std::move(f), Robust::kSocial, console, progress);
}

StatusOr<Outcome> robust_messenger_stego_encrypt_command(file f, std::ostream& console,
                                                         const Progress& progress) {
  return RobustCommand(std::move(f), Robust::kMessenger, console, progress);
}

StatusOr<SealedCapacity> robust_image_capacity(const std::string& image, Robust preset) {
  return command_parts::guarded([&]() -> StatusOr<SealedCapacity> {
    StatusOr<ImageInfo> info = read_image_header(image, ImageUse::kCover);
    if (!info.ok()) return info.status();
    const SealedCapacity capacity =
        CapacityOf(SavedSize(PresetOf(preset), info->width, info->height));
    if (capacity.limit < 0) return RobustTooSmall(image);
    return capacity;
  });
}

}  // namespace quorlix
