/*
 * Builds the texts that a form window shows for a failed command or an empty entry. failure_alert
 * takes the entry and the primary text from the Status's kind, action and role, then turns the
 * engine's message into the detail and adds the hints that the failure and the AlertContext call
 * for. The message is cut up for a primary text only when neither the kind nor the action gives
 * one. empty_field_alert needs just the field and its label. No state is kept between calls.
 */
#include "app/alerts.h"

#include <cctype>
#include <cerrno>
#include <utility>
#include <vector>

#include "io/numbers.h"
#include "io/translate.h"

namespace quorlix::app {
namespace {

// The texts of the alerts, in one place.
// TRANSLATORS: the primary text of an alert about an empty entry, named by its label.
constexpr char kIsEmpty[] = N_("%s is empty");
// N_ only marks the literal for translation, since a constexpr array cannot hold the result of a
// call; the functions below pass it through tr when they build an alert.
constexpr char kTypeOrChoose[] =
    N_("Type a name into it, or choose a file with the button at its end (Ctrl+O).");
constexpr char kTypeTheKey[] = N_("Type the key into it.");
constexpr char kCheckTheName[] =
    // TRANSLATORS: %s is the label of the entry that names the file.
    N_("Check the name in \xe2\x80\x9c%s\xe2\x80\x9d, or choose the file with the button at the "
       "end of the entry (Ctrl+O).");
// TRANSLATORS: a failure to write image.bmp, then the folder that it was to be saved in.
constexpr char kSavedInFolder[] = N_("%s in the folder \"%s\"");
constexpr char kStartElsewhere[] =
    N_("The image is saved in the folder that QUORLIX was started from. Start it from a folder "
       "that you may write in.");
constexpr char kTickSeal[] = N_("If the image was sealed, tick Seal and try again.");
constexpr char kCheckTheKey[] = N_("Check the key, and whether Seal was ticked when it was made.");
constexpr char kLargerCover[] = N_("Choose a larger cover image, or a smaller file.");
constexpr char kNoHiddenData[] = N_("The image holds no hidden data");
constexpr char kCoverTooSmall[] = N_("The cover image is too small");
constexpr char kNoMemory[] = N_("Not enough memory");

using Kind = Status::Kind;

// The entry that the failure names first; a failure about the key names the key.
Field NamedField(const Status& failure, const AlertContext& context) {
  // The kind is tested before the role, because a wrong-key failure can carry the role "image
  // file" and would otherwise send the focus to the image entry.
  if (failure.kind() == Kind::kKey || failure.kind() == Kind::kWrongKey) return Field::kKey;
  const std::string& role = failure.role();
  if (role == "input file") return Field::kInput;
  if (role == "output file") return Field::kOutput;
  if (role == "image file") return context.image_file_is_entry ? Field::kImage : Field::kNone;
  if (role == "cover") return Field::kImage;
  return Field::kNone;
}

// Whether the failure is about writing the saved image, which the encryption window has no
// entry for.
bool AboutSavedImage(const Status& failure, const AlertContext& context) {
  // The path must be exactly one of the two bare names, so a failure with a full path gets neither
  // the folder nor its hint.
  return !context.image_file_is_entry && failure.action() == "write" &&
         failure.role() == "image file" &&
         (failure.path() == "image.bmp" || failure.path() == "image.jpg");
}

// The message's first clause: up to its first colon, semicolon or parenthesis.
std::string FirstClause(const std::string& message) {
  std::size_t end = message.size();
  // find returns npos, the largest size_t, for a stop that is absent, so min then leaves end
  // alone; with no stop at all the whole message is kept.
  for (const char* stop : {": ", "; ", " ("}) end = std::min(end, message.find(stop));
  return capitalized(message.substr(0, end));
}

std::string Primary(const Status& failure) {
  switch (failure.kind()) {
    case Kind::kNoMemory:
      return tr(kNoMemory);
    case Kind::kNoHiddenData:
    case Kind::kImpossibleHeader:
      return tr(kNoHiddenData);
    case Kind::kCoverTooSmall:
      return tr(kCoverTooSmall);
    default:
      break;
  }
  if (!failure.action().empty()) {
    // A null title falls through to the message's first clause, which, unlike a title made from
    // action and role, can include the quoted path.
    if (const char* title = path_error_title(failure.action(), failure.role())) return title;
  }
  return FirstClause(failure.message());
}

// The message as a sentence of its own.
std::string Sentence(std::string text) {
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

}  // namespace

std::string capitalized(std::string text) {
  // The cast matters because toupper is undefined for a negative char, which a byte of a UTF-8
  // letter can be.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

std::string with_separators(const std::string& text) {
  const std::string separator = digit_group_separator();
  // Names are quoted "so" in English, „so“ in German.
  const std::string opening = "\xe2\x80\x9e", closing = "\xe2\x80\x9c";
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') quoted = !quoted;
    if (text.compare(i, opening.size(), opening) == 0) quoted = true;
    if (text.compare(i, closing.size(), closing) == 0) quoted = false;
    // A digit after a letter, digit, point or comma never starts a number. This also keeps the
    // loop from picking up the tail of a digit run that it is copying byte by byte, as in "v2048".
    const bool starts_number = !quoted && std::isdigit(static_cast<unsigned char>(c)) &&
                               (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) ||
                                            text[i - 1] == '.' || text[i - 1] == ','));
    if (!starts_number) {
      out += c;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    std::string digits = text.substr(i, end - i);
    // A letter next, or a point or comma with a digit after it, means a size, a decimal or a
    // number already grouped. A comma before a blank is plain punctuation, so "5000, then" is
    // still grouped.
    const bool part_of_word =
        end < text.size() && (std::isalpha(static_cast<unsigned char>(text[end])) ||
                              ((text[end] == '.' || text[end] == ',') && end + 1 < text.size() &&
                               std::isdigit(static_cast<unsigned char>(text[end + 1]))));
    if (!part_of_word) {
      // Works from the right, so an insertion does not shift the places still to come: 6836778 has
      // 7 digits, at is 4 and then 1, giving 6,836,778. at is signed because it ends at zero or
      // below; three digits start at 0 and stay whole.
      for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(at, separator);
      }
    }
    out += digits;
    i = end;
  }
  return out;
}

