// What the commands share: their console lines, notes and refusals. For commands/ alone.
#ifndef QUORLIX_COMMANDS_COMMAND_PARTS_H_
#define QUORLIX_COMMANDS_COMMAND_PARTS_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <optional>
#include <ostream>
#include <string>

#include "commands/commands.h"
#include "image/image.h"
#include "image/image_reader.h"
#include "io/endpoint.h"
#include "io/output_file.h"
#include "io/status.h"

namespace quorlix::command_parts {

// The console lines of "Stego Encrypt" and "Decrypt from image".
inline constexpr char kEncryptStart[] = "\n\nstego encrypt start\n\n";
inline constexpr char kEncryptEnd[] = "\n\nstego encrypt end \n\n";
inline constexpr char kDecryptStart[] = "\n\nstego  decrypt start\n\n";
inline constexpr char kDecryptEnd[] = "\n\nstego  decrypt end\n\n";

inline void print_count(std::ostream& console, std::uint64_t count) {
  console << count << std::endl;
}

// Notes for an output that replaces a file: what it does not keep of it (io/output_file.h).
void note_replacement(const Endpoint& output, Outcome& outcome);

// The title of the preview, which names the image that it saves.
std::string preview_title(const std::string& image_out);

// What an analysis of an image that the design's layout has just been hidden in finds, as a
// note for the status line.
std::string analysis_note(const Image& image);

// The refusal of a cover too small for a payload.
Status cover_too_small(const std::string& cover, std::int64_t capacity, const std::string& payload,
                       const std::string& needs);

// Checks that output and image_out are two different writable files, and that image_out names
// a format that keeps hidden bytes.
Status check_stego_outputs(const Endpoint& output, const std::string& image_out);

// A file that a command reads, as its refusals name it.
struct ReadFrom {
  FileId id;
  std::string name;
  const char* role;  // "input file", "cover", "image file"
};
// Refuses an output that is one of the files the command reads, found as the output would be
// written: writing it would destroy what is still to be read, or the user's only copy.
Status check_not_read(const Endpoint& output, const char* role,
                      std::initializer_list<ReadFrom> inputs);
// Why an output cannot be written: it is also the file in role that the command reads, at name.
std::string same_file_reason(const std::string& role, const std::string& name);

// Refuses, for "Stego Encrypt", an output that is the cover and an image that is the input.
Status check_stego_inputs(const StegoEncryptRequest& request, const InputFile& in,
                          const ImageRows& cover);

// Writes the cipher's output of "Stego Encrypt", n bytes, into a file that is committed with
// the image (finish_stego_encrypt), with the permissions of what it is made from.
StatusOr<OutputFile> write_stego_output(const Endpoint& output, std::optional<unsigned> permissions,
                                        const unsigned char* data, std::size_t n, Outcome& outcome);
// Puts the cipher's output and the image in place together, prints the end mark, and says
// what was done: bytes hidden in image_out.
StatusOr<Outcome> finish_stego_encrypt(OutputFile& output, OutputFile& image,
                                       const std::string& image_out, std::uint64_t bytes,
                                       std::ostream& console, Outcome outcome);

// The start of "Decrypt from image": checks that the key can decrypt and that both outputs can
// be written, before anything is extracted; then prints the start mark, opens the image and
// prints its size.
StatusOr<ImageRows> start_stego_decrypt(const StegoDecryptRequest& request, std::ostream& console);

// The two outputs of "Decrypt from image": the extracted bytes and the decrypted ones, each
// with the image's permissions and room for length bytes. Where both name one file, there is
// only the decrypted one, which ends up holding what decrypting the file in place would leave.
struct DecryptOutputs {
  std::optional<OutputFile> extracted;
  OutputFile output;
  // Keeps extracted bytes, unless they go nowhere of their own.
  Status Keep(const unsigned char* bytes, std::size_t n) {
    return extracted ? extracted->Write(bytes, n) : Status::Ok();
  }
  // Commits both together, prints the end mark and the count, and says what was done.
  StatusOr<Outcome> Finish(const StegoDecryptRequest& request, std::uint64_t bytes,
                           std::ostream& console, Outcome outcome);
};
StatusOr<DecryptOutputs> open_decrypt_outputs(const StegoDecryptRequest& request,
                                              std::optional<unsigned> permissions,
                                              std::uint64_t length, Outcome& outcome);

// A command from a file to a file: step() writes output and returns the bytes it took; then
// the count is printed and the outcome says what was written, with a note for other links.
template <typename Step>
StatusOr<Outcome> file_to_file(const Endpoint& output, std::ostream& console, Step&& step) {
  Outcome outcome;
  note_replacement(output, outcome);
  StatusOr<std::uint64_t> count = step();
  if (!count.ok()) return count.status();
  print_count(console, *count);
  outcome.bytes = *count;
  outcome.written = output.path;
  return outcome;
}

// Turns an allocation that cannot be met anywhere in a command into its error.
template <typename Command>
auto guarded(Command&& command) -> decltype(command()) {
  try {
    return command();
  } catch (const std::bad_alloc&) {
    return Status::Error(kMemoryUnavailable);
  }
}

}  // namespace quorlix::command_parts

#endif  // QUORLIX_COMMANDS_COMMAND_PARTS_H_
