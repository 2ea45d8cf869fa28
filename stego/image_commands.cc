#include "stego/image_commands.h"

#include <algorithm>
#include <iostream>

#include "stego/bit_codec.h"
#include "stego/image_file.h"
#include "stego/payload.h"

namespace quorlix {
namespace {

// A cover of 1 or 2 channels (grey, or grey and alpha) becomes three channels of its grey.
Image ThreeChannels(Image image) {
  if (image.spectrum() >= 3) return image;
  Image colour(image.width(), image.height(), image.depth(), 3);
  const unsigned char* grey = image.data(0, 0, 0, 0);
  const std::size_t plane =
      static_cast<std::size_t>(image.width()) * image.height() * image.depth();
  for (int c = 0; c < 3; ++c) std::copy(grey, grey + plane, colour.data(0, 0, 0, c));
  return colour;
}

Status NoHiddenData(const std::string& image, const std::string& why) {
  return Status::Error("image file \"" + image + "\" holds no hidden data that this tool wrote (" +
                       why + ")");
}

}  // namespace

Status hide_file(const std::string& cover, const std::string& payload, const std::string& image_out,
                 bool show_preview) {
  StatusOr<Image> loaded = load_image(cover);
  if (!loaded.ok()) return loaded.status();
  try {
    Image carrier = ThreeChannels(std::move(*loaded));
    StatusOr<char_array> bytes =
        file_to_string(payload, payload_capacity(carrier.width(), carrier.height()));
    if (!bytes.ok()) return bytes.status();
    embed_payload(carrier, reinterpret_cast<const unsigned char*>(bytes->data.get()),
                  static_cast<std::size_t>(bytes->size));
    if (show_preview) {
      Status shown = preview(carrier);
      if (!shown.ok()) return shown;
    }
    return save_bmp(carrier, image_out);
  } catch (const std::bad_alloc&) {
    return Status::Error(kMemoryUnavailable);
  }
}

Status extract_file(const std::string& image, const std::string& destination,
                    std::ostream* console) {
  StatusOr<Image> carrier = load_image(image);
  if (!carrier.ok()) return carrier.status();
  const std::int64_t width = carrier->width(), height = carrier->height();
  if (console) *console << width << 'x' << height << std::flush;
  if (carrier->spectrum() < 3) {
    return NoHiddenData(image, "it has " + std::to_string(carrier->spectrum()) +
                                   " channel(s), hidden data needs red, green and blue");
  }
  if (width * height < 8) return NoHiddenData(image, "it has fewer than 8 pixels");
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
  return string_to_file(*bytes, destination);
}

StatusOr<std::int64_t> image_capacity(const std::string& image) {
  StatusOr<Image> loaded = load_image(image);
  if (!loaded.ok()) return loaded.status();
  return payload_capacity(loaded->width(), loaded->height());
}

Status stego_encrypt(std::string image, std::string payload) {
  std::cout << "\n\nstego encrypt start\n\n" << std::flush;
  Status hidden = hide_file(image, payload, kStegoImageName, /*preview=*/true);
  if (!hidden.ok()) return hidden;
  std::cout << "\n\nstego encrypt end \n\n" << std::flush;
  return Status::Ok();
}

Status stego_decrypt(std::string image, std::string destination) {
  std::cout << "\n\nstego  decrypt start\n\n" << std::flush;
  Status extracted = extract_file(image, destination, &std::cout);
  if (!extracted.ok()) return extracted;
  std::cout << "\n\nstego  decrypt end\n\n" << std::flush;
  return Status::Ok();
}

}  // namespace quorlix
