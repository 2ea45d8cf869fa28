// The bit codec on arbitrary pixel buffers: width, height and channels from the first bytes,
// the samples from the rest. Checks that the kernels agree with the unit-by-unit walk, stay
// inside the image and give back what they hid.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stego/kernels.h"
#include "stego/reference_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const int width = 1 + data[0] % 64;
  const int height = 1 + data[1] % 64;
  const int channels = 1 + data[2] % 4;
  const std::size_t payload_cut = data[3];
  data += 4;
  size -= 4;
  quorlix::Image image(width, height, 1, channels, 0);
  std::memcpy(image.data(), data, size < image.size() ? size : image.size());

  const std::int64_t capacity = quorlix::payload_capacity(width, height);
  if (capacity < 0 || capacity > quorlix::kMaxPayloadBytes) std::abort();
  if (width * height < 8) {
    if (capacity != 0) std::abort();
    return 0;
  }
  if (channels < 3) return 0;  // the commands refuse these before the codec runs

  // Whatever the image holds: the header is read, and bytes only when they fit.
  const long length = quorlix::read_payload_length(image);
  if (length < 0 || length > quorlix::kMaxPayloadBytes) std::abort();
  if (length <= capacity) {
    std::vector<unsigned char> out(static_cast<std::size_t>(length));
    quorlix::extract_payload(image, out.data(), out.size());
  }

  // Hide a payload cut from the input and compare with the walk.
  const std::size_t n = capacity == 0 ? 0 : payload_cut % (capacity + 1);
  std::vector<unsigned char> payload(n);
  for (std::size_t i = 0; i < n; ++i) payload[i] = i < size ? data[size - 1 - i] : 0;
  quorlix::Image fast = image, walked = image;
  quorlix::embed_payload(fast, payload.data(), n);
  int row = 0, column = 0;
  quorlix::stego_length_encrypt(walked, static_cast<long>(n), row, column, width, height);
  for (unsigned char b : payload) {
    quorlix::stego_char_encrypt(walked, static_cast<char>(b), row, column, width, height);
  }
  if (!(fast == walked)) std::abort();
  if (quorlix::read_payload_length(fast) != static_cast<long>(n)) std::abort();
  std::vector<unsigned char> back(n);
  quorlix::extract_payload(fast, back.data(), n);
  if (back != payload) std::abort();
  return 0;
}
