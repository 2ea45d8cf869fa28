#include "app/alerts.h"

#include <cctype>
#include <utility>
#include <vector>

namespace quorlix::app {
namespace {

// The texts of the alerts, in one place.
constexpr char kIsEmpty[] = " is empty";
constexpr char kTypeOrChoose[] =
    "Type a name into it, or choose a file with the button at its end (Ctrl+O).";
constexpr char kTypeTheKey[] = "Type the key into it.";
constexpr char kCheckTheName[] =
    "Check the name in \xe2\x80\x9c%s\xe2\x80\x9d, or choose the file with the button at the end "
    "of the entry (Ctrl+O).";
constexpr char kSavedInFolder[] = " in the folder \"%s\"";
constexpr char kStartElsewhere[] =
    "The image is saved in the folder that QUORLIX was started from. Start it from a folder that "
    "you may write in.";
constexpr char kTickSeal[] = "If the image was sealed, tick Seal and try again.";
constexpr char kCheckTheKey[] = "Check the key, and whether Seal was ticked when it was made.";
constexpr char kLargerCover[] = "Choose a larger cover image, or a smaller file.";
constexpr char kNoHiddenData[] = "The image holds no hidden data";
constexpr char kCoverTooSmall[] = "The cover image is too small";
constexpr char kNoMemory[] = "Not enough memory";

std::string Format(const char* pattern, const std::string& value) {
  std::string out = pattern;
  const std::size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The entry that a message names first; a wrong key names the key whatever else it says.
Field NamedField(const std::string& message, const AlertContext& context) {
  if (Contains(message, "wrong key") || Contains(message, "the key")) return Field::kKey;
  const std::pair<const char*, Field> roles[] = {
      {"input file \"", Field::kInput},
      {"output file \"", Field::kOutput},
      {"image file \"", context.image_file_is_entry ? Field::kImage : Field::kNone},
      {"cover \"", Field::kImage},
  };
  std::size_t first = std::string::npos;
  Field field = Field::kNone;
  for (const auto& [role, named] : roles) {
    const std::size_t at = message.find(role);
    if (named != Field::kNone && at < first) {
      first = at;
      field = named;
    }
  }
  return field;
}

// The saved image's name when the message is about writing it, else empty.
std::string SavedImage(const std::string& message, const AlertContext& context) {
  if (context.image_file_is_entry) return "";
  for (const char* name : {"image.bmp", "image.jpg"}) {
    if (StartsWith(message, "cannot ") && Contains(message, "image file \"") &&
        Contains(message, (std::string("\"") + name + "\"").c_str())) {
      return name;
    }
  }
  return "";
}

std::string Primary(const std::string& message) {
  if (message == "Memory unavaliable") return kNoMemory;
  if (Contains(message, "holds no hidden data")) return kNoHiddenData;
  if (StartsWith(message, "cover \"") && Contains(message, " needs ")) return kCoverTooSmall;
  std::size_t end = message.size();
  if (StartsWith(message, "cannot ")) {
    end = message.find(" \"");
  } else {
    for (const char* stop : {": ", "; ", " ("}) end = std::min(end, message.find(stop));
  }
  return capitalized(message.substr(0, end));
}

// The message as a sentence of its own.
std::string Sentence(std::string text) {
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

}  // namespace

std::string capitalized(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

std::string with_separators(const std::string& text) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') quoted = !quoted;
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
    const bool part_of_word =
        end < text.size() && (std::isalpha(static_cast<unsigned char>(text[end])) ||
                              (text[end] == '.' && end + 1 < text.size() &&
                               std::isdigit(static_cast<unsigned char>(text[end + 1]))));
    if (!part_of_word) {
      for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
    }
    out += digits;
    i = end;
  }
  return out;
}

bool suggests_seal(const std::string& message) {
  return Contains(message, "its header promises") || Contains(message, "it is a lossy JPEG");
}

Alert empty_field_alert(Field field, const AlertContext& context) {
  Alert alert;
  const std::string& label = context.labels[static_cast<std::size_t>(field)];
  alert.primary = label + kIsEmpty;
  alert.secondary = field == Field::kKey ? kTypeTheKey : kTypeOrChoose;
  alert.line = alert.primary;
  alert.field = field;
  return alert;
}

Alert failure_alert(const std::string& message, const AlertContext& context) {
  Alert alert;
  alert.field = NamedField(message, context);
  alert.primary = Primary(message);
  std::string detail = capitalized(with_separators(message));
  std::vector<std::string> hints;
  if (!SavedImage(message, context).empty() && !context.working_folder.empty()) {
    detail += Format(kSavedInFolder, context.working_folder);
    hints.push_back(kStartElsewhere);
  } else if (Contains(message, "No such file or directory") && alert.field != Field::kNone &&
             alert.field != Field::kKey) {
    hints.push_back(Format(kCheckTheName, context.labels[static_cast<std::size_t>(alert.field)]));
  }
  if (context.seal_hint) hints.push_back(kTickSeal);
  if (Contains(message, "wrong key")) hints.push_back(kCheckTheKey);
  if (alert.primary == kCoverTooSmall) hints.push_back(kLargerCover);
  alert.line = context.seal_hint ? Sentence(detail) + " " + kTickSeal : detail;
  alert.secondary = Sentence(detail);
  for (const std::string& hint : hints) alert.secondary += "\n\n" + hint;
  return alert;
}

}  // namespace quorlix::app
