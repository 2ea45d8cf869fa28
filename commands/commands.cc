#include "commands/commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "cipher/key_cipher.h"
#include "commands/command_parts.h"
#include "image/image_reader.h"
#include "image/image_writer.h"
#include "image/preview.h"
#include "io/input_file.h"
#include "io/numbers.h"
#include "io/output_file.h"
#include "io/secret.h"
#include "io/steps.h"
#include "io/translate.h"
#include "stego/hiding.h"
#include "stego/kernels.h"
#include "stego/layout.h"
#include "stego/payload.h"

namespace quorlix {

namespace command_parts {

std::string preview_title(const std::string& image_out) {
  // TRANSLATORS: the title of the preview window; %s is the name of the image saved.
  return fill_in(tr(N_("QUORLIX preview: close it or press a key to save %s")), {image_out});
}

void note_replacement(const Endpoint& output, Outcome& outcome) {
  for (std::string& note : OutputFile::ReplacementNotes(output)) {
    outcome.notes.push_back(std::move(note));
  }
}

Status cover_too_small(const std::string& cover, std::int64_t capacity, const std::string& payload,
                       const std::string& needs) {
  return Status::Error(
             // TRANSLATORS: the cover's path and the bytes it holds, then the payload's path and
             // what it needs: a number of bytes, or "more than that".
             fill_in(tr(N_("cover \"%s\" holds %s bytes; \"%s\" needs %s")),
                     {cover, thousands(static_cast<std::uint64_t>(capacity)), payload, needs}))
      .about(Status::Kind::kCoverTooSmall)
      .naming("cover", cover);
}

std::string same_file_reason(const std::string& role, const std::string& name) {
  static constexpr KeyedText kSame[] = {
      // TRANSLATORS: why an output cannot be written: the path of the file that it also is.
      {"input file", N_("it is the input file \"%s\" too; the two must be different files")},
      {"payload file", N_("it is the payload file \"%s\" too; the two must be different files")},
      {"image file", N_("it is the image file \"%s\" too; the two must be different files")},
      {"cover", N_("it is the cover \"%s\" too; the two must be different files")},
  };
  if (const char* reason = tr_keyed(kSame, role)) return fill_in(reason, {name});
  return "it is the " + role + " \"" + name + "\" too; the two must be different files";
}

Status check_stego_outputs(const Endpoint& output, const std::string& image_out) {
  Status writable = OutputFile::CheckWritable(output, "output file");
  if (!writable.ok()) return writable;
  if (OutputFile::SameTarget(output, image_out)) {
    return PathError("write", "output file", output.path,
                     tr(N_("it is the image file too; the two must be different files")));
  }
  StatusOr<OutputFormat> format = output_format(image_out);
  if (!format.ok()) return format.status();
  return OutputFile::CheckWritable(image_out, "image file");
}

Status check_not_read(const Endpoint& output, const char* role,
                      std::initializer_list<ReadFrom> inputs) {
  const std::optional<FileId> id = OutputFile::ExistingId(output);
  if (!id) return Status::Ok();
  for (const ReadFrom& input : inputs) {
    if (*id == input.id) {
      return PathError("write", role,
                       output.standard_stream ? tr(N_("standard output")) : output.path,
                       same_file_reason(input.role, input.name));
    }
  }
  return Status::Ok();
}

Status check_stego_inputs(const StegoEncryptRequest& request, const InputFile& in,
                          const ImageRows& cover) {
  // OUTPUT may be INPUT, which is read whole first; the image may replace its own cover.
  Status apart =
      check_not_read(request.output, "output file", {{cover.id(), request.cover, "cover"}});
  if (apart.ok() && in.is_regular()) {
    apart = check_not_read(request.image_out, "image file", {{in.id(), in.name(), "input file"}});
  }
  return apart;
}

StatusOr<OutputFile> write_stego_output(const Endpoint& output, std::optional<unsigned> permissions,
                                        const unsigned char* data, std::size_t n,
                                        Outcome& outcome) {
  note_replacement(output, outcome);
  StatusOr<OutputFile> file = OutputFile::Create(output, "output file", {permissions});
  if (!file.ok()) return file.status();
  file->Preallocate(n);
  Status put = file->Write(data, n);
  if (!put.ok()) return put;
  return file;
}

StatusOr<Outcome> finish_stego_encrypt(OutputFile& output, OutputFile& image,
                                       const std::string& image_out, std::uint64_t bytes,
                                       std::ostream& console, Outcome outcome) {
  // The end mark and the result fields come after this succeeds, so the console never shows the
  // end of a command whose files were not put in place.
  Status committed = commit_together(output, image);
  if (!committed.ok()) return committed;
  console << kEncryptEnd << std::flush;
  outcome.bytes = bytes;
  outcome.written = image_out;
  return outcome;
}

StatusOr<ImageRows> start_stego_decrypt(const StegoDecryptRequest& request, std::ostream& console) {
  Status usable = check_key(request.key);
  if (!usable.ok()) return usable;  // nothing is extracted for a key that cannot decrypt
  Status writable = OutputFile::CheckWritable(request.extracted, kExtractedRole);
  if (writable.ok()) writable = OutputFile::CheckWritable(request.output, "output file");
  if (!writable.ok()) return writable;
  console << kDecryptStart << std::flush;
  StatusOr<ImageRows> rows = ImageRows::Open(request.image, ImageUse::kHiddenData);
  if (!rows.ok()) return rows.status();
  const ReadFrom image = {rows->id(), request.image, "image file"};
  Status apart = check_not_read(request.extracted, kExtractedRole, {image});
  if (apart.ok()) apart = check_not_read(request.output, "output file", {image});
  if (!apart.ok()) return apart;
  console << rows->info().width << 'x' << rows->info().height << std::flush;
  return rows;
}

StatusOr<DecryptOutputs> open_decrypt_outputs(const StegoDecryptRequest& request,
                                              std::optional<unsigned> permissions,
                                              std::uint64_t length, Outcome& outcome) {
  std::optional<OutputFile> extracted;
  if (!OutputFile::SameTarget(request.extracted, request.output)) {
    StatusOr<OutputFile> made =
        OutputFile::Create(request.extracted, kExtractedRole, {permissions});
    if (!made.ok()) return made.status();
    extracted.emplace(std::move(*made));
    extracted->Preallocate(length);
  }
  note_replacement(request.output, outcome);
  StatusOr<OutputFile> output = OutputFile::Create(request.output, "output file", {permissions});
  if (!output.ok()) return output.status();
  output->Preallocate(length);
  return DecryptOutputs{std::move(extracted), std::move(*output)};
}

StatusOr<Outcome> DecryptOutputs::Finish(const StegoDecryptRequest& request, std::uint64_t bytes,
                                         std::ostream& console, Outcome outcome) {
  // A pair goes in place together, so that the extracted and decrypted files belong to the same
  // run. The count follows the end mark here, whereas stego_encrypt prints its count before the
  // start mark.
  Status committed = extracted ? commit_together(*extracted, output) : output.Commit();
  if (!committed.ok()) return committed;
  console << kDecryptEnd << std::flush;
  print_count(console, bytes);
  outcome.bytes = bytes;
  outcome.written = request.output.path;
  return outcome;
}

std::string analysis_note(const Image& image) {
  LsbAnalysis analysis(image.width(), image.height(), image.spectrum());
  analysis.AddRows(image, image.height());
  const LsbReport report = analysis.Finish();
  // TRANSLATORS: a note after "Stego Encrypt" without Seal; %s is the analysis' verdict.
  return fill_in(tr(N_("analysis: %s (sealing hides better)")), {report.verdict()});
}

}  // namespace command_parts

namespace {

using namespace command_parts;

// The cipher's work on a payload in memory goes a block at a time, so that it can be cancelled.
constexpr std::size_t kCipherBlock = 1 << 20;

// A cover opened and checked, before anything is written: its header read, its capacity known.
struct Cover {
  // Opened for its header in OpenCover and read on for its pixels in HideInto, which is why the
  // cover is handed around by reference and used for one hiding only.
  ImageRows rows;
  // In payload bytes. It bounds both the size check in OpenCover and the read in ReadPayload.
  std::int64_t capacity;
};

// Opens the cover and checks that a payload of payload_bytes (-1 for a stream, whose size is
// known only once it is read) fits, and that image_out names a format that keeps hidden bytes
// and can be written.
StatusOr<Cover> OpenCover(const std::string& cover, const std::string& payload_name,
                          std::int64_t payload_bytes, const std::string& image_out) {
  StatusOr<OutputFormat> format = output_format(image_out);
  if (!format.ok()) return format.status();
  StatusOr<ImageRows> rows = ImageRows::Open(cover, ImageUse::kCover);
  if (!rows.ok()) return rows.status();
  Status fits = check_output_size(image_out, *format, rows->info().width, rows->info().height);
  if (!fits.ok()) return fits;
  // The header's size settles the capacity: a cover too small is refused before decoding.
  const std::int64_t capacity = payload_capacity(rows->info().width, rows->info().height);
  if (payload_bytes > capacity) {
    return cover_too_small(cover, capacity, payload_name,
                           thousands(static_cast<std::uint64_t>(payload_bytes)));
  }
  Status writable = OutputFile::CheckWritable(image_out, "image file");
  if (!writable.ok()) return writable;
  return Cover{std::move(*rows), capacity};
}

// The payload's bytes, up to what the cover holds.
StatusOr<char_array> ReadPayload(InputFile& in, const std::string& cover, const Cover& opened) {
  return file_to_string(
      in, opened.capacity,
      cover_too_small(cover, opened.capacity, in.name(), tr(N_("more than that"))));
}

// Hides size bytes of data in the cover and writes the result into out, which the caller
// commits. Without a preview the cover is streamed: a cover in this tool's own BMP layout, saved
// as BMP, where its rows lie, any other a strip of rows at a time. With one (or for a picture
// stored turned) it is decoded whole, embedded, shown, then written.
// With notes, what an analysis of the image in memory finds goes into them.
Status HideInto(Cover& cover, PayloadBytes& payload, const std::string& image_out,
                bool show_preview, OutputFile& out, const Progress& progress,
                std::vector<std::string>* notes = nullptr) {
  const OutputFormat format = *output_format(image_out);
  if (!show_preview && format == OutputFormat::kBmp) {
    if (std::optional<OwnBmpRows> own = cover.rows.own_bmp()) {
      return hide_in_own_bmp(*own, payload, out, named_step(progress, CommandStep::kHiding));
    }
  }
  if (!show_preview && !cover.rows.turned()) {
    StatusOr<ImageWriter> writer = ImageWriter::Open(
        out, format, cover.rows.info().width, cover.rows.info().height, cover.rows.channels());
    if (!writer.ok()) return writer.status();
    Status hidden =
        hide_in_strips(cover.rows, payload, *writer, named_step(progress, CommandStep::kHiding));
    return hidden.ok() ? writer->Finish() : hidden;
  }
  // Decoding is most of the work; embedding and writing the rest.
  StatusOr<Image> image =
      load_image(cover.rows, named_step(part_of(progress, 0, 90, 100), CommandStep::kReadingCover));
  if (!image.ok()) return image.status();
  enter_step(CommandStep::kHiding);
  Status embedded = hide_in_image(*image, payload);
  if (!embedded.ok()) return embedded;
  if (notes) notes->push_back(analysis_note(*image));
  if (show_preview) {
    enter_step(CommandStep::kPreview, image_out);
    Status shown = preview(*image, preview_title(image_out));
    if (!shown.ok()) return shown;
  }
  enter_step(CommandStep::kWriting);
  return write_image(*image, format, out);
}

}  // namespace

// A stream without a buffer starts in the bad state, so each insertion does nothing and raises no
// exception by default. The one static object serves all callers; clearing its state would not
// give it anywhere to write.
std::ostream& no_console() {
  static std::ostream dropped(nullptr);
  return dropped;
}

namespace {

// The cipher from file to file; step names its direction.
StatusOr<Outcome> TransformFile(const Endpoint& input, const Endpoint& output, std::string& key,
                                std::ostream& console, const Progress& progress, CommandStep step) {
  WipeOnExit wipe_key(key);
  return file_to_file(output, console, [&] {
    return transform_file(input, output, key, named_step(progress, step));
  });
}

}  // namespace

StatusOr<Outcome> plane_encrypt(const Endpoint& input, const Endpoint& output, std::string key,
                                std::ostream& console, const Progress& progress) {
  return TransformFile(input, output, key, console, progress, CommandStep::kEncrypting);
}

StatusOr<Outcome> plane_decrypt(const Endpoint& input, const Endpoint& output, std::string key,
                                std::ostream& console, const Progress& progress) {
  return TransformFile(input, output, key, console, progress, CommandStep::kDecrypting);
}

StatusOr<Outcome> stego_encrypt(StegoEncryptRequest request, std::ostream& console,
                                const Progress& progress) {
  WipeOnExit wipe_key(request.key);
  return guarded([&]() -> StatusOr<Outcome> {
    Status usable = check_key(request.key);
    if (!usable.ok()) return usable;
    StatusOr<InputFile> in = InputFile::Open(request.input, "input file");
    if (!in.ok()) return in.status();
    Status writable = check_stego_outputs(request.output, request.image_out);
    if (!writable.ok()) return writable;
    StatusOr<Cover> cover = OpenCover(request.cover, in->name(), in->size(), request.image_out);
    if (!cover.ok()) return cover.status();
    Status apart = check_stego_inputs(request, *in, cover->rows);
    if (!apart.ok()) return apart;

    // The cipher step, in memory: the payload is at most what the cover holds.
    StatusOr<char_array> payload = ReadPayload(*in, request.cover, *cover);
    if (!payload.ok()) return payload.status();
    WipeOnExit wipe_payload(*payload);  // it held plain text
    auto* data = reinterpret_cast<unsigned char*>(payload->data.get());
    const auto size = static_cast<std::size_t>(payload->size);
    const std::uint64_t cover_bytes =
        static_cast<std::uint64_t>(cover->rows.info().width * cover->rows.info().height * 3);
    const std::uint64_t total = size + cover_bytes;
    {
      KeyStream stream(request.key, kCipherBlock);
      ProgressMeter meter(named_step(part_of(progress, 0, size, total), CommandStep::kEncrypting),
                          size, kCipherBlock);
      for (std::size_t at = 0; at < size; at += kCipherBlock) {
        const std::size_t n = std::min(kCipherBlock, size - at);
        stream.Apply(data + at, data + at, n, at);
        if (!meter.Add(n)) return Status::Cancelled();
      }
    }
    Outcome outcome;
    StatusOr<OutputFile> output =
        write_stego_output(request.output, in->permissions(), data, size, outcome);
    if (!output.ok()) return output.status();
    print_count(console, size);

    console << kEncryptStart << std::flush;
    StatusOr<OutputFile> image = OutputFile::Create(
        request.image_out, "image file", {both(cover->rows.permissions(), in->permissions())});
    if (!image.ok()) return image.status();
    PayloadBytes bytes(data, size);
    Status hidden = HideInto(*cover, bytes, request.image_out, request.preview, *image,
                             part_of(progress, size, cover_bytes, total),
                             request.analyze ? &outcome.notes : nullptr);
    if (!hidden.ok()) return hidden;
    enter_step(CommandStep::kWriting);
    return finish_stego_encrypt(*output, *image, request.image_out, size, console,
                                std::move(outcome));
  });
}

StatusOr<Outcome> stego_decrypt(StegoDecryptRequest request, std::ostream& console,
                                const Progress& progress) {
  WipeOnExit wipe_key(request.key);
  return guarded([&]() -> StatusOr<Outcome> {
    StatusOr<ImageRows> rows = start_stego_decrypt(request, console);
    if (!rows.ok()) return rows.status();
    StatusOr<PayloadExtractor> extractor = PayloadExtractor::Open(*rows);
    if (!extractor.ok()) return extractor.status();

    // One pass: each block of extracted bytes is echoed, kept, and decrypted as it comes.
    Outcome outcome;
    StatusOr<DecryptOutputs> outputs =
        open_decrypt_outputs(request, rows->permissions(), extractor->length(), outcome);
    if (!outputs.ok()) return outputs.status();
    KeyStream stream(request.key, kCipherBlock);
    std::vector<unsigned char> plain(kCipherBlock);
    WipeOnExit wipe_plain(plain);
    std::uint64_t position = 0;
    Status read = extractor->Extract(
        [&](const unsigned char* bytes, std::size_t n) -> Status {
          console.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(n));
          Status kept = outputs->Keep(bytes, n);
          if (!kept.ok()) return kept;
          for (std::size_t at = 0; at < n; at += plain.size()) {
            const std::size_t chunk = std::min(plain.size(), n - at);
            stream.Apply(bytes + at, plain.data(), chunk, position);
            position += chunk;
            Status put = outputs->output.Write(plain.data(), chunk);
            if (!put.ok()) return put;
          }
          return Status::Ok();
        },
        named_step(progress, CommandStep::kExtracting));
    console.flush();
    if (!read.ok()) return read;
    enter_step(CommandStep::kWriting);
    return outputs->Finish(request, extractor->length(), console, std::move(outcome));
  });
}

