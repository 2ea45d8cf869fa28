// The image commands: hiding a payload file in a cover image and saving the result as a BMP,
// and extracting it again. This header carries no image-library types, so the windows can use it.
#ifndef QUORLIX_STEGO_IMAGE_COMMANDS_H_
#define QUORLIX_STEGO_IMAGE_COMMANDS_H_

#include <cstdint>
#include <ostream>
#include <string>

#include "io/status.h"
#include "stego/library_errors.h"

namespace quorlix {

// The fixed name under which "Stego Encrypt" saves, in the working directory.
inline constexpr char kStegoImageName[] = "image.bmp";

// Hides the bytes of the payload file in the cover image and saves it as a BMP at image_out,
// after showing it in the viewer when preview is set. Refuses, before writing anything, a
// payload larger than the cover can hold. A grey cover is first made red-green-blue.
Status hide_file(const std::string& cover, const std::string& payload, const std::string& image_out,
                 bool preview);

// Extracts the hidden bytes of image into destination. Refuses, leaving destination as it
// was, an image with fewer than 3 channels or 8 pixels, or whose header promises more bytes
// than it holds. With a console, writes "WxH" after loading and then the extracted bytes.
Status extract_file(const std::string& image, const std::string& destination,
                    std::ostream* console);

// Payload bytes the image at path can hold.
StatusOr<std::int64_t> image_capacity(const std::string& image);

// The windows' commands, with their start and end marks on standard output. stego_encrypt
// previews and saves kStegoImageName; stego_decrypt writes the payload to destination.
Status stego_encrypt(std::string image, std::string payload);
Status stego_decrypt(std::string image, std::string destination);

}  // namespace quorlix

#endif  // QUORLIX_STEGO_IMAGE_COMMANDS_H_
