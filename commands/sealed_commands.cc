// The sealed twins of the commands, and the analysis of an image.
#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "cipher/key_cipher.h"
#include "commands/command_parts.h"
#include "commands/commands.h"
#include "commands/sealed_parts.h"
#include "image/image_reader.h"
#include "image/image_writer.h"
#include "image/jpeg_cover.h"
#include "image/png_encoder.h"
#include "image/preview.h"
#include "io/input_file.h"
#include "io/memory_limit.h"
#include "io/numbers.h"
#include "io/output_file.h"
#include "io/secret.h"
#include "io/steps.h"
#include "io/translate.h"
#include "sealed/adaptive_layout.h"
#include "sealed/image_carrier.h"
#include "sealed/image_layout.h"
#include "sealed/jpeg_carrier.h"
#include "sealed/robust_layout.h"
#include "sealed/sealed_file.h"
#include "stego/payload.h"

namespace quorlix {
namespace sealed_parts {

using namespace command_parts;

Status CannotUnsealImage(const std::string& image) {
  return PathError("unseal", "image file", image, tr(sealed::kCannotUnseal))
      .about(Status::Kind::kWrongKey);
}

StatusOr<Outcome> FinishUnseal(const StegoDecryptRequest& request,
                               std::optional<unsigned> permissions, const sealed::Keys& keys,
                               const std::vector<unsigned char>& found, std::ostream& console) {
  const std::size_t body_bytes = found.size() - sealed::kSaltBytes;
  StatusOr<SecretBytes> plain = SecretBytes::Make(body_bytes);
  if (!plain.ok()) return plain.status();
  const std::int64_t plain_bytes =
      sealed::open_body(keys, found.data() + sealed::kSaltBytes, body_bytes, plain->data());
  if (plain_bytes < 0) return CannotUnsealImage(request.image);
  console.write(reinterpret_cast<const char*>(found.data()),
                static_cast<std::streamsize>(found.size()));
  console.flush();

  Outcome outcome;
  StatusOr<DecryptOutputs> outputs =
      open_decrypt_outputs(request, permissions, found.size(), outcome);
  if (!outputs.ok()) return outputs.status();
  Status kept = outputs->Keep(found.data(), found.size());
  if (!kept.ok()) return kept;
  Status put = outputs->output.Write(plain->data(), static_cast<std::size_t>(plain_bytes));
  if (!put.ok()) return put;
  return outputs->Finish(request, static_cast<std::uint64_t>(plain_bytes), console,
                         std::move(outcome));
}

StatusOr<SecretBytes> SealPayload(const char_array& payload, SealingKeys& keys,
                                  const Progress& progress, std::uint64_t from,
                                  std::uint64_t total) {
  const auto size = static_cast<std::size_t>(payload.size);
  if (progress && !progress(from, total)) return Status::Cancelled();
  Status derived =
      keys.Wait([&] { return !progress || progress(from + sealed::kKdfUnits, total); });
  if (!derived.ok()) return derived;
  if (progress && !progress(from + 2 * sealed::kKdfUnits, total)) return Status::Cancelled();
  StatusOr<SecretBytes> file = SecretBytes::Make(sealed::sealed_size(size));
  if (!file.ok()) return file.status();
  std::copy(keys.salt().begin(), keys.salt().end(), file->data());
  sealed::seal_body(keys.data(), reinterpret_cast<const unsigned char*>(payload.data.get()), size,
                    file->data() + sealed::kSaltBytes);
  return file;
}

Status CheckJpegOutputs(const StegoEncryptRequest& request, const char* why_jpeg) {
  if (!IsJpegName(request.image_out)) {
    return PathError("write", "image file", request.image_out, tr(why_jpeg));
  }
  Status writable = OutputFile::CheckWritable(request.output, "output file");
  if (writable.ok() && OutputFile::SameTarget(request.output, request.image_out)) {
    writable = PathError("write", "output file", request.output.path,
                         tr(N_("it is the image file too; the two must be different files")));
  }
  if (writable.ok()) writable = OutputFile::CheckWritable(request.image_out, "image file");
  return writable;
}

bool IsJpegName(const std::string& path) {
  const std::string::size_type dot = path.rfind('.'), slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && slash > dot)) return false;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "jpg" || extension == "jpeg";
}

}  // namespace sealed_parts

