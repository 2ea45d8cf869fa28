// What the form windows tell the user when a command fails: a short primary text, the detail
// and what to do as secondary text, the line for the status line, and the entry that the
// failure names, which takes the focus. The engine's one-line messages (which the command line
// prints as they are) are only presented here: capitalized, with separators in their numbers,
// and with a hint where one helps. What a failure is about comes from the Status beside its
// message, so that the alerts are the same in every language.
#ifndef QUORLIX_APP_ALERTS_H_
#define QUORLIX_APP_ALERTS_H_

#include <array>
#include <string>

#include "io/status.h"

namespace quorlix::app {

// A form window's entries, as messages name them.
enum class Field { kNone, kInput, kOutput, kImage, kKey };

struct Alert {
  std::string primary;    // short, starting with a capital
  std::string secondary;  // the whole message, then what to do
  std::string line;       // for the status line: the whole message, on one line
  Field field = Field::kNone;
};

struct AlertContext {
  // The label of each field's row as shown, without its trailing blank, indexed by Field.
  std::array<std::string, 5> labels;
  // Whether the engine's "image file" is the image entry (the decryption window); in the
  // encryption window it is the saved image, and the image entry is the "cover".
  bool image_file_is_entry = false;
  std::string working_folder;  // where image.bmp is saved
  bool seal_hint = false;      // the image could be sealed, and Seal is not ticked
};

// "Enter Input File is empty".
Alert empty_field_alert(Field field, const AlertContext& context);
Alert failure_alert(const Status& failure, const AlertContext& context);

// Whether a design-format read failed in a way that a sealed image would explain: a header
// that promises more than the image holds, or a JPEG.
bool suggests_seal(const Status& failure);

// Numbers of four digits or more, outside quoted names, with the language's separator between
// each group of three: "promises 6836778 bytes" reads "promises 6,836,778 bytes".
std::string with_separators(const std::string& text);
std::string capitalized(std::string text);

}  // namespace quorlix::app

#endif  // QUORLIX_APP_ALERTS_H_
