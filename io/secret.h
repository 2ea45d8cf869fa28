// Secrets in memory. The key, and every buffer of ours that held it, is wiped before its memory
// is freed, so that no later allocation, crash report or saved image can show it.
#ifndef QUORLIX_IO_SECRET_H_
#define QUORLIX_IO_SECRET_H_

#include <string.h>

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace quorlix {

inline void wipe(void* bytes, std::size_t n) { ::explicit_bzero(bytes, n); }

// Wipes the whole of the string's buffer, not just its current length, and empties it.
inline void wipe(std::string& s) {
  s.resize(s.capacity());
  ::explicit_bzero(s.data(), s.size());
  s.clear();
}

inline void wipe(std::vector<unsigned char>& bytes) {
  // An empty vector may have no buffer at all, which explicit_bzero must not be given.
  if (!bytes.empty()) ::explicit_bzero(bytes.data(), bytes.size());
}

// The same for a vector of numbers derived from a key (tables, positions).
template <typename T>
void wipe(std::vector<T>& values) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (!values.empty()) ::explicit_bzero(values.data(), values.size() * sizeof(T));
}

// Wipes a string or a byte vector when the scope that owns it ends, on every path out of it.
template <typename Buffer>
class WipeOnExit {
 public:
  explicit WipeOnExit(Buffer& buffer) : buffer_(buffer) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe(buffer_); }

 private:
  Buffer& buffer_;
};

}  // namespace quorlix

#endif  // QUORLIX_IO_SECRET_H_
