#include "stego/payload.h"

#include <algorithm>

namespace quorlix {

StatusOr<char_array> make_char_array(std::int64_t size) {
  char_array buffer;
  buffer.data.reset(static_cast<char*>(std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1)));
  if (!buffer.data) return Status::NoMemory();
  buffer.size = size;
  return buffer;
}

namespace {

// A stream's bytes to its end, up to max_bytes. The buffer is reserved whole at once (its pages
// are only taken as they fill), so that no copy of the bytes is left behind by growing it.
StatusOr<char_array> ReadStream(InputFile& in, std::int64_t max_bytes, const Status& too_large) {
  StatusOr<char_array> buffer = make_char_array(max_bytes + 1);
  if (!buffer.ok()) return buffer;
  std::int64_t size = 0;
  for (;;) {
    StatusOr<std::size_t> got =
        in.Read(buffer->data.get() + size, static_cast<std::size_t>(max_bytes + 1 - size));
    if (!got.ok()) return got.status();
    if (*got == 0) break;
    size += static_cast<std::int64_t>(*got);
    if (size > max_bytes) return too_large;
  }
  buffer->size = size;
  return buffer;
}

}  // namespace

StatusOr<const unsigned char*> PayloadBytes::Window(std::size_t from, std::size_t to) {
  to = std::min(to, size_);
  from = std::min(from, to);
  if (data_ != nullptr) return data_ + from;
  if (from < window_from_ || to > window_to_) {
    const std::size_t span = std::max(to - from, kWindowBytes);
    // Ahead of the bytes asked for, or behind them for runs that go backwards.
    const bool backwards = from < window_from_ && window_to_ > window_from_;
    window_to_ = backwards ? to : std::min(size_, from + span);
    window_from_ = backwards ? (to > span ? to - span : 0) : from;
    window_.resize(window_to_ - window_from_);
    Status read = file_->ReadExactlyAt(window_.data(), window_.size(),
                                       static_cast<std::int64_t>(window_from_));
    if (!read.ok()) {
      window_from_ = window_to_ = 0;
      return read;
    }
  }
  return window_.data() + (from - window_from_);
}

StatusOr<char_array> file_to_string(InputFile& in, std::int64_t max_bytes,
                                    const Status& too_large) {
  if (in.size() < 0) return ReadStream(in, max_bytes, too_large);
  if (in.size() > max_bytes) return too_large;
  StatusOr<char_array> buffer = make_char_array(in.size());
  if (!buffer.ok()) return buffer;
  Status read = in.ReadExactly(buffer->data.get(), static_cast<std::size_t>(buffer->size));
  if (!read.ok()) return read;
  return buffer;
}

}  // namespace quorlix