namespace {

using namespace command_parts;
using namespace sealed_parts;

// The refusal of a cover whose usable samples, channels a pixel, hold no sealed file at all.
Status SealedTooSmall(const std::string& cover, int channels) {
  const std::uint64_t least =
      (sealed::adaptive_minimum_elements() + static_cast<std::uint64_t>(channels) - 1) /
      static_cast<std::uint64_t>(channels);
  return Status::Error(
             // TRANSLATORS: the cover's path, then the fewest pixels that a sealed image needs.
             fill_in(tr(N_("cover \"%s\" is too small: a sealed image needs at least %s pixels")),
                     {cover, thousands(least)}))
      .about(Status::Kind::kCoverTooSmall)
      .naming("cover", cover);
}

// A failure of the work on a cover or an image (no memory, no thread), naming it.
Status Naming(Status status, const char* action, const char* role, const std::string& path) {
  if (status.ok() || status.cancelled()) return status;
  return PathError(action, role, path, status.message());
}

// What a cover becomes to be sealed: the picture as it will be saved, grey or in colour, and
// which of its planes are the samples and the alpha.
struct SealedPicture {
  Image image;
  int channels = 3;  // 1 (grey) or 3
  int alpha = -1;    // the alpha plane that the saved image keeps, or -1
  std::uint64_t usable = 0;
};

// Whether red, green and blue are equal at every pixel.
bool AllGrey(const Image& image) {
  if (image.spectrum() < 3) return true;
  const std::size_t n = static_cast<std::size_t>(image.width()) * image.height();
  const unsigned char *r = image.data(0, 0, 0, 0), *g = image.data(0, 0, 0, 1),
                      *b = image.data(0, 0, 0, 2);
  for (std::size_t i = 0; i < n; ++i) {
    if (r[i] != g[i] || g[i] != b[i]) return false;
  }
  return true;
}

Status TwoLevels(const std::string& name) {
  return PathError("seal into", "cover", name,
                   tr(N_("it has two levels only, and every change would add a level between "
                         "them; convert it to an 8-bit grey image first, or use a photo")));
}

Status PaletteOfColours(const std::string& name) {
  return PathError("seal into", "cover", name,
                   tr(N_("it is a palette image, and every change would add a colour that its "
                         "palette lacks; convert it to a 24-bit PNG first, or use a photo")));
}

// What the header alone refuses, before the cover is decoded: two levels, and a palette that
// has colours where the header gives the palette.
Status CheckSealableHeader(const ImageInfo& info, const std::string& name) {
  if (info.bilevel) return TwoLevels(name);
  if (info.palette && info.palette_colour) return PaletteOfColours(name);
  return Status::Ok();
}

// A grey cover is sealed in its one plane and saved grey; a cover of two levels, or of a
// palette of colours, is refused, since every change would add a grey or a colour that it
// lacked. keep_alpha: the saved image keeps an alpha channel (a PNG), whose transparent pixels
// then hold nothing; a cover whose every pixel is transparent is refused as such.
StatusOr<SealedPicture> PictureOf(Image cover, const ImageInfo& info, const std::string& name,
                                  bool keep_alpha) {
  const bool grey = AllGrey(cover);
  if (info.bilevel) return TwoLevels(name);
  if (info.palette && !grey) return PaletteOfColours(name);
  SealedPicture picture;
  const bool alpha = keep_alpha && cover.spectrum() == 4;
  if (grey) {
    picture.image.assign(cover.width(), cover.height(), 1, alpha ? 2 : 1);
    const std::size_t n = static_cast<std::size_t>(cover.width()) * cover.height();
    std::copy_n(cover.data(0, 0, 0, 0), n, picture.image.data(0, 0, 0, 0));
    if (alpha) std::copy_n(cover.data(0, 0, 0, 3), n, picture.image.data(0, 0, 0, 1));
    picture.channels = 1;
    picture.alpha = alpha ? 1 : -1;
  } else {
    picture.image = cover.spectrum() == 4 && !alpha ? cover.get_channels(0, 2) : std::move(cover);
    picture.channels = 3;
    picture.alpha = alpha ? 3 : -1;
  }
  picture.usable = sealed::usable_samples(picture.image, picture.channels, picture.alpha);
  if (picture.usable == 0 && picture.alpha >= 0) {
    return PathError("seal into", "cover", name,
                     tr(N_("every pixel of it is transparent, and a transparent pixel holds "
                           "nothing")));
  }
  return picture;
}

// The plain bytes that a sealed image of this many usable samples holds at most, and the ones
// recommended.
std::int64_t PlainLimit(std::uint64_t usable) {
  return sealed::plain_capacity(sealed::adaptive_body_limit(usable));
}
std::int64_t PlainRecommended(std::uint64_t usable) {
  return std::max<std::int64_t>(0,
                                sealed::plain_capacity(sealed::adaptive_body_recommended(usable)));
}

// The fewest pixels of `channels` samples that hold a sealed file of plain_bytes.
std::uint64_t PixelsFor(std::uint64_t plain_bytes, int channels) {
  std::uint64_t low = 1, high = std::uint64_t{1} << 40;
  while (low < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    if (PlainLimit(mid) >= static_cast<std::int64_t>(plain_bytes)) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return (low + static_cast<std::uint64_t>(channels) - 1) / static_cast<std::uint64_t>(channels);
}

// Sealing and unsealing keep within 16 bytes a pixel and 128 MiB: the picture, its costs (2
// bytes a sample, when sealing), the changes made (a byte a sample) and the sealed file (and
// its body's bits, a byte each, when sealing) are held whole, and the segments of the body take
// what is left, as many at once as fit, on at least one thread.
constexpr std::uint64_t kSealedBytesPerPixel = 16;
constexpr std::uint64_t kSealedFixedBytes = std::uint64_t{128} << 20;

std::uint64_t SealedHeld(std::uint64_t pixels, int planes, bool embedding,
                         std::uint64_t file_bytes) {
  const std::uint64_t image = pixels * static_cast<std::uint64_t>(planes);
  const std::uint64_t costs = embedding ? 2 * 3 * pixels + 3 * pixels + 8 * file_bytes : 0;
  // The file, its body sealed, and what the permutation's tables and the writer hold (a PNG's
  // encoder, its batch of pieces).
  return image + costs + 2 * file_bytes + (std::uint64_t{8} << 20) +
         (embedding ? PngEncoder::kMostBytes : 0);
}

// The segments that fit at once in a budget of which `held` is taken, and in the memory that
// is still available now (a cgroup's or a ulimit's may be less): at least one.
unsigned ThreadsWithin(std::uint64_t budget, std::uint64_t held, const sealed::AdaptivePlan& plan,
                       bool embedding) {
  std::uint64_t room = budget > held ? budget - held : 0;
  if (std::optional<std::uint64_t> available = available_memory()) {
    room = std::min(room, *available > (16 << 20) ? *available - (16 << 20) : 0);
  }
  const std::uint64_t fit =
      room / (sealed::adaptive_segment_bytes(plan, embedding) + thread_address_space());
  return static_cast<unsigned>(std::clamp<std::uint64_t>(fit, 1, 1024));
}

unsigned SegmentThreads(std::uint64_t pixels, std::uint64_t held, std::uint64_t usable,
                        bool embedding) {
  return ThreadsWithin(kSealedBytesPerPixel * pixels + kSealedFixedBytes, held,
                       sealed::plan_adaptive(usable), embedding);
}

// What a key derivation needs for a moment, before the segments are embedded or read.
constexpr std::uint64_t kKdfBytes = std::uint64_t{64} << 20;

// Whether both key derivations may run ahead, at once, on threads of their own (SealingKeys):
// where what sealing holds then and the two derivations and their threads fit within its
// budget, and in the memory available now.
bool DeriveAhead(std::uint64_t budget, std::uint64_t held) {
  const std::uint64_t need = held + 2 * (kKdfBytes + thread_address_space());
  if (need > budget) return false;
  const std::optional<std::uint64_t> available = available_memory();
  return !available || *available >= need;
}

// Refuses a picture of these pixels whose sealing or unsealing, at one segment at a time,
// needs more memory than there is: checked before it is decoded, as if it were in colour.
Status CheckSealedMemory(const std::string& path, std::uint64_t pixels, int planes, bool embedding,
                         std::uint64_t file_bytes, const char* purpose) {
  const sealed::AdaptivePlan plan = sealed::plan_adaptive(3 * pixels);
  const std::uint64_t least =
      SealedHeld(pixels, planes, embedding, file_bytes) +
      std::max(kKdfBytes, (plan.fits ? sealed::adaptive_segment_bytes(plan, embedding) : 0) +
                              thread_address_space());
  return check_memory(path, least, purpose);
}

// The sealed file that a carrier of version 2 holds for the key, salt and body, into file.
// threads(bytes) gives the threads that may read a body of so many bytes at once. False when
// the key opens none.
template <typename Threads>
StatusOr<bool> FindInCarrier(const std::string& image, const sealed::Carrier& carrier,
                             const std::string& key, const sealed::StructureKeys& structure,
                             sealed::Keys& keys, std::vector<unsigned char>& file,
                             Threads&& threads, const Progress& progress) {
  if (!sealed::plan_adaptive(carrier.size()).fits) return false;
  const sealed::Salt salt = sealed::read_adaptive_salt(carrier, structure);
  Status opened = sealed::derive_keys(key, salt, keys);
  if (!opened.ok()) return opened;
  sealed::AdaptiveHeader header;
  if (!sealed::read_adaptive_header(carrier, structure, keys, header)) return false;
  file.assign(sealed::kSaltBytes + header.body_bytes, 0);
  std::copy(salt.begin(), salt.end(), file.begin());
  Status read = sealed::read_adaptive_body(
      carrier, structure, header, file.data() + sealed::kSaltBytes, threads(file.size()), progress);
  if (!read.ok()) return Naming(read, "unseal", "image file", image);
  return true;
}

// The sealed file that an image holds, salt and body, into file, as the layout of either
// version finds it for the key: version 2 first, as grey and then in colour where the image
// could be either, then version 1. False when the key opens none.
StatusOr<bool> FindSealed(const std::string& name, Image& image, const std::string& key,
                          sealed::Keys& keys, std::vector<unsigned char>& file,
                          const Progress& progress) {
  struct Way {
    int channels, alpha;
  };
  std::vector<Way> ways;
  const int planes = image.spectrum();
  const bool grey = planes < 3 || AllGrey(image);
  if (grey) ways.push_back({1, planes == 2 ? 1 : planes == 4 ? 3 : -1});
  if (planes >= 3) ways.push_back({3, planes == 4 ? 3 : -1});
  sealed::StructureKeys structure;
  Status derived = sealed::derive_structure(key, structure);
  if (!derived.ok()) return derived;
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height());
  for (const Way& way : ways) {
    sealed::ImageCarrier carrier(image, way.channels, way.alpha);
    StatusOr<bool> found = FindInCarrier(
        name, carrier, key, structure, keys, file,
        [&](std::uint64_t bytes) {
          return SegmentThreads(pixels, SealedHeld(pixels, planes, false, bytes), carrier.size(),
                                false);
        },
        progress);
    if (!found.ok() || *found) return found;
  }
  // Version 1, which only colour images with room for it held.
  const std::int64_t width = image.width(), height = image.height();
  if (planes < 3 || sealed::sealed_capacity(width, height) < 0) return false;
  const sealed::Salt salt = sealed::read_salt(image);
  Status opened = sealed::derive_keys(key, salt, keys);
  if (!opened.ok()) return opened;
  sealed::SealedHeader header;
  if (!sealed::read_header(image, keys, header)) return false;
  file.assign(sealed::kSaltBytes + header.body_bytes, 0);
  std::copy(salt.begin(), salt.end(), file.begin());
  StatusOr<bool> read =
      sealed::read_body(image, keys, header, file.data() + sealed::kSaltBytes, progress);
  if (!read.ok()) return Naming(read.status(), "unseal", "image file", name);
  return *read;
}

// A sealed JPEG may carry 0.2 bits per non-zero AC coefficient, and 0.05 are recommended.
std::uint64_t JpegBodyLimit(std::uint64_t elements, std::uint64_t nonzero_ac) {
  return std::min(nonzero_ac / 40, sealed::adaptive_body_room(elements));
}

// The fewest non-zero AC coefficients that let a JPEG of these elements carry plain_bytes.
std::uint64_t NonzeroFor(std::uint64_t plain_bytes) {
  return 40 * (sealed::sealed_size(plain_bytes) - sealed::kSaltBytes);
}

Status JpegTooSmall(const std::string& cover) {
  // TRANSLATORS: the cover's path, then the fewest coefficients that a sealed JPEG needs, and
  // how many of them must be non-zero AC ones.
  return Status::Error(fill_in(tr(N_("cover \"%s\" is too small: a sealed JPEG needs at least %s "
                                     "coefficients, %s of them non-zero AC ones")),
                               {cover, thousands(sealed::adaptive_minimum_elements()),
                                thousands(NonzeroFor(0))}))
      .about(Status::Kind::kCoverTooSmall)
      .naming("cover", cover);
}

// Sealing a JPEG keeps within 8 bytes a coefficient and 128 MiB: the file, its coefficients,
// the sealed file and, when sealing, the changes made (a byte a coefficient) and the body's
// bits (a byte each) are held, and the segments take what is left.
unsigned JpegThreads(std::uint64_t file_bytes, std::uint64_t elements, bool embedding) {
  return ThreadsWithin(8 * elements + kSealedFixedBytes,
                       2 * elements + 2 * file_bytes + (std::uint64_t{8} << 20) +
                           (embedding ? elements + 8 * file_bytes : 0),
                       sealed::plan_adaptive(elements), embedding);
}

// Refuses a JPEG cover, its coefficients held, whose sealing or unsealing needs more memory
// than is left: the sealed file twice, the costs' energies, one segment on one thread or the
// key derivation, and libjpeg's arrays and the JPEG to write it again in memory.
std::uint64_t JpegMemoryNeed(std::uint64_t elements, std::uint64_t jpeg_bytes,
                             std::uint64_t file_bytes, bool embedding) {
  return 2 * file_bytes +
         (embedding ? 2 * elements + elements / 16 + elements + 8 * file_bytes + jpeg_bytes +
                          (std::uint64_t{16} << 20)
                    : 0) +
         std::max(kKdfBytes,
                  sealed::adaptive_segment_bytes(sealed::plan_adaptive(elements), embedding) +
                      thread_address_space());
}

Status CheckJpegMemory(const std::string& path, std::uint64_t elements, std::uint64_t jpeg_bytes,
                       std::uint64_t file_bytes, bool embedding) {
  return check_memory(path, JpegMemoryNeed(elements, jpeg_bytes, file_bytes, embedding),
                      embedding ? "to seal into" : "to unseal");
}

// Seals into a JPEG cover's coefficients and saves a JPEG: in opened, outputs not yet checked.
StatusOr<Outcome> SealJpeg(const StegoEncryptRequest& request, InputFile& in, std::ostream& console,
                           const Progress& progress) {
  Status writable = CheckJpegOutputs(
      request, N_("a JPEG cover is sealed in its coefficients and saved as a JPEG, since a "
                  "decoded JPEG shows every change; name the image .jpg"));
  if (!writable.ok()) return writable;
  StatusOr<InputFile> cover_file = InputFile::Open(request.cover, "cover");
  if (!cover_file.ok()) return cover_file.status();
  Status apart =
      check_not_read(request.output, "output file", {{cover_file->id(), request.cover, "cover"}});
  if (apart.ok() && in.is_regular()) {
    apart = check_not_read(request.image_out, "image file", {{in.id(), in.name(), "input file"}});
  }
  if (!apart.ok()) return apart;

  enter_step(CommandStep::kReadingCover);
  // For an input of known size, the memory that sealing needs is checked once the header says
  // what the coefficients take, before they are read; then both keys are derived while they
  // are read, where they fit beside the coefficients, the file, libjpeg's arrays and the sealed
  // file. Otherwise the check waits for the capacity, and the keys for the payload.
  std::optional<SealingKeys> sealing_keys;
  Status memory = Status::Ok();
  StatusOr<JpegCover> cover = read_jpeg_cover(*cover_file, [&](std::uint64_t arrays) {
    if (in.size() < 0) return;
    const std::uint64_t coefficients = arrays / 2;
    const std::uint64_t file_bytes = sealed::sealed_size(static_cast<std::uint64_t>(in.size()));
    memory = CheckJpegMemory(request.cover, coefficients,
                             static_cast<std::uint64_t>(cover_file->size()), file_bytes, true);
    if (!memory.ok()) return;
    sealing_keys.emplace(request.key, sealed::kStructureSalt,
                         DeriveAhead(8 * coefficients + kSealedFixedBytes,
                                     2 * arrays + static_cast<std::uint64_t>(cover_file->size()) +
                                         2 * file_bytes + (std::uint64_t{16} << 20)));
  });
  if (!cover.ok()) return cover.status();
  sealed::JpegCarrier carrier(*cover);
  const std::uint64_t elements = carrier.size();
  const std::uint64_t limit = JpegBodyLimit(elements, cover->nonzero_ac());
  if (!sealed::plan_adaptive(elements).fits || limit < sealed::kTagBytes) {
    return JpegTooSmall(request.cover);
  }
  const std::int64_t capacity = sealed::plain_capacity(limit);
  if (in.size() > capacity) {
    return cover_too_small(
        request.cover, capacity, in.name(),
        // TRANSLATORS: what a file needs of a cover: its bytes, then the coefficients they take.
        fill_in(tr(N_("%s, which takes at least %s non-zero AC coefficients")),
                {thousands(static_cast<std::uint64_t>(in.size())),
                 thousands(NonzeroFor(static_cast<std::uint64_t>(in.size())))}));
  }
  if (in.size() < 0) {
    memory =
        CheckJpegMemory(request.cover, elements, static_cast<std::uint64_t>(cover_file->size()),
                        sealed::sealed_size(static_cast<std::uint64_t>(capacity)), true);
  }
  if (!memory.ok()) return memory;
  if (!sealing_keys) sealing_keys.emplace(request.key, sealed::kStructureSalt, false);
  StatusOr<char_array> payload = file_to_string(
      in, capacity, cover_too_small(request.cover, capacity, in.name(), tr(N_("more than that"))));
  if (!payload.ok()) return payload.status();
  WipeOnExit wipe_payload(*payload);  // it held plain text
  const auto size = static_cast<std::size_t>(payload->size);

  const std::uint64_t total = 2 * sealed::kKdfUnits + elements;
  const Progress stepped =
      named_steps(progress, {{CommandStep::kDerivingKey, 0, 2 * sealed::kKdfUnits},
                             {CommandStep::kHiding, 2 * sealed::kKdfUnits, elements}});
  StatusOr<SecretBytes> file = SealPayload(*payload, *sealing_keys, stepped, 0, total);
  if (!file.ok()) return file.status();
  const sealed::StructureKeys& structure = sealing_keys->structure();
  const sealed::Keys& keys = sealing_keys->data();
  Outcome outcome;
  StatusOr<OutputFile> output =
      write_stego_output(request.output, in.permissions(), file->data(), file->size(), outcome);
  if (!output.ok()) return output.status();
  print_count(console, size);

  console << kEncryptStart << std::flush;
  enter_step(CommandStep::kHiding);
  carrier.ComputeCosts();
  const sealed::Salt& salt = sealing_keys->salt();
  Status embedded = sealed::embed_adaptive(
      carrier, structure, salt, keys, file->data() + sealed::kSaltBytes,
      file->size() - sealed::kSaltBytes, {JpegThreads(file->size(), elements, true)},
      part_of(stepped, 2 * sealed::kKdfUnits, elements, total));
  if (!embedded.ok()) return Naming(embedded, "seal into", "cover", request.cover);
  StatusOr<std::vector<unsigned char>> jpeg = encode_jpeg_cover(*cover);
  if (!jpeg.ok())
    return PathError("write", "image file", request.image_out, jpeg.status().message());
  if (request.preview) {
    Status memory =
        check_memory(request.image_out,
                     3 * static_cast<std::uint64_t>(cover->width() * cover->height()), "to show");
    if (!memory.ok()) return memory;
    StatusOr<Image> shown = decode_jpeg(*jpeg, request.image_out);
    if (!shown.ok()) return shown.status();
    enter_step(CommandStep::kPreview, request.image_out);
    Status seen = preview(*shown, preview_title(request.image_out));
    if (!seen.ok()) return seen;
  }
  enter_step(CommandStep::kWriting);
  StatusOr<OutputFile> saved = OutputFile::Create(
      request.image_out, "image file", {both(cover_file->permissions(), in.permissions())});
  if (!saved.ok()) return saved.status();
  Status written = saved->Write(jpeg->data(), jpeg->size());
  if (!written.ok()) return written;
  return finish_stego_encrypt(*output, *saved, request.image_out, size, console,
                              std::move(outcome));
}

// Takes the sealed file out of a JPEG's coefficients and unseals it.
StatusOr<Outcome> UnsealJpeg(const StegoDecryptRequest& request, std::ostream& console,
                             const Progress& progress) {
  Status usable = check_key(request.key);
  if (!usable.ok()) return usable;
  Status writable = OutputFile::CheckWritable(request.extracted, kExtractedRole);
  if (writable.ok()) writable = OutputFile::CheckWritable(request.output, "output file");
  if (!writable.ok()) return writable;
  console << kDecryptStart << std::flush;
  StatusOr<InputFile> file = InputFile::Open(request.image, "image file");
  if (!file.ok()) return file.status();
  const ReadFrom image = {file->id(), request.image, "image file"};
  Status apart = check_not_read(request.extracted, kExtractedRole, {image});
  if (apart.ok()) apart = check_not_read(request.output, "output file", {image});
  if (!apart.ok()) return apart;
  enter_step(CommandStep::kReadingImage);
  StatusOr<JpegCover> cover = read_jpeg_cover(*file);
  if (!cover.ok()) return cover.status();
  console << cover->width() << 'x' << cover->height() << std::flush;
  sealed::JpegCarrier carrier(*cover);
  const std::uint64_t need = JpegMemoryNeed(
      carrier.size(), 0, sealed::kSaltBytes + sealed::adaptive_body_room(carrier.size()), false);
  Status memory = check_memory(request.image, need, "to unseal");
  if (!memory.ok()) return memory;
  // The robust layout's structure is derived beside the sealed layout's keys where both
  // derivations fit within what reading a JPEG may hold, 8 bytes a coefficient and 128 MiB,
  // and within the memory available, beside what unsealing needs: a second Argon2id and its
  // thread.
  const std::uint64_t coefficients = cover->coefficients();
  const std::uint64_t both_derivations = 2 * coefficients +
                                         static_cast<std::uint64_t>(file->size()) +
                                         2 * sealed::kKdfCost.memory + (std::uint64_t{16} << 20);
  StructureAhead robust(
      request.key, sealed::kRobustStructureSalt,
      both_derivations <= 8 * coefficients + kSealedFixedBytes &&
          check_memory(request.image, need + kKdfBytes + thread_address_space(), "to unseal").ok());
  enter_step(CommandStep::kDerivingKey);
  sealed::StructureKeys structure;
  Status derived = sealed::derive_structure(request.key, structure);
  if (!derived.ok()) return derived;
  sealed::Keys keys;
  std::vector<unsigned char> found;
  WipeOnExit wipe_found(found);
  StatusOr<bool> held = FindInCarrier(
      request.image, carrier, request.key, structure, keys, found,
      [&](std::uint64_t bytes) { return JpegThreads(bytes, carrier.size(), false); },
      named_step(progress, CommandStep::kExtracting));
  if (!held.ok()) return held.status();
  if (!*held)
    held = FindRobustInJpeg(request.image, cover->component(0), request.key, robust, keys, found);
  if (!held.ok()) return held.status();
  if (!*held) return CannotUnsealImage(request.image);
  enter_step(CommandStep::kWriting);
  return FinishUnseal(request, file->permissions(), keys, found, console);
}

}  // namespace

