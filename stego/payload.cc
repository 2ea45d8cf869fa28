#include "stego/payload.h"

#include "io/input_file.h"
#include "io/output_file.h"

namespace quorlix {

StatusOr<char_array> make_char_array(std::int64_t size) {
  char_array buffer;
  buffer.data.reset(static_cast<char*>(std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1)));
  if (!buffer.data) return Status::Error(kMemoryUnavailable);
  buffer.size = size;
  return buffer;
}

namespace {

Status TooLarge(const InputFile& in, const std::string& size, std::int64_t max_bytes) {
  return Status::Error("payload file \"" + in.name() + "\" is " + size +
                       " bytes, more than the image can hold (" + std::to_string(max_bytes) +
                       " bytes)");
}

// A stream's bytes to its end, in a buffer that grows as they come, up to max_bytes.
StatusOr<char_array> ReadStream(InputFile& in, std::int64_t max_bytes) {
  char_array buffer;
  std::size_t capacity = 0;
  for (;;) {
    if (static_cast<std::size_t>(buffer.size) == capacity) {
      capacity = capacity ? 2 * capacity : 1 << 16;
      char* grown = static_cast<char*>(std::realloc(buffer.data.get(), capacity));
      if (grown == nullptr) return Status::Error(kMemoryUnavailable);
      buffer.data.release();
      buffer.data.reset(grown);
    }
    StatusOr<std::size_t> got =
        in.Read(buffer.data.get() + buffer.size, capacity - static_cast<std::size_t>(buffer.size));
    if (!got.ok()) return got.status();
    if (*got == 0) return buffer;
    buffer.size += static_cast<std::int64_t>(*got);
    if (buffer.size > max_bytes)
      return TooLarge(in, "more than " + std::to_string(max_bytes), max_bytes);
  }
}

}  // namespace

StatusOr<char_array> file_to_string(Endpoint path, std::int64_t max_bytes) {
  StatusOr<InputFile> in = InputFile::Open(path, "payload file");
  if (!in.ok()) return in.status();
  if (in->size() < 0) return ReadStream(*in, max_bytes);
  if (in->size() > max_bytes) return TooLarge(*in, std::to_string(in->size()), max_bytes);
  StatusOr<char_array> buffer = make_char_array(in->size());
  if (!buffer.ok()) return buffer;
  Status read = in->ReadExactly(buffer->data.get(), static_cast<std::size_t>(buffer->size));
  if (!read.ok()) return read;
  return buffer;
}

Status string_to_file(const char_array& buffer, Endpoint path, const char* role) {
  StatusOr<OutputFile> out = OutputFile::Create(path, role);
  if (!out.ok()) return out.status();
  if (buffer.size > 0) {
    Status put = out->Write(buffer.data.get(), static_cast<std::size_t>(buffer.size));
    if (!put.ok()) return put;
  }
  return out->Commit();
}

}  // namespace quorlix