StatusOr<Outcome> encrypt_command(file f, std::ostream& console, const Progress& progress) {
  WipeOnExit wipe_key(f.key);  // a short key stays in its buffer when moved
  StatusOr<Outcome> done = plane_encrypt(f.input, f.output, std::move(f.key), console, progress);
  if (done.ok()) console << root_value(done->bytes) << std::endl;
  return done;
}

StatusOr<Outcome> decrypt_command(file f, std::ostream& console, const Progress& progress) {
  WipeOnExit wipe_key(f.key);  // a short key stays in its buffer when moved
  return plane_decrypt(f.input, f.output, std::move(f.key), console, progress);
}

StatusOr<Outcome> stego_encrypt_command(file f, std::ostream& console, const Progress& progress) {
  WipeOnExit wipe_key(f.key);  // a short key stays in its buffer when moved
  StegoEncryptRequest request{f.input,          f.output,         f.image,
                              kStegoImageName,  std::move(f.key),
                              /*preview=*/true, /*analyze=*/true};
  WipeOnExit wipe_request(request.key);
  return stego_encrypt(std::move(request), console, progress);
}

StatusOr<Outcome> stego_decrypt_command(file f, std::ostream& console, const Progress& progress) {
  WipeOnExit wipe_key(f.key);  // a short key stays in its buffer when moved
  StegoDecryptRequest request{f.image, f.input, f.output, std::move(f.key)};
  WipeOnExit wipe_request(request.key);
  return stego_decrypt(std::move(request), console, progress);
}

