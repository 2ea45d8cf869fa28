// The image commands: hiding a payload file in a cover image and saving the result, and
// extracting it again. This header carries no image-library types, so the windows can use it.
#ifndef QUORLIX_STEGO_IMAGE_COMMANDS_H_
#define QUORLIX_STEGO_IMAGE_COMMANDS_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "image/library_errors.h"
#include "io/endpoint.h"
#include "io/status.h"

namespace quorlix {

// The fixed name under which "Stego Encrypt" saves, in the working directory.
inline constexpr char kStegoImageName[] = "image.bmp";

// A cover that has been loaded and checked before a command writes anything, and where its
// result will be saved.
class PreparedCover {
 public:
  struct Loaded;
  explicit PreparedCover(std::unique_ptr<Loaded> loaded);
  PreparedCover(PreparedCover&&) noexcept;
  PreparedCover& operator=(PreparedCover&&) noexcept;
  ~PreparedCover();
  Loaded& loaded() { return *loaded_; }

 private:
  std::unique_ptr<Loaded> loaded_;
};

// Loads the cover and checks, before anything is written, that a payload of payload_bytes fits
// in it and that image_out can be written, in a format that keeps hidden bytes (.bmp or .png).
// For "Stego Encrypt" the size is the cipher's input's, whose every byte the cipher step
// writes. A negative size (a stream's, not known ahead) is checked only when the payload is
// read. A cover that is a plain 24-bit BMP, saved as BMP without a preview, is not loaded
// whole: only its header is read now, and hiding streams its rows.
StatusOr<PreparedCover> prepare_cover(const std::string& cover, const std::string& payload_name,
                                      std::int64_t payload_bytes, const std::string& image_out,
                                      bool preview);
// Hides the payload's bytes in the prepared cover, shows it in the viewer if it was prepared
// for a preview, and saves it where prepare_cover was told.
Status hide_in_cover(PreparedCover cover, const Endpoint& payload);

// prepare_cover and hide_in_cover in one: nothing is written unless the payload fits.
Status hide_file(const std::string& cover, const Endpoint& payload, const std::string& image_out,
                 bool preview);

// The checks of "Stego Encrypt", before its cipher step writes anything, in this order: the key,
// the input, the output's folder, then the cover, its capacity for the whole input, and the
// folder of image_out. A failure among them leaves every file as it was.
StatusOr<PreparedCover> prepare_stego_encrypt(const Endpoint& input, const Endpoint& output,
                                              const std::string& cover,
                                              const std::string& image_out, std::string_view key,
                                              bool preview);

// The checks of "Decrypt from image", before its extraction writes anything: the key, then the
// folders of the extracted file and of the output.
Status check_stego_decrypt(const Endpoint& extracted, const Endpoint& output, std::string_view key);

// Extracts the hidden bytes of image into destination, which messages call by its role. Only
// the rows that hold the length and the payload are read. Refuses, leaving destination as it
// was, an image with fewer than 3 channels or 8 pixels, or whose header promises more bytes
// than it holds. With a console, writes "WxH" after opening the image and then the extracted
// bytes.
Status extract_file(const std::string& image, const Endpoint& destination, std::ostream* console,
                    const char* destination_role = "destination file");

// Payload bytes the image at path can hold, from its header alone.
StatusOr<std::int64_t> image_capacity(const std::string& image);

// The windows' commands, with their start and end marks on standard output. stego_encrypt
// previews and saves the cover as prepared (kStegoImageName for the windows); stego_decrypt
// writes the payload to destination, the file of the window's input entry.
Status stego_encrypt(PreparedCover cover, std::string payload);
Status stego_encrypt(std::string image, std::string payload);
Status stego_decrypt(std::string image, std::string destination);

// The role of stego_decrypt's destination in messages: the decryption window's input entry.
inline constexpr char kExtractedRole[] = "input file";

}  // namespace quorlix

#endif  // QUORLIX_STEGO_IMAGE_COMMANDS_H_
