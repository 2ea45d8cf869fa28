/*
 * Decides from a file's first bytes which decoder may read it, loads it, writes images as 24-bit
 * BMP and shows them on screen. load_image starts with Sniff, which hands BMP and PNM headers to
 * CheckBmp and CheckPnm; these hold the announced size against the pixel limit and the file's
 * length before CImg decodes it. Input that neither takes is converted to PNM inside a TempFolder
 * and goes through Sniff again, so the converter's output meets the same checks. CImg reports
 * trouble by throwing, and FromLibrary turns that into a Status.
 */
#include "stego/image_file.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio_ext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <vector>

#include "io/input_file.h"
#include "io/output_file.h"

// POSIX leaves it to the program to declare this; it is passed on so that convert runs with this
// process's environment, PATH included.
extern char** environ;

namespace quorlix {
namespace {

constexpr char kRole[] = "image file";

Status LoadError(const std::string& path, const std::string& reason) {
  return PathError("load", kRole, path, reason);
}

// CImg's messages may span lines; a Status is one line.
std::string OneLine(const char* text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

// An error that the image library raised: marked as already shown unless it is quiet.
Status FromLibrary(const Status& error) {
  // Reads back the mode that set_library_errors set: at 0 CImg throws without showing anything, so
  // the plain error is left for the caller to report.
  return cimg_library::cimg::exception_mode() == 0 ? error : Status::LibraryError(error.message());
}

Status FromLibrary(const char* action, const std::string& path,
                   const cimg_library::CImgException& e) {
  return FromLibrary(PathError(action, kRole, path, OneLine(e.what())));
}

// Reads four bytes, lowest first, whatever the host's byte order or the pointer's alignment. The
// top byte is widened to unsigned before the shift because 128 << 24 does not fit in an int.
std::uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

Status CheckPixels(const std::string& path, std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) {
    return LoadError(path, "the header gives no valid size (" + std::to_string(width) + " x " +
                               std::to_string(height) + ")");
  }
  // Each side is tested before the product is formed: two sides of at most 2^28 multiply to at
  // most 2^56, which fits in 64 bits.
  if (width > kMaxImagePixels || height > kMaxImagePixels || width * height > kMaxImagePixels) {
    return LoadError(path, "the header claims " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels, more than the " +
                               std::to_string(kMaxImagePixels) + " that this tool handles");
  }
  return Status::Ok();
}

Status Truncated(const std::string& path, std::int64_t have, std::int64_t need) {
  return LoadError(path, "the file is truncated (" + std::to_string(have) +
                             " bytes, its header needs " + std::to_string(need) + ")");
}

enum class Decoder { kBmp, kPnm, kConverter };

// Checks a BMP header against the file's size. Compressed BMPs go to the converter.
StatusOr<Decoder> CheckBmp(const std::string& path, const unsigned char* head, std::size_t got,
                           std::int64_t file_size) {
  // Sniff stops short of its 512 bytes only at the end of the file, so fewer than 54 means that
  // the 14-byte and 40-byte headers are not all there. The reads below stay inside those 54 bytes.
  if (got < 54) return Truncated(path, file_size, 54);
  const std::int64_t offset = Le32(head + 0x0A);
  const std::int64_t header_size = Le32(head + 0x0E);
  const std::int64_t palette = Le32(head + 0x2E);
  // Width and height are signed in the file. Going through int32_t keeps the sign, and the 64-bit
  // result lets even the lowest 32-bit height be negated below without overflow. A negative height
  // marks rows stored top to bottom.
  const std::int64_t width = static_cast<std::int32_t>(Le32(head + 0x12));
  std::int64_t height = static_cast<std::int32_t>(Le32(head + 0x16));
  const unsigned bpp = head[0x1C] | (head[0x1D] << 8);
  const std::uint32_t compression = Le32(head + 0x1E);
  if (height < 0) height = -height;
  Status size = CheckPixels(path, width, height);
  if (!size.ok()) return size;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    return LoadError(path, "unsupported BMP depth of " + std::to_string(bpp) + " bits");
  }
  // CImg reads the info header as at least the 40-byte kind, then the palette of up to
  // 2^bpp colours; anything else would send its offsets astray.
  if (header_size < 40 || header_size > 1024) {
    return LoadError(path, "unsupported BMP header of " + std::to_string(header_size) + " bytes");
  }
  if (bpp < 16 && palette > (std::int64_t{1} << bpp)) {
    return LoadError(path, "the BMP palette claims " + std::to_string(palette) + " colours for " +
                               std::to_string(bpp) + "-bit pixels");
  }
  // Values 0 and 3 are plain and bit-field pixels, whose rows have a fixed length; the size worked
  // out below holds only for those.
  if (compression != 0 && compression != 3) return Decoder::kConverter;
  // A palette count of 0 stands for the full 2^bpp colours, so an 8-bit image with 0 here has 256
  // entries of 4 bytes.
  const std::int64_t colours = bpp < 16 ? (palette ? palette : std::int64_t{1} << bpp) : 0;
  // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
  // words, 16 bytes.
  const std::int64_t row_bytes = (width * bpp + 31) / 32 * 4;
  std::int64_t pixels_at = 14 + header_size + 4 * colours;
  // The later of the two positions counts, so a small offset in the header cannot lower the size
  // that the file must have.
  if (offset > pixels_at) pixels_at = offset;
  const std::int64_t need = pixels_at + row_bytes * height;
  if (file_size < need) return Truncated(path, file_size, need);
  return Decoder::kBmp;
}

// Parses the PNM header (magic, width, height and, except for bitmaps, the largest value),
// skipping comments, and checks that the file can hold the samples it announces.
StatusOr<Decoder> CheckPnm(const std::string& path, const unsigned char* head, std::size_t got,
                           std::int64_t file_size) {
  // Sniff calls this only when the second byte is '1' to '6', so kind is 1 to 6.
  const int kind = head[1] - '0';
  const int fields = (kind == 1 || kind == 4) ? 2 : 3;
  std::int64_t values[3] = {0, 0, 0};
  std::size_t i = 2;
  for (int f = 0; f < fields; ++f) {
    // Loops because a comment may be followed by more blanks or another comment.
    for (;;) {  // whitespace and comments
      while (i < got && std::isspace(head[i])) ++i;
      if (i < got && head[i] == '#') {
        while (i < got && head[i] != '\n') ++i;
        continue;
      }
      break;
    }
    // Only the bytes that Sniff read are searched, so a header whose fields reach past its buffer
    // is refused here as well.
    if (i >= got || !std::isdigit(head[i])) {
      return LoadError(path, "the PNM header is damaged or truncated");
    }
    // A value stops growing once it exceeds kMaxImagePixels, which keeps it far from overflow
    // however many digits follow. For a width or height the unread digits do not matter, since
    // CheckPixels then refuses the image.
    while (i < got && std::isdigit(head[i]) && values[f] <= kMaxImagePixels) {
      values[f] = values[f] * 10 + (head[i++] - '0');
    }
  }
  Status size = CheckPixels(path, values[0], values[1]);
  if (!size.ok()) return size;
  const std::int64_t pixels = values[0] * values[1];
  // Binary samples take two bytes each when the largest value does not fit in one.
  const std::int64_t sample = (fields == 3 && values[2] > 255) ? 2 : 1;
  const std::int64_t samples = pixels * ((kind == 3 || kind == 6) ? 3 : 1);
  std::int64_t need = 0;
  switch (kind) {
    case 1:
      need = pixels;
      break;  // one digit per pixel at least
    case 2:
    case 3:
      // The last sample needs no separator: two grey samples such as "0 0" take 2 * 2 - 1 = 3
      // bytes.
      need = 2 * samples - 1;
      break;  // a digit and a separator
    case 4:
      // Each row starts on a new byte, so 10 pixels take (10 + 7) / 8 = 2 bytes.
      need = (values[0] + 7) / 8 * values[1];
      break;  // packed bits
    default:
      need = samples * sample;
      break;  // binary samples
  }
  // i is just past the last header digit, and one blank separates it from the samples. "P6 4 2
  // 255" ends at i = 10, so with 4 * 2 * 3 = 24 sample bytes the file needs 24 + 10 + 1 = 35.
  need += static_cast<std::int64_t>(i) + 1;
  if (file_size < need) return Truncated(path, file_size, need);
  return Decoder::kPnm;
}

// A private temporary folder, removed with everything in it.
struct TempFolder {
  // Empty when the folder could not be made; ConvertToPnm tests for that.
  std::string path;
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorlix-convert-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern holds the real name only after success.
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

// The path as an argument that ImageMagick takes for a plain file name: "./" keeps a leading
// "fmt:", "|" or "@" from being read as a format, a pipe or a list, and "[0]" takes the first
// frame only, so a trailing "[...]" in the name is not read as a frame selection either.
std::string ConverterArgument(const std::string& path) {
  // "cat.png" becomes "./cat.png[0]", while "/a/cat.png" only gains the "[0]".
  return (path[0] == '/' ? path : "./" + path) + "[0]";
}

// Has `convert` write the image at path as 8-bit PNM into folder; returns the PNM's path.
StatusOr<std::string> ConvertToPnm(const std::string& path, const TempFolder& folder) {
  if (folder.path.empty()) return LoadError(path, "no temporary folder for the converter");
  const std::string out = folder.path + "/image.pnm";
  const std::string log = folder.path + "/convert.log";
  // A depth of 8 gives one byte per sample, and the "pnm:" prefix fixes the output format.
  std::vector<std::string> args = {"convert", ConverterArgument(path), "-depth", "8", "pnm:" + out};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged until the spawn; the null
  // pointer added after the loop ends the list.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The child's error output goes to a file, whose first line becomes part of the error message if
  // the conversion fails.
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  // posix_spawnp returns the error number itself, which is why strerror below takes spawned and
  // not errno.
  int spawned = posix_spawnp(&pid, "convert", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return LoadError(path,
                     "it is neither BMP nor PNM, and ImageMagick's convert, which reads "
                     "other formats, cannot be run (" +
                         std::string(std::strerror(spawned)) + ")");
  }
  int status = 0;
  // A signal can interrupt the wait; it is repeated so that the output is not looked at while
  // convert is still writing.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !std::filesystem::exists(out)) {
    std::ifstream in(log);
    std::string first;
    std::getline(in, first);
    std::string reason = "not an image that this tool or ImageMagick's convert can read";
    if (!first.empty()) reason += " (" + OneLine(first.c_str()) + ")";
    return LoadError(path, reason);
  }
  return out;
}

// Checks the file's header and returns the decoder that reads it.
StatusOr<Decoder> Sniff(const std::string& path) {
  StatusOr<InputFile> in = InputFile::Open(path, kRole);
  if (!in.ok()) return in.status();
  unsigned char head[512] = {};
  std::size_t got = 0;
  // A read may give fewer bytes than asked for, so this goes on until the buffer is full or a read
  // gives 0, the end of the file.
  while (got < sizeof head) {
    StatusOr<std::size_t> n = in->Read(head + got, sizeof head - got);
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    got += *n;
  }
  if (got >= 2 && head[0] == 'B' && head[1] == 'M') return CheckBmp(path, head, got, in->size());
  if (got >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6') {
    return CheckPnm(path, head, got, in->size());
  }
  if (got == 0) return LoadError(path, "the file is empty");
  return Decoder::kConverter;
}

}  // namespace

