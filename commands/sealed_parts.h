// What the sealed commands share among their units: buffers for secrets, the sealing of a
// payload and the unsealing of what a layout found. For commands/ alone.
#ifndef QUORLIX_COMMANDS_SEALED_PARTS_H_
#define QUORLIX_COMMANDS_SEALED_PARTS_H_

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "commands/commands.h"
#include "image/image.h"
#include "image/jpeg_coefficients.h"
#include "io/input_file.h"
#include "io/progress.h"
#include "io/secret.h"
#include "io/status.h"
#include "io/translate.h"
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

class SealingKeys;
// Seals the payload into a sealed file (salt, then body) under the keys, once they are
// derived. Progress counts both derivations from `from` on.
StatusOr<SecretBytes> SealPayload(const char_array& payload, SealingKeys& keys,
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

// Keys derived, ahead, on a thread of their own while other work goes on (the cover read, the
// other keys derived, the other layouts tried): they then cost no time of their own, but their
// 64 MiB are held beside that work. Otherwise, or where the thread cannot start, they are
// derived when asked for.
template <typename Keys>
class KeysAhead {
 public:
  using Derive = std::function<Status(Keys&)>;
  KeysAhead(Derive derive, bool ahead) : derive_(std::move(derive)) {
    if (!ahead) return;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // Derived when asked for, on the caller's thread.
    }
  }
  KeysAhead(const KeysAhead&) = delete;
  KeysAhead& operator=(const KeysAhead&) = delete;
  ~KeysAhead() {
    if (thread_.joinable()) thread_.join();
  }
  // Waits for the keys.
  StatusOr<const Keys*> Get() {
    if (thread_.joinable()) thread_.join();
    if (!derived_) Run();
    // The failure's message is put together here, on the caller's thread, where it may throw.
    // TRANSLATORS: a work that can fail, in "deriving the key failed: ...".
    const char* purpose = NC_("work", "deriving the key");
    switch (thrown_) {
      case Thrown::kNothing:
        break;
      case Thrown::kNoMemory:
        return Status::NoMemory();
      case Thrown::kException:
        return Status::Error(fill_in(tr(N_("%s failed: %s")), {tr_ctx("work", purpose), what_}));
      case Thrown::kOther:
        return Status::Error(fill_in(tr(N_("%s failed")), {tr_ctx("work", purpose)}));
    }
    if (!status_.ok()) return status_;
    return &keys_;
  }

 private:
  enum class Thrown { kNothing, kNoMemory, kException, kOther };

  // Allocates nothing of its own once the derivation has thrown.
  void Run() noexcept {
    try {
      status_ = derive_(keys_);
    } catch (const std::bad_alloc&) {
      thrown_ = Thrown::kNoMemory;
    } catch (const std::exception& e) {
      thrown_ = Thrown::kException;
      std::snprintf(what_, sizeof what_, "%s", e.what());
    } catch (...) {
      thrown_ = Thrown::kOther;
    }
    derived_ = true;
  }

  Derive derive_;
  Keys keys_;
  Status status_ = Status::Ok();
  Thrown thrown_ = Thrown::kNothing;
  char what_[256] = "";
  std::thread thread_;
  bool derived_ = false;
};

// The structure of a layout for a key: the sealed layout's, or the robust one's, by its fixed
// salt.
class StructureAhead : public KeysAhead<sealed::StructureKeys> {
 public:
  // The key is read on the thread: it must outlive this.
  StructureAhead(std::string&& key, const char* salt, bool ahead) = delete;
  StructureAhead(const std::string& key, const char* salt, bool ahead)
      : KeysAhead(
            [&key, salt](sealed::StructureKeys& keys) {
              return sealed::derive_structure(key, keys, salt);
            },
            ahead) {}
};

// Both keys of a new sealed image: the structure's, from the key and a layout's fixed salt, and
// the data's, from the key and a new salt; ahead, both at once beside the work before them.
class SealingKeys {
 public:
  // The key is read on the threads: it must outlive this.
  SealingKeys(std::string&& key, const char* structure_salt, bool ahead) = delete;
  SealingKeys(const std::string& key, const char* structure_salt, bool ahead)
      : salt_(sealed::new_salt()),
        structure_(key, structure_salt, ahead),
        data_([&key, this](sealed::Keys& keys) { return sealed::derive_keys(key, salt_, keys); },
              ahead) {}
  // Waits for both; between them, where they were not derived ahead, asks `go_on` whether to
  // go on, and is cancelled if not.
  Status Wait(const std::function<bool()>& go_on = {}) {
    StatusOr<const sealed::StructureKeys*> structure = structure_.Get();
    if (!structure.ok()) return structure.status();
    if (go_on && !go_on()) return Status::Cancelled();
    StatusOr<const sealed::Keys*> data = data_.Get();
    return data.ok() ? Status::Ok() : data.status();
  }
  // Once Wait has succeeded.
  const sealed::StructureKeys& structure() { return **structure_.Get(); }
  const sealed::Keys& data() { return **data_.Get(); }
  const sealed::Salt& salt() const { return salt_; }

 private:
  const sealed::Salt salt_;
  StructureAhead structure_;
  KeysAhead<sealed::Keys> data_;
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