StatusOr<Outcome> hide_file(const std::string& cover, const Endpoint& payload,
                            const std::string& image_out, const Progress& progress) {
  return guarded([&]() -> StatusOr<Outcome> {
    StatusOr<InputFile> in = InputFile::Open(payload, "payload file");
    if (!in.ok()) return in.status();
    StatusOr<Cover> opened = OpenCover(cover, in->name(), in->size(), image_out);
    if (!opened.ok()) return opened.status();
    // The image may replace its own cover, never the payload.
    if (in->is_regular()) {
      Status apart =
          check_not_read(image_out, "image file", {{in->id(), in->name(), "payload file"}});
      if (!apart.ok()) return apart;
    }
    // A payload file is read as the rows that carry it come; a stream is read whole first, up
    // to what the cover holds, since its size is known only at its end.
    std::optional<char_array> held;
    std::optional<PayloadBytes> bytes;
    if (in->is_regular()) {
      bytes.emplace(*in, static_cast<std::size_t>(in->size()));
    } else {
      StatusOr<char_array> read = ReadPayload(*in, cover, *opened);
      if (!read.ok()) return read.status();
      held.emplace(std::move(*read));
      bytes.emplace(reinterpret_cast<const unsigned char*>(held->data.get()),
                    static_cast<std::size_t>(held->size));
    }
    Outcome outcome;
    note_replacement(image_out, outcome);
    StatusOr<OutputFile> out = OutputFile::Create(
        image_out, "image file", {both(opened->rows.permissions(), in->permissions())});
    if (!out.ok()) return out.status();
    Status hidden = HideInto(*opened, *bytes, image_out, false, *out, progress);
    if (!hidden.ok()) return hidden;
    Status committed = out->Commit();
    if (!committed.ok()) return committed;
    outcome.bytes = bytes->size();
    outcome.written = image_out;
    return outcome;
  });
}