// The mode is a setting of the whole CImg library, not of one image, and it also decides what kind
// of Status FromLibrary returns.
void set_library_errors(LibraryErrors mode) {
  switch (mode) {
    case LibraryErrors::kQuiet:
      cimg_library::cimg::exception_mode(0);
      break;
    case LibraryErrors::kConsoleAndWindow:
      cimg_library::cimg::exception_mode(2);
      break;
  }
}

StatusOr<Image> load_image(const std::string& path) {
  StatusOr<Decoder> decoder = Sniff(path);
  if (!decoder.ok()) return decoder.status();
  try {
    Image image;
    if (*decoder == Decoder::kBmp) {
      image.load_bmp(path.c_str());
    } else if (*decoder == Decoder::kPnm) {
      image.load_pnm(path.c_str());
    } else {
      // Lives to the end of this branch, so the PNM exists while CImg reads it and is removed on
      // an early return or an exception too.
      TempFolder folder;
      StatusOr<std::string> pnm = ConvertToPnm(path, folder);
      if (!pnm.ok()) return pnm.status();
      // Only a failure matters here: it is reported under the path that the caller gave, not the
      // temporary one.
      StatusOr<Decoder> checked = Sniff(*pnm);
      if (!checked.ok())
        return LoadError(path, "the converter's output: " + checked.status().message());
      image.load_pnm(pnm->c_str());
    }
    return image;
  } catch (const cimg_library::CImgException& e) {
    return FromLibrary("load", path, e);
  } catch (const std::bad_alloc&) {
    return Status::Error(kMemoryUnavailable);
  }
}