StatusOr<Outcome> sealed_encrypt(const Endpoint& input, const Endpoint& output, std::string key,
                                 std::ostream& console, const Progress& progress) {
  WipeOnExit wipe_key(key);
  return file_to_file(output, console, [&] {
    return sealed::seal_file(
        input, output, key,
        named_steps(progress, {{CommandStep::kDerivingKey, 0, sealed::kKdfUnits},
                               {CommandStep::kEncrypting, sealed::kKdfUnits, 0}}));
  });
}

StatusOr<Outcome> sealed_decrypt(const Endpoint& input, const Endpoint& output, std::string key,
                                 std::ostream& console, const Progress& progress) {
  WipeOnExit wipe_key(key);
  return file_to_file(output, console, [&] {
    return sealed::open_file(
        input, output, key,
        named_steps(progress, {{CommandStep::kDerivingKey, 0, sealed::kKdfUnits},
                               {CommandStep::kDecrypting, sealed::kKdfUnits, 0}}));
  });
}

StatusOr<Outcome> sealed_stego_encrypt(StegoEncryptRequest request, std::ostream& console,
                                       const Progress& progress) {
  WipeOnExit wipe_key(request.key);
  return guarded([&]() -> StatusOr<Outcome> {
    Status usable = check_key(request.key);
    if (!usable.ok()) return usable;
    StatusOr<InputFile> in = InputFile::Open(request.input, "input file");
    if (!in.ok()) return in.status();
    if (request.robust != Robust::kNone) return SealRobust(request, *in, console, progress);
    if (is_jpeg_file(request.cover)) return SealJpeg(request, *in, console, progress);
    if (IsJpegName(request.image_out)) {
      return PathError("write", "image file", request.image_out,
                       tr(N_("only a JPEG cover is sealed into a JPEG, since compressing another "
                             "picture would destroy the hidden bytes; name the image .bmp or "
                             ".png")));
    }
    Status writable = check_stego_outputs(request.output, request.image_out);
    if (!writable.ok()) return writable;
    StatusOr<ImageRows> rows = ImageRows::Open(request.cover, ImageUse::kCover);
    if (!rows.ok()) return rows.status();
    Status sealable = CheckSealableHeader(rows->info(), request.cover);
    if (!sealable.ok()) return sealable;
    Status apart = check_stego_inputs(request, *in, *rows);
    if (!apart.ok()) return apart;
    const std::int64_t width = rows->info().width, height = rows->info().height;
    const OutputFormat format = *output_format(request.image_out);
    Status fits = check_output_size(request.image_out, format, width, height);
    if (!fits.ok()) return fits;

    // The cover, whole: whether it is grey and where it is transparent decide what it holds.
    const std::uint64_t pixels = static_cast<std::uint64_t>(width * height);
    const std::uint64_t total = 2 * sealed::kKdfUnits + 2 * 3 * pixels;
    const Progress stepped = named_steps(
        progress, {{CommandStep::kReadingCover, 0, 3 * pixels},
                   {CommandStep::kDerivingKey, 3 * pixels, 2 * sealed::kKdfUnits},
                   {CommandStep::kHiding, 3 * pixels + 2 * sealed::kKdfUnits, 3 * pixels}});
    Status memory = CheckSealedMemory(request.cover, pixels, rows->channels(), true,
                                      static_cast<std::uint64_t>(in->size()), "to seal into");
    if (!memory.ok()) return memory;
    // Both keys are derived while the cover is read, where they fit beside it.
    SealingKeys sealing_keys(request.key, sealed::kStructureSalt,
                             DeriveAhead(kSealedBytesPerPixel * pixels + kSealedFixedBytes,
                                         SealedHeld(pixels, rows->channels(), true,
                                                    sealed::sealed_size(static_cast<std::uint64_t>(
                                                        std::max<std::int64_t>(in->size(), 0))))));
    StatusOr<Image> cover = load_image(*rows, part_of(stepped, 0, 3 * pixels, total));
    if (!cover.ok()) return cover.status();
    StatusOr<SealedPicture> picture =
        PictureOf(std::move(*cover), rows->info(), request.cover, format == OutputFormat::kPng);
    if (!picture.ok()) return picture.status();
    if (!sealed::plan_adaptive(picture->usable).fits ||
        sealed::adaptive_body_limit(picture->usable) < sealed::kTagBytes) {
      return SealedTooSmall(request.cover, picture->channels);
    }
    const std::int64_t capacity = PlainLimit(picture->usable);
    if (in->size() > capacity) {
      return cover_too_small(
          request.cover, capacity, in->name(),
          fill_in(
              // TRANSLATORS: what a file needs of a cover: its bytes, then the pixels they take.
              tr(N_("%s, which takes at least %s pixels")),
              {thousands(static_cast<std::uint64_t>(in->size())),
               thousands(PixelsFor(static_cast<std::uint64_t>(in->size()), picture->channels))}));
    }
    StatusOr<char_array> payload = file_to_string(
        *in, capacity,
        cover_too_small(request.cover, capacity, in->name(), tr(N_("more than that"))));
    if (!payload.ok()) return payload.status();
    WipeOnExit wipe_payload(*payload);  // it held plain text
    const auto size = static_cast<std::size_t>(payload->size);

    // The keys: the structure's from the key alone, the data's from the key and a new salt;
    // the sealed file: the salt, then the body, which the image holds after the salt.
    StatusOr<SecretBytes> file = SealPayload(*payload, sealing_keys, stepped, 3 * pixels, total);
    if (!file.ok()) return file.status();
    const sealed::StructureKeys& structure = sealing_keys.structure();
    const sealed::Keys& keys = sealing_keys.data();
    const sealed::Salt& salt = sealing_keys.salt();
    unsigned char* body = file->data() + sealed::kSaltBytes;
    const std::size_t body_bytes = file->size() - sealed::kSaltBytes;

    Outcome outcome;
    StatusOr<OutputFile> output =
        write_stego_output(request.output, in->permissions(), file->data(), file->size(), outcome);
    if (!output.ok()) return output.status();
    print_count(console, size);

    console << kEncryptStart << std::flush;
    enter_step(CommandStep::kHiding);
    sealed::ImageCarrier carrier(picture->image, picture->channels, picture->alpha);
    Status costs = carrier.ComputeCosts();
    if (!costs.ok()) return Naming(costs, "seal into", "cover", request.cover);
    const unsigned threads =
        SegmentThreads(pixels, SealedHeld(pixels, picture->image.spectrum(), true, file->size()),
                       carrier.size(), true);
    Status embedded = sealed::embed_adaptive(
        carrier, structure, salt, keys, body, body_bytes, {threads},
        part_of(stepped, 2 * sealed::kKdfUnits + 3 * pixels, 3 * pixels, total));
    if (!embedded.ok()) return Naming(embedded, "seal into", "cover", request.cover);
    if (request.preview) {
      enter_step(CommandStep::kPreview, request.image_out);
      Status shown = preview(picture->image, preview_title(request.image_out));
      if (!shown.ok()) return shown;
    }
    enter_step(CommandStep::kWriting);
    StatusOr<OutputFile> saved = OutputFile::Create(request.image_out, "image file",
                                                    {both(rows->permissions(), in->permissions())});
    if (!saved.ok()) return saved.status();
    Status written = write_image(picture->image, format, *saved);
    if (!written.ok()) return written;
    return finish_stego_encrypt(*output, *saved, request.image_out, size, console,
                                std::move(outcome));
  });
}

