// The system's commands as a user asks for them, one call each: the four of the windows
// ("Encrypt", "Decrypt from file", "Stego Encrypt", "Decrypt from image") and those of the
// command line over them. Each takes its operands, reports how far it has come through
// `progress`, which can also cancel it, and returns what it did, from which the windows' status
// line and the command line's messages are made. A command that fails or is cancelled leaves
// every file as it was (a stream keeps what it was sent).
//
// The console lines of the windows' commands are written to `console`: the windows give
// standard output, the command line a stream that drops them.
#ifndef QUORLIX_COMMANDS_COMMANDS_H_
#define QUORLIX_COMMANDS_COMMANDS_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "commands/file.h"
#include "image/library_errors.h"  // set_library_errors, for the shells
#include "io/endpoint.h"
#include "io/progress.h"
#include "io/status.h"
#include "stego/analysis.h"

namespace quorlix {

// The fixed name under which "Stego Encrypt" saves, in the working directory.
inline constexpr char kStegoImageName[] = "image.bmp";
// What a JPEG cover sealed in its coefficients is saved as, by default.
inline constexpr char kSealedJpegImageName[] = "image.jpg";

// The role in messages of the file that "Decrypt from image" extracts into: the decryption
// window's input entry.
inline constexpr char kExtractedRole[] = "input file";

// What a command did.
struct Outcome {
  std::uint64_t bytes = 0;  // the bytes it encrypted, hid, recovered or extracted
  std::string written;      // the file that holds its result, as the user named it
  // What the user should know although the command worked, one line each.
  std::vector<std::string> notes;
};

// A stream that drops what it is given: the console of the command line's commands.
std::ostream& no_console();

// The cipher step of the design: the repeating-key transform of input into output, then the
// number of bytes on console as a decimal line.
StatusOr<Outcome> plane_encrypt(const Endpoint& input, const Endpoint& output, std::string key,
                                std::ostream& console, const Progress& progress = {});
StatusOr<Outcome> plane_decrypt(const Endpoint& input, const Endpoint& output, std::string key,
                                std::ostream& console, const Progress& progress = {});

// "Stego Encrypt": encrypts input into output, hides output's bytes in the cover and saves the
// result as image_out, with the design's console lines (the count, then the start and end
// marks) on console. Every check comes before the first write: the key, the input, output and
// image_out being different writable files, the cover, and its capacity for the whole input
// (a stream input is read first, up to the most that the cover holds). Both files are then
// written beside their targets and renamed into place together, output first, once both are
// complete: a failure or a cancel at any step leaves both as they were.
// Sealing that survives sharing (sealed/robust_layout.h): not at all, or for a kind of
// channel. The robust image is a JPEG; it survives recompression and is easier to detect
// than sealing alone.
enum class Robust { kNone, kSocial, kMessenger };

struct StegoEncryptRequest {
  Endpoint input, output;
  std::string cover;
  std::string image_out = kStegoImageName;
  std::string key;
  bool preview = true;  // show the image before saving it, until the user ends the viewer
  // Add to the outcome's notes what an analysis of the saved image finds (from the image in
  // memory, which a preview holds).
  bool analyze = false;
  // Sealed only: seal it so that it survives sharing, as a JPEG.
  Robust robust = Robust::kNone;
};
StatusOr<Outcome> stego_encrypt(StegoEncryptRequest request, std::ostream& console,
                                const Progress& progress = {});

// "Decrypt from image": takes the bytes hidden in image into extracted and decrypts them into
// output, with the design's console lines (the start mark, "WxH" and the bytes themselves, the
// end mark, then the count) on console. The key and both destinations are checked first, and
// both files are renamed into place together once complete.
struct StegoDecryptRequest {
  std::string image;
  Endpoint extracted, output;
  std::string key;
};
StatusOr<Outcome> stego_decrypt(StegoDecryptRequest request, std::ostream& console,
                                const Progress& progress = {});

// The windows' commands, from the strings of their entries, with the console lines on console.
// "Encrypt" prints one line more than plane_encrypt: 1 + the square root of the count.
StatusOr<Outcome> encrypt_command(file f, std::ostream& console, const Progress& progress = {});
StatusOr<Outcome> decrypt_command(file f, std::ostream& console, const Progress& progress = {});
StatusOr<Outcome> stego_encrypt_command(file f, std::ostream& console,
                                        const Progress& progress = {});
StatusOr<Outcome> stego_decrypt_command(file f, std::ostream& console,
                                        const Progress& progress = {});

// The sealed twins of the four commands (sealed/sealed_file.h, sealed/image_layout.h), with the
// same console lines. A wrong key, data that was never sealed and data changed since all fail
// with "wrong key, or this holds no sealed data", and nothing is written.
StatusOr<Outcome> sealed_encrypt(const Endpoint& input, const Endpoint& output, std::string key,
                                 std::ostream& console, const Progress& progress = {});
StatusOr<Outcome> sealed_decrypt(const Endpoint& input, const Endpoint& output, std::string key,
                                 std::ostream& console, const Progress& progress = {});
// Writes the sealed file to output and hides it in the cover, which is held whole in memory.
StatusOr<Outcome> sealed_stego_encrypt(StegoEncryptRequest request, std::ostream& console,
                                       const Progress& progress = {});
// Takes the sealed file out of the image into extracted and unseals it into output.
StatusOr<Outcome> sealed_stego_decrypt(StegoDecryptRequest request, std::ostream& console,
                                       const Progress& progress = {});
StatusOr<Outcome> sealed_encrypt_command(file f, std::ostream& console,
                                         const Progress& progress = {});
StatusOr<Outcome> sealed_decrypt_command(file f, std::ostream& console,
                                         const Progress& progress = {});
StatusOr<Outcome> sealed_stego_encrypt_command(file f, std::ostream& console,
                                               const Progress& progress = {});
StatusOr<Outcome> sealed_stego_decrypt_command(file f, std::ostream& console,
                                               const Progress& progress = {});
// "Stego Encrypt" sealed to survive sharing, for the windows, one for each preset: the image
// is saved as image.jpg, and the outcome's notes name the trade-off (kRobustTradeOff).
StatusOr<Outcome> robust_social_stego_encrypt_command(file f, std::ostream& console,
                                                      const Progress& progress = {});
StatusOr<Outcome> robust_messenger_stego_encrypt_command(file f, std::ostream& console,
                                                         const Progress& progress = {});
// The plain bytes that a sealed image of this cover holds: at most, and as recommended. The
// cover is decoded: its transparent pixels (which a PNG keeps) and whether it is grey decide.
// Progress counts the decoding, and can cancel it.
struct SealedCapacity {
  std::int64_t limit = 0, recommended = 0;
};
// progress, which counts the cover's decoding, can cancel it.
StatusOr<SealedCapacity> sealed_image_capacity(const std::string& image,
                                               const Progress& progress = {});
// The same for a robust sealed image of this cover, from its header alone: at most 1,000 plain
// bytes per megapixel of the image that the preset saves, 250 recommended. preset is not
// Robust::kNone.
StatusOr<SealedCapacity> robust_image_capacity(const std::string& image, Robust preset);
// The note of a robust sealing, which the status line shows: what it survives, and its price.
inline constexpr char kRobustTradeOff[] =
    N_("it survives recompression, and it is easier to detect than sealing alone");
// Whether a file starts as a JPEG does; and the name that sealing into a cover saves by
// default: image.jpg for a JPEG, which is sealed in its coefficients, image.bmp otherwise.
bool is_jpeg_file(const std::string& path);
std::string sealed_image_name(const std::string& cover);

// How visible LSB replacement is in an image (stego/analysis.h), read a strip at a time.
StatusOr<LsbReport> analyze_image(const std::string& image, const Progress& progress = {});
// Saves the report's picture as a PNG or BMP, by plot's name; never over the image analysed.
Status save_report_plot(const LsbReport& report, const std::string& plot, const std::string& image);

// The command line's own: hiding a payload's bytes in a cover as they are, taking them out
// again, and a cover's capacity from its header.
StatusOr<Outcome> hide_file(const std::string& cover, const Endpoint& payload,
                            const std::string& image_out, const Progress& progress = {});
StatusOr<Outcome> extract_file(const std::string& image, const Endpoint& destination,
                               const Progress& progress = {});
StatusOr<std::int64_t> image_capacity(const std::string& image);

// What a cover holds, from its header alone, and what the input file would need of it, in the
// words of the refusal of a cover that is too small: `cover "c.png" holds 1,070 bytes;
// "notes.txt" needs 5,000`, or without the need when input names no readable file. sealed: what
// it holds when sealed, and robust, unless kNone, sealed to survive sharing with that preset.
// progress, which counts the cover's decoding, can cancel it.
StatusOr<std::string> describe_cover(const std::string& cover, const std::string& input,
                                     bool sealed = false, const Progress& progress = {},
                                     Robust robust = Robust::kNone);

}  // namespace quorlix

#endif  // QUORLIX_COMMANDS_COMMANDS_H_