Status save_bmp(const Image& image, const std::string& path) {
  StatusOr<OutputFile> out = OutputFile::Create(path, kRole);
  if (!out.ok()) return out.status();
  const std::uint32_t width = static_cast<std::uint32_t>(image.width());
  const std::uint32_t height = static_cast<std::uint32_t>(image.height());
  // Rounds a row up to a multiple of 4 bytes, as BMP requires: width 5 gives 15 bytes, stored as
  // 16. The result is at most 4 * width, so an image within kMaxImagePixels needs at most 2^30
  // bytes and the 32-bit sums hold.
  const std::uint32_t stride = (3 * width + 3) / 4 * 4;
  const std::uint32_t pixel_bytes = stride * height;
  unsigned char header[54] = {'B', 'M'};
  auto put32 = [&header](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(0x02, 54 + pixel_bytes);
  put32(0x0A, 54);
  put32(0x0E, 40);
  put32(0x12, width);
  // A positive height announces rows from bottom to top, the order in which the loop below writes
  // them.
  put32(0x16, height);
  header[0x1A] = 1;
  header[0x1C] = 24;
  put32(0x22, pixel_bytes);
  put32(0x26, 256);
  put32(0x2A, 256);
  out->Preallocate(54 + std::uint64_t{pixel_bytes});
  Status put = out->Write(header, sizeof header);
  if (!put.ok()) return put;
  // The loop below fills just the first 3 * width bytes, so the padding stays zero in every row.
  std::vector<unsigned char> row(stride, 0);
  const int channels = image.spectrum() < 3 ? image.spectrum() : 3;
  for (int y = image.height() - 1; y >= 0; --y) {
    for (int c = 0; c < 3; ++c) {
      // A channel that the image lacks is taken from channel 0, so a one-channel image comes out
      // grey. Channel c goes to byte 2 - c of the pixel because BMP stores blue first: channel 0
      // of pixel 1 lands at 3 + 2 = 5.
      const unsigned char* plane = image.data(0, y, 0, c < channels ? c : 0);
      for (std::uint32_t x = 0; x < width; ++x) row[3 * x + 2 - c] = plane[x];
    }
    put = out->Write(row.data(), row.size());
    if (!put.ok()) return put;
  }
  // Comes last, after every row is written; the error returns above leave without it.
  return out->Commit();
}

Status preview(const Image& image) {
  try {
    image.display(nullptr, true, nullptr);
    return Status::Ok();
  } catch (const cimg_library::CImgException& e) {
    // Failing to show a window, for instance without a display, is thus an error for the caller to
    // handle rather than an exception.
    return FromLibrary(Status::Error("cannot show the preview: " + OneLine(e.what())));
  }
}

}  // namespace quorlix
