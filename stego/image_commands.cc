/*
 * Hides a payload's bytes in a cover image and takes them out again, reporting failures as Status
 * values. Hiding runs in two stages: a preparation that checks everything it can and keeps the
 * opened or decoded cover in a PreparedCover, then a step that consumes it, reads the payload,
 * embeds and saves. Extraction opens the image, reads the length from its first pixels, checks it
 * against the capacity, and only then allocates and gathers the payload. Both directions have a
 * streaming route for the tool's own BMP layout and a general one through decoded pixels. The
 * functions that print start and end marks are thin wrappers over these.
 */
#include "stego/image_commands.h"

#include <algorithm>
#include <iostream>
#include <optional>

#include "cipher/key_cipher.h"
#include "image/image_file.h"
#include "io/format.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "stego/bit_codec.h"
#include "stego/bmp_stream.h"
#include "stego/payload.h"

namespace quorlix {

// Exactly one of carrier and bmp is set once prepare_cover succeeds. hide_in_cover tests bmp and
// otherwise dereferences carrier unchecked, so a new way of filling this must keep that rule.
struct PreparedCover::Loaded {
  std::string image_out;
  bool preview = false;
  std::optional<Image> carrier;  // the whole cover, or
  std::optional<ImageRows> bmp;  // a plain BMP cover whose rows are streamed
  // Kept from the check so that hide_in_cover can bound its read of the payload, whose size may
  // not have been known earlier.
  std::int64_t capacity = 0;
};

// The special members are defined here, after Loaded is complete, because the header only declares
// it and unique_ptr needs the full type to destroy it.
PreparedCover::PreparedCover(std::unique_ptr<Loaded> loaded) : loaded_(std::move(loaded)) {}
PreparedCover::PreparedCover(PreparedCover&&) noexcept = default;
PreparedCover& PreparedCover::operator=(PreparedCover&&) noexcept = default;
PreparedCover::~PreparedCover() = default;

namespace {

// Extraction reads rows about this many bytes at a time.
constexpr std::int64_t kExtractChunkBytes = 1 << 20;

Status NoHiddenData(const std::string& image, const std::string& why) {
  return Status::Error("image file \"" + image + "\" holds no hidden data that this tool wrote (" +
                       why + ")");
}

Status TooLong(const std::string& image, long length, std::int64_t capacity) {
  return NoHiddenData(image, "its header promises " + std::to_string(length) +
                                 " bytes, but it can hold at most " + std::to_string(capacity));
}

}  // namespace

// The checks run from cheap to costly: output format, cover header, capacity, output folder, and
// last the decoding of the pixels. A refusal therefore comes before the large allocation.
StatusOr<PreparedCover> prepare_cover(const std::string& cover, const std::string& payload_name,
                                      std::int64_t payload_bytes, const std::string& image_out,
                                      bool preview) {
  StatusOr<OutputFormat> format = output_format(image_out);
  if (!format.ok()) return format.status();
  StatusOr<ImageRows> rows = ImageRows::Open(cover, ImageUse::kCover);
  if (!rows.ok()) return rows.status();
  // The header's size settles the capacity: a cover too small is refused before decoding.
  const std::int64_t capacity = payload_capacity(rows->info().width, rows->info().height);
  // The comparison is signed, so a size of -1 for a stream passes here and is left to the limit in
  // hide_in_cover.
  if (payload_bytes > capacity) {
    return Status::Error("cover \"" + cover + "\" holds " +
                         thousands(static_cast<std::uint64_t>(capacity)) + " bytes; \"" +
                         payload_name + "\" needs " +
                         thousands(static_cast<std::uint64_t>(payload_bytes)));
  }
  Status writable = OutputFile::CheckWritable(image_out, "image file");
  if (!writable.ok()) return writable;
  try {
    auto prepared = std::make_unique<PreparedCover::Loaded>();
    prepared->image_out = image_out;
    prepared->preview = preview;
    prepared->capacity = capacity;
    // Streaming needs all three conditions: rows that can be read where they lie, BMP output, and
    // no preview, since the viewer is given a whole Image.
    if (rows->info().own_bmp && !preview && *format == OutputFormat::kBmp) {
      // Moving the reader in keeps the file opened for the checks as the one that hiding later
      // reads from.
      prepared->bmp.emplace(std::move(*rows));
    } else {
      StatusOr<Image> loaded = load_image(*rows);
      if (!loaded.ok()) return loaded.status();
      prepared->carrier.emplace(std::move(*loaded));
    }
    return PreparedCover(std::move(prepared));
  } catch (const std::bad_alloc&) {
    return Status::Error(kMemoryUnavailable);
  }
}

// Takes the cover by value, so a prepared cover serves one hiding and its pixels or open file are
// released on return.
Status hide_in_cover(PreparedCover cover, const Endpoint& payload) {
  PreparedCover::Loaded& loaded = cover.loaded();
  // The capacity goes along as a limit because the size checked earlier may be unknown, or out of
  // date if the payload has changed since.
  StatusOr<char_array> bytes = file_to_string(payload, loaded.capacity);
  if (!bytes.ok()) return bytes.status();
  const auto* data = reinterpret_cast<const unsigned char*>(bytes->data.get());
  const auto size = static_cast<std::size_t>(bytes->size);
  if (loaded.bmp) {
    return stream_hide_bmp(loaded.bmp->file(), *loaded.bmp->info().own_bmp, data, size,
                           loaded.image_out);
  }
  Image& carrier = *loaded.carrier;
  // Embedding alters the carrier in place, so the preview shows the very pixels that are saved. If
  // the preview fails, nothing is saved.
  embed_payload(carrier, data, size);
  if (loaded.preview) {
    Status shown =
        preview(carrier, "QUORLIX preview: close it or press a key to save " + loaded.image_out);
    if (!shown.ok()) return shown;
  }
  return save_image(carrier, loaded.image_out);
}

Status hide_file(const std::string& cover, const Endpoint& payload, const std::string& image_out,
                 bool show_preview) {
  StatusOr<std::int64_t> size = InputFile::SizeOf(payload, "payload file");
  if (!size.ok()) return size.status();
  StatusOr<PreparedCover> prepared =
      prepare_cover(cover, payload.path, *size, image_out, show_preview);
  if (!prepared.ok()) return prepared.status();
  return hide_in_cover(std::move(*prepared), payload);
}

// prepare_cover comes last because it is the only step here that may decode an image; a bad key or
// missing input is refused without that work.
StatusOr<PreparedCover> prepare_stego_encrypt(const Endpoint& input, const Endpoint& output,
                                              const std::string& cover,
                                              const std::string& image_out, std::string_view key,
                                              bool preview) {
  Status usable = check_key(key);
  if (!usable.ok()) return usable;
  StatusOr<std::int64_t> size = InputFile::SizeOf(input, "input file");
  if (!size.ok()) return size.status();
  Status writable = OutputFile::CheckWritable(output, "output file");
  if (!writable.ok()) return writable;
  return prepare_cover(cover, input.path, *size, image_out, preview);
}

// The image itself is not opened here, so one without hidden data is refused only by extract_file.
Status check_stego_decrypt(const Endpoint& extracted, const Endpoint& output,
                           std::string_view key) {
  Status usable = check_key(key);
  if (!usable.ok()) return usable;
  Status writable = OutputFile::CheckWritable(extracted, kExtractedRole);
  if (!writable.ok()) return writable;
  return OutputFile::CheckWritable(output, "output file");
}

// Both routes collect the whole payload in memory and reach string_to_file only when every read
// has succeeded, which is why an earlier failure leaves the destination alone.
Status extract_file(const std::string& image, const Endpoint& destination, std::ostream* console,
                    const char* destination_role) {
  StatusOr<ImageRows> rows = ImageRows::Open(image, ImageUse::kHiddenData);
  if (!rows.ok()) return rows.status();
  const std::int64_t width = rows->info().width, height = rows->info().height;
  const int channels = rows->channels();
  if (console) *console << width << 'x' << height << std::flush;
  if (channels < 3) {
    return NoHiddenData(image, "it has " + std::to_string(channels) +
                                   " channel(s), hidden data needs red, green and blue");
  }
  try {
    if (const std::optional<BmpHeader>& bmp = rows->info().own_bmp) {
      StatusOr<long> length = read_bmp_payload_length(rows->file(), *bmp);
      if (!length.ok()) return length.status();
      const std::int64_t capacity = payload_capacity(width, height);
      // The length comes from the image and may be nonsense, so it is checked before it sizes an
      // allocation: a 10 x 10 image holds (100 - 8) / 3 = 30 bytes, and a promise of 524 stops
      // here.
      if (*length > capacity) return TooLong(image, *length, capacity);
      StatusOr<char_array> bytes = make_char_array(*length);
      if (!bytes.ok()) return bytes.status();
      Status read = stream_extract_bmp(rows->file(), *bmp,
                                       reinterpret_cast<unsigned char*>(bytes->data.get()),
                                       static_cast<std::size_t>(*length));
      if (!read.ok()) return read;
      if (console) console->write(bytes->data.get(), *length).flush();
      return string_to_file(*bytes, destination, destination_role);
    }
    // Any other image is decoded a chunk of rows at a time: the first holds the length, and
    // decoding stops at the last row that the payload reaches.
    const std::int64_t header_rows = (8 + width - 1) / width;
    // Taking at least header_rows puts the whole length in the first chunk and keeps the count
    // above zero for very wide rows. With 1000 pixels of 3 channels, 1048576 / 3000 gives 349
    // rows; with a width of 5, the length alone needs 2.
    const std::int64_t chunk_rows =
        std::min(height, std::max(header_rows, kExtractChunkBytes / (width * channels)));
    Image chunk(static_cast<unsigned>(width), static_cast<unsigned>(chunk_rows), 1,
                static_cast<unsigned>(channels), 0);
    // These pointers are taken once and stay in use while the loop refills the same chunk, so
    // chunk must not be resized or reassigned. A fourth channel is decoded but not consulted.
    const unsigned char* const planes[3] = {chunk.data(0, 0, 0, 0), chunk.data(0, 0, 0, 1),
                                            chunk.data(0, 0, 0, 2)};
    Status read = rows->ReadInto(chunk, 0, chunk_rows);
    if (!read.ok()) return read;
    const long length = read_payload_length(chunk);
    const std::int64_t capacity = payload_capacity(width, height);
    if (length > capacity) return TooLong(image, length, capacity);
    StatusOr<char_array> bytes = make_char_array(length);
    if (!bytes.ok()) return bytes.status();
    auto* out = reinterpret_cast<unsigned char*>(bytes->data.get());
    // The length takes 8 pixels and each payload byte 3, rounded up to whole rows: 4 bytes at
    // width 10 need 20 pixels, so 2 rows. Widening to 64 bits first keeps the product from
    // overflowing where long has 32.
    const std::int64_t needed_rows = (8 + 3 * std::int64_t{length} + width - 1) / width;
    extract_payload_run(planes, 0, chunk_rows * width, out, static_cast<std::size_t>(length));
    // Positions are passed as pixels from the start of the image, as a byte's three pixels may
    // straddle two chunks. If 601 rows are needed and a chunk has 349, the first read covers 349
    // and one pass here takes the other 252.
    for (std::int64_t y = chunk_rows; y < needed_rows; y += chunk_rows) {
      const std::int64_t n = std::min(chunk_rows, needed_rows - y);
      read = rows->ReadInto(chunk, 0, n);
      if (!read.ok()) return read;
      extract_payload_run(planes, y * width, n * width, out, static_cast<std::size_t>(length));
    }
    if (console) console->write(bytes->data.get(), length).flush();
    return string_to_file(*bytes, destination, destination_role);
  } catch (const std::bad_alloc&) {
    return Status::Error(kMemoryUnavailable);
  }
}

// Uses the same payload_capacity as prepare_cover, so the number reported is the limit that hiding
// applies.
StatusOr<std::int64_t> image_capacity(const std::string& image) {
  StatusOr<ImageInfo> info = read_image_header(image, ImageUse::kCover);
  if (!info.ok()) return info.status();
  return payload_capacity(info->width, info->height);
}

Status stego_encrypt(PreparedCover cover, std::string payload) {
  std::cout << "\n\nstego encrypt start\n\n" << std::flush;
  Status hidden = hide_in_cover(std::move(cover), payload);
  if (!hidden.ok()) return hidden;
  std::cout << "\n\nstego encrypt end \n\n" << std::flush;
  return Status::Ok();
}

// The start mark is printed by the overload called at the end, so a cover or payload refused
// during preparation prints neither mark.
Status stego_encrypt(std::string image, std::string payload) {
  StatusOr<std::int64_t> size = InputFile::SizeOf(payload, "payload file");
  if (!size.ok()) return size.status();
  StatusOr<PreparedCover> prepared =
      prepare_cover(image, payload, *size, kStegoImageName, /*preview=*/true);
  if (!prepared.ok()) return prepared.status();
  return stego_encrypt(std::move(*prepared), std::move(payload));
}

// Here the start mark precedes all checks, so a refused image leaves it without an end mark. The
// image's size and the extracted bytes appear between the two.
Status stego_decrypt(std::string image, std::string destination) {
  std::cout << "\n\nstego  decrypt start\n\n" << std::flush;
  Status extracted = extract_file(image, destination, &std::cout, kExtractedRole);
  if (!extracted.ok()) return extracted;
  std::cout << "\n\nstego  decrypt end\n\n" << std::flush;
  return Status::Ok();
}

}  // namespace quorlix