StatusOr<Outcome> sealed_stego_decrypt(StegoDecryptRequest request, std::ostream& console,
                                       const Progress& progress) {
  WipeOnExit wipe_key(request.key);
  return guarded([&]() -> StatusOr<Outcome> {
    if (is_jpeg_file(request.image)) return UnsealJpeg(request, console, progress);
    StatusOr<ImageRows> rows = start_stego_decrypt(request, console);
    if (!rows.ok()) return rows.status();
    const std::uint64_t pixels = static_cast<std::uint64_t>(rows->info().width) *
                                 static_cast<std::uint64_t>(rows->info().height);
    const std::uint64_t samples = 3 * pixels;
    const std::uint64_t total = sealed::kKdfUnits + 2 * samples;
    const Progress stepped =
        named_steps(progress, {{CommandStep::kReadingImage, 0, samples},
                               {CommandStep::kDerivingKey, samples, sealed::kKdfUnits},
                               {CommandStep::kExtracting, samples + sealed::kKdfUnits, samples}});
    Status memory =
        CheckSealedMemory(request.image, pixels, rows->channels(), false,
                          sealed::sealed_size(sealed::adaptive_body_limit(samples)), "to unseal");
    if (!memory.ok()) return memory;
    StatusOr<Image> image = load_image(*rows, part_of(stepped, 0, samples, total));
    if (!image.ok()) return image.status();
    if (stepped && !stepped(samples, total)) return Status::Cancelled();
    StructureAhead robust(request.key, sealed::kRobustStructureSalt, /*ahead=*/false);
    sealed::Keys keys;
    std::vector<unsigned char> found;
    WipeOnExit wipe_found(found);
    StatusOr<bool> held = FindSealed(request.image, *image, request.key, keys, found,
                                     part_of(stepped, samples + sealed::kKdfUnits, samples, total));
    if (!held.ok()) return held.status();
    if (!*held) held = FindRobustInPicture(request.image, *image, request.key, robust, keys, found);
    if (!held.ok()) return held.status();
    if (!*held) return CannotUnsealImage(request.image);
    enter_step(CommandStep::kWriting);
    return FinishUnseal(request, rows->permissions(), keys, found, console);
  });
}

