// What the commands share: their console lines, notes and refusals. For commands/ alone.
#ifndef QUORLIX_COMMANDS_COMMAND_PARTS_H_
#define QUORLIX_COMMANDS_COMMAND_PARTS_H_

#include <cstdint>
#include <new>
#include <ostream>
#include <string>

#include "commands/commands.h"
#include "image/image.h"
#include "io/endpoint.h"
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

// A note for an output that is replaced while other hard links still name the old file.
void note_other_links(const Endpoint& output, Outcome& outcome);

// The title of the preview, before the name of the image that it saves.
inline constexpr char kPreviewTitle[] = "QUORLIX preview: close it or press a key to save ";

// What an analysis of an image that the design's layout has just been hidden in finds, as a
// note for the status line.
std::string analysis_note(const Image& image);

// The refusal of a cover too small for a payload.
Status cover_too_small(const std::string& cover, std::int64_t capacity, const std::string& payload,
                       const std::string& needs);

// Checks that output and image_out are two different writable files, and that image_out names
// a format that keeps hidden bytes.
Status check_stego_outputs(const Endpoint& output, const std::string& image_out);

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
