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

StatusOr<char_array> file_to_string(std::string path, std::int64_t max_bytes) {
  StatusOr<InputFile> in = InputFile::Open(path, "payload file");
  if (!in.ok()) return in.status();
  if (in->size() > max_bytes) {
    return Status::Error("payload file \"" + path + "\" is " + std::to_string(in->size()) +
                         " bytes, more than the image can hold (" + std::to_string(max_bytes) +
                         " bytes)");
  }
  StatusOr<char_array> buffer = make_char_array(in->size());
  if (!buffer.ok()) return buffer;
  Status read = in->ReadExactly(buffer->data.get(), static_cast<std::size_t>(buffer->size));
  if (!read.ok()) return read;
  return buffer;
}

Status string_to_file(const char_array& buffer, std::string path) {
  StatusOr<OutputFile> out = OutputFile::Create(path, "output file");
  if (!out.ok()) return out.status();
  if (buffer.size > 0) {
    Status put = out->Write(buffer.data.get(), static_cast<std::size_t>(buffer.size));
    if (!put.ok()) return put;
  }
  return out->Commit();
}

}  // namespace quorlix