StatusOr<Outcome> extract_file(const std::string& image, const Endpoint& destination,
                               const Progress& progress) {
  return guarded([&]() -> StatusOr<Outcome> {
    StatusOr<ImageRows> rows = ImageRows::Open(image, ImageUse::kHiddenData);
    if (!rows.ok()) return rows.status();
    Status apart =
        check_not_read(destination, "destination file", {{rows->id(), image, "image file"}});
    if (!apart.ok()) return apart;
    StatusOr<PayloadExtractor> extractor = PayloadExtractor::Open(*rows);
    if (!extractor.ok()) return extractor.status();
    Outcome outcome;
    note_replacement(destination, outcome);
    StatusOr<OutputFile> out =
        OutputFile::Create(destination, "destination file", {rows->permissions()});
    if (!out.ok()) return out.status();
    out->Preallocate(extractor->length());
    Status read = extractor->Extract(
        [&](const unsigned char* bytes, std::size_t n) { return out->Write(bytes, n); }, progress);
    if (!read.ok()) return read;
    Status committed = out->Commit();
    if (!committed.ok()) return committed;
    outcome.bytes = extractor->length();
    outcome.written = destination.path;
    return outcome;
  });
}

StatusOr<std::int64_t> image_capacity(const std::string& image) {
  StatusOr<ImageInfo> info = read_image_header(image, ImageUse::kCover);
  if (!info.ok()) return info.status();
  // The same formula as in OpenCover, so the figure reported here is the limit that hiding
  // enforces.
  return payload_capacity(info->width, info->height);
}

