#include "stego/image_commands.h"

#include <algorithm>
#include <iostream>

#include "cipher/key_cipher.h"
#include "image/image_file.h"
#include "io/format.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "stego/bit_codec.h"
#include "stego/payload.h"

namespace quorlix {

struct PreparedCover::Loaded {
  std::string name;
  Image carrier;
  std::string image_out;
};

PreparedCover::PreparedCover(std::unique_ptr<Loaded> loaded) : loaded_(std::move(loaded)) {}
PreparedCover::PreparedCover(PreparedCover&&) noexcept = default;
PreparedCover& PreparedCover::operator=(PreparedCover&&) noexcept = default;
PreparedCover::~PreparedCover() = default;

namespace {

Status NoHiddenData(const std::string& image, const std::string& why) {
  return Status::Error("image file \"" + image + "\" holds no hidden data that this tool wrote (" +
                       why + ")");
}

}  // namespace

StatusOr<PreparedCover> prepare_cover(const std::string& cover, const std::string& payload_name,
                                      std::int64_t payload_bytes, const std::string& image_out) {
  StatusOr<OutputFormat> format = output_format(image_out);
  if (!format.ok()) return format.status();
  StatusOr<Image> loaded = load_image(cover, ImageUse::kCover);
  if (!loaded.ok()) return loaded.status();
  try {
    auto prepared = std::make_unique<PreparedCover::Loaded>();
    prepared->name = cover;
    prepared->carrier = std::move(*loaded);
    prepared->image_out = image_out;
    const std::int64_t capacity =
        payload_capacity(prepared->carrier.width(), prepared->carrier.height());
    if (payload_bytes > capacity) {
      return Status::Error("cover \"" + cover + "\" holds " +
                           thousands(static_cast<std::uint64_t>(capacity)) + " bytes; \"" +
                           payload_name + "\" needs " +
                           thousands(static_cast<std::uint64_t>(payload_bytes)));
    }
    Status writable = OutputFile::CheckWritable(image_out, "image file");
    if (!writable.ok()) return writable;
    return PreparedCover(std::move(prepared));
  } catch (const std::bad_alloc&) {
    return Status::Error(kMemoryUnavailable);
  }
}

Status hide_in_cover(PreparedCover cover, const Endpoint& payload, bool show_preview) {
  PreparedCover::Loaded& loaded = cover.loaded();
  Image& carrier = loaded.carrier;
  StatusOr<char_array> bytes =
      file_to_string(payload, payload_capacity(carrier.width(), carrier.height()));
  if (!bytes.ok()) return bytes.status();
  embed_payload(carrier, reinterpret_cast<const unsigned char*>(bytes->data.get()),
                static_cast<std::size_t>(bytes->size));
  if (show_preview) {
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
  StatusOr<PreparedCover> prepared = prepare_cover(cover, payload.path, *size, image_out);
  if (!prepared.ok()) return prepared.status();
  return hide_in_cover(std::move(*prepared), payload, show_preview);
}

StatusOr<PreparedCover> prepare_stego_encrypt(const Endpoint& input, const Endpoint& output,
                                              const std::string& cover,
                                              const std::string& image_out, std::string_view key) {
  Status usable = check_key(key);
  if (!usable.ok()) return usable;
  StatusOr<std::int64_t> size = InputFile::SizeOf(input, "input file");
  if (!size.ok()) return size.status();
  Status writable = OutputFile::CheckWritable(output, "output file");
  if (!writable.ok()) return writable;
  return prepare_cover(cover, input.path, *size, image_out);
}

Status check_stego_decrypt(const Endpoint& extracted, const Endpoint& output,
                           std::string_view key) {
  Status usable = check_key(key);
  if (!usable.ok()) return usable;
  Status writable = OutputFile::CheckWritable(extracted, kExtractedRole);
  if (!writable.ok()) return writable;
  return OutputFile::CheckWritable(output, "output file");
}

Status extract_file(const std::string& image, const Endpoint& destination, std::ostream* console,
                    const char* destination_role) {
  StatusOr<Image> carrier = load_image(image, ImageUse::kHiddenData);
  if (!carrier.ok()) return carrier.status();
  const std::int64_t width = carrier->width(), height = carrier->height();
  if (console) *console << width << 'x' << height << std::flush;
  if (carrier->spectrum() < 3) {
    return NoHiddenData(image, "it has " + std::to_string(carrier->spectrum()) +
                                   " channel(s), hidden data needs red, green and blue");
  }
  const long length = read_payload_length(*carrier);
  const std::int64_t capacity = payload_capacity(width, height);
  if (length > capacity) {
    return NoHiddenData(image, "its header promises " + std::to_string(length) +
                                   " bytes, but it can hold at most " + std::to_string(capacity));
  }
  StatusOr<char_array> bytes = make_char_array(length);
  if (!bytes.ok()) return bytes.status();
  extract_payload(*carrier, reinterpret_cast<unsigned char*>(bytes->data.get()),
                  static_cast<std::size_t>(length));
  if (console) console->write(bytes->data.get(), length).flush();
  return string_to_file(*bytes, destination, destination_role);
}

StatusOr<std::int64_t> image_capacity(const std::string& image) {
  StatusOr<ImageInfo> info = read_image_header(image, ImageUse::kCover);
  if (!info.ok()) return info.status();
  return payload_capacity(info->width, info->height);
}

Status stego_encrypt(PreparedCover cover, std::string payload) {
  std::cout << "\n\nstego encrypt start\n\n" << std::flush;
  Status hidden = hide_in_cover(std::move(cover), payload, /*preview=*/true);
  if (!hidden.ok()) return hidden;
  std::cout << "\n\nstego encrypt end \n\n" << std::flush;
  return Status::Ok();
}

Status stego_encrypt(std::string image, std::string payload) {
  StatusOr<std::int64_t> size = InputFile::SizeOf(payload, "payload file");
  if (!size.ok()) return size.status();
  StatusOr<PreparedCover> prepared = prepare_cover(image, payload, *size, kStegoImageName);
  if (!prepared.ok()) return prepared.status();
  return stego_encrypt(std::move(*prepared), std::move(payload));
}

Status stego_decrypt(std::string image, std::string destination) {
  std::cout << "\n\nstego  decrypt start\n\n" << std::flush;
  Status extracted = extract_file(image, destination, &std::cout, kExtractedRole);
  if (!extracted.ok()) return extracted;
  std::cout << "\n\nstego  decrypt end\n\n" << std::flush;
  return Status::Ok();
}

}  // namespace quorlix
