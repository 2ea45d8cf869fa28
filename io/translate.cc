#include "io/translate.h"

#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <vector>

namespace quorlix {
namespace {

constexpr char kDomain[] = "quorlix";
// gettext's separator between a context and its text in a catalogue's key.
constexpr char kContextEnd = '\004';

std::atomic<bool> translating{false};

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where the catalogues are: beside the program in the build tree, which has a locale folder
// there, else where an install puts them relative to the program (the same under any prefix,
// so that a package finds them too), else where this build installs them. An installed
// program's own folder holds no locale folder (/usr/bin/locale is a program).
std::string CatalogueFolder() {
  std::vector<char> path(4096);
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size() - 1) return QUORLIX_LOCALEDIR;
  std::string folder(path.data(), static_cast<std::size_t>(n));
  folder.erase(folder.rfind('/'));
  if (IsFolder(folder + "/locale")) return folder + "/locale";
  return folder + "/" QUORLIX_LOCALE_FROM_PROGRAMS;
}

}  // namespace

void start_translating() {
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  const std::string folder = CatalogueFolder();
  ::bindtextdomain(kDomain, folder.c_str());
  ::bind_textdomain_codeset(kDomain, "UTF-8");
  translating = true;
}

// An empty text stays empty: gettext would give the catalogue's header for it.
const char* tr(const char* text) {
  return translating && *text != '\0' ? ::dgettext(kDomain, text) : text;
}

const char* tr_n(const char* singular, const char* plural, std::uint64_t n) {
  if (translating) return ::dngettext(kDomain, singular, plural, static_cast<unsigned long>(n));
  return n == 1 ? singular : plural;
}

const char* tr_ctx(const char* context, const char* text) {
  if (!translating) return text;
  // As gettext.h's pgettext: the key is the context, the separator and the text; a key that the
  // catalogue lacks comes back as it went in.
  const std::string key = std::string(context) + kContextEnd + text;
  const char* found = ::dgettext(kDomain, key.c_str());
  return found == key.c_str() || std::strcmp(found, key.c_str()) == 0 ? text : found;
}

const char* tr_keyed(const KeyedText* table, std::size_t n, const std::string& key) {
  for (std::size_t i = 0; i < n; ++i) {
    if (key == table[i].key) return tr(table[i].text);
  }
  return nullptr;
}

std::string fill_in(const std::string& pattern, const std::vector<std::string>& given) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += pattern[i++];
      continue;
    }
    if (pattern[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    if (pattern[i + 1] == 's') {
      if (next < given.size()) {
        out += given[next++];
      } else {
        out += "%s";
      }
      i += 2;
      continue;
    }
    // %N$s
    std::size_t end = i + 1, number = 0;
    while (end < pattern.size() && pattern[end] >= '0' && pattern[end] <= '9' && number < 1000) {
      number = number * 10 + static_cast<std::size_t>(pattern[end] - '0');
      ++end;
    }
    if (end > i + 1 && end + 1 < pattern.size() && pattern[end] == '$' && pattern[end + 1] == 's' &&
        number >= 1 && number <= given.size()) {
      out += given[number - 1];
      i = end + 2;
      continue;
    }
    out += pattern[i++];
  }
  return out;
}

}  // namespace quorlix