StatusOr<std::string> describe_cover(const std::string& cover, const std::string& input,
                                     bool sealed, const Progress& progress, Robust robust) {
  std::string line;
  if (sealed && robust != Robust::kNone) {
    StatusOr<SealedCapacity> capacity = robust_image_capacity(cover, robust);
    if (!capacity.ok()) return capacity.status();
    // TRANSLATORS: the cover line: its path, the bytes it holds sealed to survive sharing, the
    // bytes recommended.
    line = fill_in(tr(N_("cover \"%s\" holds %s bytes sealed to survive sharing; %s recommended")),
                   {cover, thousands(static_cast<std::uint64_t>(capacity->limit)),
                    thousands(static_cast<std::uint64_t>(capacity->recommended))});
  } else if (sealed) {
    StatusOr<SealedCapacity> capacity = sealed_image_capacity(cover, progress);
    if (!capacity.ok()) return capacity.status();
    // TRANSLATORS: the cover line: its path, the bytes it holds sealed, the bytes recommended.
    line = fill_in(tr(N_("cover \"%s\" holds %s bytes sealed; %s recommended")),
                   {cover, thousands(static_cast<std::uint64_t>(capacity->limit)),
                    thousands(static_cast<std::uint64_t>(capacity->recommended))});
  } else {
    StatusOr<std::int64_t> capacity = image_capacity(cover);
    if (!capacity.ok()) return capacity.status();
    // TRANSLATORS: the cover line: its path, and the bytes it holds.
    line = fill_in(tr(N_("cover \"%s\" holds %s bytes")),
                   {cover, thousands(static_cast<std::uint64_t>(*capacity))});
  }
  StatusOr<std::int64_t> size = InputFile::SizeOf(input, "input file");
  if (!input.empty() && size.ok() && *size >= 0) {
    // TRANSLATORS: the cover line, then the input's path and its bytes.
    line = fill_in(tr(N_("%s; \"%s\" needs %s")),
                   {line, input, thousands(static_cast<std::uint64_t>(*size))});
  }
  return line;
}

}  // namespace quorlix
