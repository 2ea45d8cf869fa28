// The texts that people read, in their language: GNU gettext in the domain "quorlix", whose
// catalogues a program finds beside itself (the build tree's locale folder) or where it is
// installed (share/locale, relative to the program). Until a program starts translating, every
// text is its English source, the design's own, so that the engine and its tests give the same
// texts in any environment. Messages are whole templates with placeholders, never sentences put
// together from pieces: "%s" takes the next argument, "%2$s" the second, "%%" is a percent sign.
#ifndef QUORLIX_IO_TRANSLATE_H_
#define QUORLIX_IO_TRANSLATE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Marks a text for the catalogue where it is defined (a table, a constant); it is translated
// with tr where it is shown.
#ifndef N_
#define N_(text) text
#endif
// Marks a text with its context (see tr_ctx) where it is defined.
#define NC_(context, text) text
// Marks the two forms of a text for n things, for one and for more (see tr_n), where they are
// defined: they stand for two initialisers.
#define NN_(one, more) one, more

namespace quorlix {

// Sets the locale from the environment (numbers keep the C locale's form, as files and scripts
// read them), binds the catalogues in UTF-8 and turns translation on. The programs call it
// first thing in main.
void start_translating();

// The text in the user's language, or text itself when the catalogue has none.
const char* tr(const char* text);
// The form of the text for n things: singular for n == 1 in English.
const char* tr_n(const char* singular, const char* plural, std::uint64_t n);
// A text whose English is too short to say which translation it needs, with its context.
const char* tr_ctx(const char* context, const char* text);

// One of several whole templates, chosen by what the sentence is about (a file's role, a
// purpose), where each has a sentence of its own.
struct KeyedText {
  const char* key;
  const char* text;  // the catalogue's source
};
// The text for key, translated; null when the table has none.
const char* tr_keyed(const KeyedText* table, std::size_t n, const std::string& key);
template <std::size_t N>
const char* tr_keyed(const KeyedText (&table)[N], const std::string& key) {
  return tr_keyed(table, N, key);
}

// The template with its placeholders filled: "%s" takes the arguments in turn, "%N$s" the N-th
// (from 1), "%%" gives "%". A placeholder without an argument, or anything else after a "%",
// stays as it is.
std::string fill_in(const std::string& pattern, const std::vector<std::string>& args);

}  // namespace quorlix

#endif  // QUORLIX_IO_TRANSLATE_H_
