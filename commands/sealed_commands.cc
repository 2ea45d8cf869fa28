// The sealed twins of the commands, and the analysis of an image.
#include <algorithm>
#include <optional>
#include <vector>

#include "cipher/key_cipher.h"
#include "commands/command_parts.h"
#include "commands/commands.h"
#include "image/image_reader.h"
#include "image/image_writer.h"
#include "image/preview.h"
#include "io/input_file.h"
#include "io/numbers.h"
#include "io/output_file.h"
#include "io/secret.h"
#include "sealed/image_layout.h"
#include "sealed/sealed_file.h"
#include "stego/payload.h"

namespace quorlix {
namespace {

using namespace command_parts;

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

// The refusal of a cover that cannot hold even an empty sealed file.
Status SealedTooSmall(const std::string& cover) {
  return Status::Error("cover \"" + cover + "\" is too small: a sealed image needs at least " +
                       thousands(static_cast<std::uint64_t>(sealed::sealed_minimum_pixels())) +
                       " pixels");
}

Status CannotUnsealImage(const std::string& image) {
  return PathError("unseal", "image file", image, sealed::kCannotUnseal);
}

// Reports the key derivation as one step of a command's progress.
Status DeriveKeys(const std::string& key, const sealed::Salt& salt, sealed::Keys& keys,
                  const Progress& progress, std::uint64_t total) {
  if (progress && !progress(0, total)) return Status::Cancelled();
  Status derived = sealed::derive_keys(key, salt, keys);
  if (!derived.ok()) return derived;
  if (progress && !progress(sealed::kKdfUnits, total)) return Status::Cancelled();
  return Status::Ok();
}

}  // namespace

StatusOr<Outcome> sealed_encrypt(const Endpoint& input, const Endpoint& output, std::string key,
                                 std::ostream& console, const Progress& progress) {
  WipeOnExit wipe_key(key);
  return file_to_file(output, console,
                      [&] { return sealed::seal_file(input, output, key, progress); });
}

StatusOr<Outcome> sealed_decrypt(const Endpoint& input, const Endpoint& output, std::string key,
                                 std::ostream& console, const Progress& progress) {
  WipeOnExit wipe_key(key);
  return file_to_file(output, console,
                      [&] { return sealed::open_file(input, output, key, progress); });
}

StatusOr<Outcome> sealed_stego_encrypt(StegoEncryptRequest request, std::ostream& console,
                                       const Progress& progress) {
  WipeOnExit wipe_key(request.key);
  return guarded([&]() -> StatusOr<Outcome> {
    Status usable = check_key(request.key);
    if (!usable.ok()) return usable;
    StatusOr<InputFile> in = InputFile::Open(request.input, "input file");
    if (!in.ok()) return in.status();
    Status writable = check_stego_outputs(request.output, request.image_out);
    if (!writable.ok()) return writable;
    StatusOr<ImageRows> rows = ImageRows::Open(request.cover, ImageUse::kCover);
    if (!rows.ok()) return rows.status();
    Status apart = check_stego_inputs(request, *in, *rows);
    if (!apart.ok()) return apart;
    const std::int64_t width = rows->info().width, height = rows->info().height;
    Status fits =
        check_output_size(request.image_out, *output_format(request.image_out), width, height);
    if (!fits.ok()) return fits;
    const std::int64_t capacity = sealed::sealed_capacity(width, height);
    if (capacity < 0) return SealedTooSmall(request.cover);
    if (in->size() > capacity) {
      return cover_too_small(
          request.cover, capacity, in->name(),
          in->size() < 0 ? "more than that" : thousands(static_cast<std::uint64_t>(in->size())));
    }
    StatusOr<char_array> payload = file_to_string(
        *in, capacity, cover_too_small(request.cover, capacity, in->name(), "more than that"));
    if (!payload.ok()) return payload.status();
    WipeOnExit wipe_payload(*payload);  // it held plain text
    const auto size = static_cast<std::size_t>(payload->size);

    const std::uint64_t samples = static_cast<std::uint64_t>(3 * width * height);
    const std::uint64_t total = sealed::kKdfUnits + 2 * samples;
    const sealed::Salt salt = sealed::new_salt();
    sealed::Keys keys;
    Status derived = DeriveKeys(request.key, salt, keys, progress, total);
    if (!derived.ok()) return derived;
    // The sealed file: the salt, then the body, which the image holds after the salt.
    StatusOr<SecretBytes> file = SecretBytes::Make(sealed::sealed_size(size));
    if (!file.ok()) return file.status();
    std::copy(salt.begin(), salt.end(), file->data());
    unsigned char* body = file->data() + sealed::kSaltBytes;
    const std::size_t body_bytes = file->size() - sealed::kSaltBytes;
    sealed::seal_body(keys, reinterpret_cast<const unsigned char*>(payload->data.get()), size,
                      body);

    Outcome outcome;
    StatusOr<OutputFile> output =
        write_stego_output(request.output, in->permissions(), file->data(), file->size(), outcome);
    if (!output.ok()) return output.status();
    print_count(console, size);

    console << kEncryptStart << std::flush;
    StatusOr<Image> image = load_image(*rows, part_of(progress, sealed::kKdfUnits, samples, total));
    if (!image.ok()) return image.status();
    Status embedded =
        sealed::embed_sealed(*image, salt, keys, body, body_bytes,
                             part_of(progress, sealed::kKdfUnits + samples, samples, total));
    if (!embedded.ok()) return embedded;
    if (request.preview) {
      Status shown = preview(*image, kPreviewTitle + request.image_out);
      if (!shown.ok()) return shown;
    }
    StatusOr<OutputFile> saved = OutputFile::Create(request.image_out, "image file",
                                                    {both(rows->permissions(), in->permissions())});
    if (!saved.ok()) return saved.status();
    Status written = write_image(*image, *output_format(request.image_out), *saved);
    if (!written.ok()) return written;
    return finish_stego_encrypt(*output, *saved, request.image_out, size, console,
                                std::move(outcome));
  });
}

StatusOr<Outcome> sealed_stego_decrypt(StegoDecryptRequest request, std::ostream& console,
                                       const Progress& progress) {
  WipeOnExit wipe_key(request.key);
  return guarded([&]() -> StatusOr<Outcome> {
    StatusOr<ImageRows> rows = start_stego_decrypt(request, console);
    if (!rows.ok()) return rows.status();
    const std::int64_t width = rows->info().width, height = rows->info().height;
    if (rows->channels() < 3 || sealed::sealed_capacity(width, height) < 0) {
      return CannotUnsealImage(request.image);
    }
    const std::uint64_t samples = static_cast<std::uint64_t>(3 * width * height);
    const std::uint64_t total = sealed::kKdfUnits + 2 * samples;
    StatusOr<Image> image = load_image(*rows, part_of(progress, 0, samples, total));
    if (!image.ok()) return image.status();
    const sealed::Salt salt = sealed::read_salt(*image);
    sealed::Keys keys;
    Status derived =
        DeriveKeys(request.key, salt, keys, part_of(progress, samples, sealed::kKdfUnits, total),
                   sealed::kKdfUnits);
    if (!derived.ok()) return derived;
    sealed::SealedHeader header;
    if (!sealed::read_header(*image, keys, header)) return CannotUnsealImage(request.image);

    StatusOr<SecretBytes> file = SecretBytes::Make(sealed::kSaltBytes + header.body_bytes);
    if (!file.ok()) return file.status();
    std::copy(salt.begin(), salt.end(), file->data());
    unsigned char* body = file->data() + sealed::kSaltBytes;
    Status read = sealed::read_body(*image, keys, header, body,
                                    part_of(progress, samples + sealed::kKdfUnits, samples, total));
    if (!read.ok()) return read;
    StatusOr<SecretBytes> plain = SecretBytes::Make(header.body_bytes);
    if (!plain.ok()) return plain.status();
    const std::int64_t plain_bytes =
        sealed::open_body(keys, body, header.body_bytes, plain->data());
    if (plain_bytes < 0) return CannotUnsealImage(request.image);
    console.write(reinterpret_cast<const char*>(file->data()),
                  static_cast<std::streamsize>(file->size()));
    console.flush();

    Outcome outcome;
    StatusOr<DecryptOutputs> outputs =
        open_decrypt_outputs(request, rows->permissions(), file->size(), outcome);
    if (!outputs.ok()) return outputs.status();
    Status kept = outputs->Keep(file->data(), file->size());
    if (!kept.ok()) return kept;
    Status put = outputs->output.Write(plain->data(), static_cast<std::size_t>(plain_bytes));
    if (!put.ok()) return put;
    return outputs->Finish(request, static_cast<std::uint64_t>(plain_bytes), console,
                           std::move(outcome));
  });
}

StatusOr<Outcome> sealed_encrypt_command(file f, std::ostream& console, const Progress& progress) {
  StatusOr<Outcome> done = sealed_encrypt(f.input, f.output, std::move(f.key), console, progress);
  if (done.ok()) console << root_value(done->bytes) << std::endl;
  return done;
}

StatusOr<Outcome> sealed_decrypt_command(file f, std::ostream& console, const Progress& progress) {
  return sealed_decrypt(f.input, f.output, std::move(f.key), console, progress);
}

StatusOr<Outcome> sealed_stego_encrypt_command(file f, std::ostream& console,
                                               const Progress& progress) {
  StegoEncryptRequest request{f.input, f.output, f.image, kStegoImageName, std::move(f.key)};
  return sealed_stego_encrypt(std::move(request), console, progress);
}

StatusOr<Outcome> sealed_stego_decrypt_command(file f, std::ostream& console,
                                               const Progress& progress) {
  StegoDecryptRequest request{f.image, f.input, f.output, std::move(f.key)};
  return sealed_stego_decrypt(std::move(request), console, progress);
}

StatusOr<std::int64_t> sealed_image_capacity(const std::string& image) {
  StatusOr<ImageInfo> info = read_image_header(image, ImageUse::kCover);
  if (!info.ok()) return info.status();
  const std::int64_t capacity = sealed::sealed_capacity(info->width, info->height);
  if (capacity < 0) return SealedTooSmall(image);
  return capacity;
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