StatusOr<Outcome> sealed_encrypt_command(file f, std::ostream& console, const Progress& progress) {
  WipeOnExit wipe_key(f.key);  // a short key stays in its buffer when moved
  StatusOr<Outcome> done = sealed_encrypt(f.input, f.output, std::move(f.key), console, progress);
  if (done.ok()) console << root_value(done->bytes) << std::endl;
  return done;
}

StatusOr<Outcome> sealed_decrypt_command(file f, std::ostream& console, const Progress& progress) {
  WipeOnExit wipe_key(f.key);  // a short key stays in its buffer when moved
  return sealed_decrypt(f.input, f.output, std::move(f.key), console, progress);
}

bool is_jpeg_file(const std::string& path) {
  StatusOr<InputFile> file = InputFile::Open(path, "image file");
  unsigned char head[3];
  if (!file.ok() || file->size() < 3 || !file->ReadExactlyAt(head, 3, 0).ok()) return false;
  return head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

std::string sealed_image_name(const std::string& cover) {
  return is_jpeg_file(cover) ? kSealedJpegImageName : kStegoImageName;
}

StatusOr<Outcome> sealed_stego_encrypt_command(file f, std::ostream& console,
                                               const Progress& progress) {
  WipeOnExit wipe_key(f.key);  // a short key stays in its buffer when moved
  StegoEncryptRequest request{f.input, f.output, f.image, sealed_image_name(f.image),
                              std::move(f.key)};
  WipeOnExit wipe_request(request.key);
  return sealed_stego_encrypt(std::move(request), console, progress);
}

StatusOr<Outcome> sealed_stego_decrypt_command(file f, std::ostream& console,
                                               const Progress& progress) {
  WipeOnExit wipe_key(f.key);  // a short key stays in its buffer when moved
  StegoDecryptRequest request{f.image, f.input, f.output, std::move(f.key)};
  WipeOnExit wipe_request(request.key);
  return sealed_stego_decrypt(std::move(request), console, progress);
}

StatusOr<SealedCapacity> sealed_image_capacity(const std::string& image, const Progress& progress) {
  return guarded([&]() -> StatusOr<SealedCapacity> {
    if (is_jpeg_file(image)) {
      StatusOr<InputFile> file = InputFile::Open(image, "image file");
      if (!file.ok()) return file.status();
      if (progress && !progress(0, 1)) return Status::Cancelled();
      StatusOr<JpegCover> cover = read_jpeg_cover(*file);
      if (!cover.ok()) return cover.status();
      if (progress && !progress(1, 1)) return Status::Cancelled();
      const std::uint64_t elements = sealed::JpegCarrier(*cover).size();
      const std::uint64_t nonzero = cover->nonzero_ac();
      const std::uint64_t limit = JpegBodyLimit(elements, nonzero);
      if (!sealed::plan_adaptive(elements).fits || limit < sealed::kTagBytes) {
        return JpegTooSmall(image);
      }
      return SealedCapacity{
          sealed::plain_capacity(limit),
          std::max<std::int64_t>(0, sealed::plain_capacity(std::min(limit, nonzero / 160)))};
    }
    StatusOr<ImageRows> rows = ImageRows::Open(image, ImageUse::kCover);
    if (!rows.ok()) return rows.status();
    Status sealable = CheckSealableHeader(rows->info(), image);
    if (!sealable.ok()) return sealable;
    // Grey and colour, and transparent pixels, decide what it holds: it is decoded, whole.
    StatusOr<Image> cover = load_image(*rows, progress);
    if (!cover.ok()) return cover.status();
    StatusOr<SealedPicture> picture =
        PictureOf(std::move(*cover), rows->info(), image, /*keep_alpha=*/true);
    if (!picture.ok()) return picture.status();
    if (!sealed::plan_adaptive(picture->usable).fits ||
        sealed::adaptive_body_limit(picture->usable) < sealed::kTagBytes) {
      return SealedTooSmall(image, picture->channels);
    }
    return SealedCapacity{PlainLimit(picture->usable), PlainRecommended(picture->usable)};
  });
}

StatusOr<LsbReport> analyze_image(const std::string& image, const Progress& progress) {
  return guarded([&]() -> StatusOr<LsbReport> {
    StatusOr<ImageRows> rows = ImageRows::Open(image, ImageUse::kHiddenData);
    if (!rows.ok()) return rows.status();
    const std::int64_t width = rows->info().width, height = rows->info().height;
    const int channels = rows->channels();
    const std::int64_t pixels = width * height;
    const std::int64_t strip_pixels = rows->StripPixels();
    Image strip(static_cast<unsigned>(strip_pixels), 1, 1, static_cast<unsigned>(channels), 0);
    LsbAnalysis analysis(width, height, channels);
    ProgressMeter meter(progress, static_cast<std::uint64_t>(pixels),
                        static_cast<std::uint64_t>(strip_pixels));
    for (std::int64_t p = 0; p < pixels;) {
      const std::int64_t n = rows->NextStrip(p, pixels);
      Status read = rows->ReadPixels(strip, 0, n);
      if (!read.ok()) return read;
      analysis.AddPixels(strip, n);
      p += n;
      if (!meter.Add(static_cast<std::uint64_t>(n))) return Status::Cancelled();
    }
    return analysis.Finish();
  });
}

Status save_report_plot(const LsbReport& report, const std::string& plot,
                        const std::string& image) {
  StatusOr<InputFile> analysed = InputFile::Open(image, "image file");
  if (analysed.ok()) {
    Status apart = check_not_read(plot, "plot file", {{analysed->id(), image, "image file"}});
    if (!apart.ok()) return apart;
  }
  return save_image(plot_report(report), plot);
}

}  // namespace quorlix
