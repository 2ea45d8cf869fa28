// What the readers' tests share: an image's pixels as plain numbers to compare with the ones a
// test works out, and a fixture that loads a file's bytes as a cover.
#ifndef QUORLIX_IMAGE_IMAGE_TEST_SUPPORT_H_
#define QUORLIX_IMAGE_IMAGE_TEST_SUPPORT_H_

#include <string>
#include <vector>

#include "image/image.h"
#include "image/image_reader.h"
#include "image/library_errors.h"
#include "tests/test_support.h"

namespace quorlix::testing {

using Pixels = std::vector<std::vector<int>>;  // one {r, g, b[, a]} per pixel, row-major

inline Pixels PixelsOf(const Image& image) {
  Pixels pixels;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      std::vector<int> p;
      for (int c = 0; c < image.spectrum(); ++c) p.push_back(image(x, y, 0, c));
      pixels.push_back(p);
    }
  }
  return pixels;
}

inline std::vector<int> Grey(int v) { return {v, v, v}; }

// The libraries' own messages stay quiet; a test reads the refusals.
class ImageReaderFixture : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    set_library_errors(LibraryErrors::kQuiet);
  }
  // Writes bytes as file name and loads it as a cover.
  StatusOr<Image> Load(const std::string& name, const std::string& bytes) {
    WriteFile(Path(name), bytes);
    return load_image(Path(name), ImageUse::kCover);
  }
};

}  // namespace quorlix::testing

#endif  // QUORLIX_IMAGE_IMAGE_TEST_SUPPORT_H_