// Looks at the kind alone. failure_alert does not call this: it goes by context.seal_hint, which
// the caller must set beforehand.
bool suggests_seal(const Status& failure) {
  return failure.kind() == Kind::kImpossibleHeader || failure.kind() == Kind::kLossyJpeg;
}

Alert empty_field_alert(Field field, const AlertContext& context) {
  Alert alert;
  // labels is indexed by the enum's value, so its order must follow Field.
  const std::string& label = context.labels[static_cast<std::size_t>(field)];
  alert.primary = fill_in(tr(kIsEmpty), {label});
  alert.secondary = tr(field == Field::kKey ? kTypeTheKey : kTypeOrChoose);
  alert.line = alert.primary;
  alert.field = field;
  return alert;
}

Alert failure_alert(const Status& failure, const AlertContext& context) {
  Alert alert;
  alert.field = NamedField(failure, context);
  alert.primary = Primary(failure);
  // Separators go in before the folder is added below, so digits in the folder's name are left as
  // they are.
  std::string detail = capitalized(with_separators(failure.message()));
  std::vector<std::string> hints;
  if (AboutSavedImage(failure, context) && !context.working_folder.empty()) {
    detail = fill_in(tr(kSavedInFolder), {detail, context.working_folder});
    hints.push_back(tr(kStartElsewhere));
  } else if (failure.error_number() == ENOENT && alert.field != Field::kNone &&
             alert.field != Field::kKey) {
    hints.push_back(
        fill_in(tr(kCheckTheName), {context.labels[static_cast<std::size_t>(alert.field)]}));
  }
  if (context.seal_hint) hints.push_back(tr(kTickSeal));
  if (failure.kind() == Kind::kWrongKey) hints.push_back(tr(kCheckTheKey));
  if (failure.kind() == Kind::kCoverTooSmall) hints.push_back(tr(kLargerCover));
  // The status line has room for the seal hint only, joined as a second sentence; the other hints
  // appear just in the secondary text, each as its own paragraph.
  alert.line = context.seal_hint ? Sentence(detail) + " " + tr(kTickSeal) : detail;
  alert.secondary = Sentence(detail);
  for (const std::string& hint : hints) alert.secondary += "\n\n" + hint;
  return alert;
}

}  // namespace quorlix::app
