// What the sealed commands share among their units: buffers for secrets, the sealing of a
// payload and the unsealing of what a layout found. For commands/ alone.
#ifndef QUORLIX_COMMANDS_SEALED_PARTS_H_
#define QUORLIX_COMMANDS_SEALED_PARTS_H_

#include <algorithm>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.h"
#include "image/image.h"
#include "image/jpeg_coefficients.h"
#include "io/input_file.h"
#include "io/progress.h"
#include "io/secret.h"
#include "io/status.h"
#include "sealed/sealed_file.h"
#include "stego/payload.h"

namespace quorlix::sealed_parts {

// A buffer that held plain text or key material, wiped when it goes.
class SecretBytes {
 public:
  static StatusOr<SecretBytes> Make(std::size_t n) {
    StatusOr<char_array> bytes =
        make_char_array(static_cast<std::int64_t>(std::max<std::size_t>(n, 1)));
    if (!bytes.ok()) return bytes.status();
    return SecretBytes(std::move(*bytes), n);
  }
  SecretBytes(SecretBytes&&) = default;
  ~SecretBytes() {
    if (bytes_.data) wipe(bytes_.data.get(), static_cast<std::size_t>(bytes_.size));
  }
  unsigned char* data() const { return reinterpret_cast<unsigned char*>(bytes_.data.get()); }
  std::size_t size() const { return size_; }

 private:
  SecretBytes(char_array bytes, std::size_t size) : bytes_(std::move(bytes)), size_(size) {}
  char_array bytes_;
  std::size_t size_;
};

// The one refusal of an image that does not unseal.
Status CannotUnsealImage(const std::string& image);

// Whether a name ends in .jpg or .jpeg, in any case.
bool IsJpegName(const std::string& path);
// Checks, for an image saved as a JPEG, that image_out names one (why_jpeg says why it must),
// and that output and image_out are two different writable files.
Status CheckJpegOutputs(const StegoEncryptRequest& request, const char* why_jpeg);

class StructureAhead;
// Derives both keys for a new sealed image, the data's from a new salt and the structure's (in
// `structure`, perhaps derived ahead), and seals the payload into a sealed file (salt, then
// body). Progress counts both derivations from `from` on.
StatusOr<SecretBytes> SealPayload(const std::string& key, const char_array& payload,
                                  StructureAhead& structure, sealed::Keys& keys,
                                  const Progress& progress, std::uint64_t from,
                                  std::uint64_t total);

// Opens the sealed file found in an image, echoes it on the console, and writes it and its
// plain text, both at once.
StatusOr<Outcome> FinishUnseal(const StegoDecryptRequest& request,
                               std::optional<unsigned> permissions, const sealed::Keys& keys,
                               const std::vector<unsigned char>& found, std::ostream& console);

// "Stego Encrypt" robust (sealed/robust_layout.h): in opened, nothing else checked yet.
StatusOr<Outcome> SealRobust(const StegoEncryptRequest& request, InputFile& in,
                             std::ostream& console, const Progress& progress);

// The structure of a layout for a key (the sealed layout's, or the robust one's, by its fixed
// salt). Ahead, it is derived on a thread of its own while other work goes on (the cover read,
// the data's keys derived, the other layouts tried): it then costs no time of its own, but its
// 64 MiB are held beside theirs. Otherwise, or where the thread cannot start, it is derived
// when it is asked for.
class StructureAhead {
 public:
  StructureAhead(const std::string& key, const char* salt, bool ahead);
  StructureAhead(const StructureAhead&) = delete;
  StructureAhead& operator=(const StructureAhead&) = delete;
  ~StructureAhead();
  // Waits for the keys.
  StatusOr<const sealed::StructureKeys*> Get();

 private:
  void Derive() noexcept;

  const std::string& key_;
  const char* salt_;
  sealed::StructureKeys keys_;
  Status status_ = Status::Ok();
  std::thread thread_;
  bool derived_ = false;
};

// The sealed file that a robust image holds for the key, salt and body, into file, with the
// data keys into keys: from a JPEG's luma coefficients, or from a picture's pixels. False when
// the key opens none. The values of its elements against each grid, 40 bytes a block and grid,
// are checked against the memory available first; image names it in that refusal.
StatusOr<bool> FindRobustInJpeg(const std::string& image, const QuorlixJpegComponent& luma,
                                const std::string& key, StructureAhead& structure,
                                sealed::Keys& keys, std::vector<unsigned char>& file);
StatusOr<bool> FindRobustInPicture(const std::string& image, const Image& picture,
                                   const std::string& key, StructureAhead& structure,
                                   sealed::Keys& keys, std::vector<unsigned char>& file);

}  // namespace quorlix::sealed_parts

#endif  // QUORLIX_COMMANDS_SEALED_PARTS_H_
