// Turning a stored picture upright by its EXIF orientation (1 to 8).
#ifndef QUORLIX_IMAGE_UPRIGHT_H_
#define QUORLIX_IMAGE_UPRIGHT_H_

#include <cstdint>

namespace quorlix {

// Whether the orientation turns the picture a quarter turn, so that the upright picture's width
// is the stored height.
constexpr bool swaps_sides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Where stored pixel (x, y) of a w x h stored picture goes in the upright picture, as a
// row-major index into it (its width is h for the orientations that swap sides, else w).
// The orientation names where the stored picture's first row and first column belong:
//   1 top, left: as stored            5 left, top: transposed
//   2 top, right: mirrored left-right  6 right, top: a quarter turn clockwise
//   3 bottom, right: a half turn       7 right, bottom: transposed the other way
//   4 bottom, left: mirrored up-down   8 left, bottom: a quarter turn anticlockwise
// Any other value is taken as 1.
constexpr std::int64_t upright_index(int orientation, std::int64_t x, std::int64_t y,
                                     std::int64_t w, std::int64_t h) {
  std::int64_t ox = x, oy = y;
  switch (orientation) {
    case 2:
      ox = w - 1 - x;
      break;
    case 3:
      ox = w - 1 - x, oy = h - 1 - y;
      break;
    case 4:
      oy = h - 1 - y;
      break;
    case 5:
      ox = y, oy = x;
      break;
    case 6:
      ox = h - 1 - y, oy = x;
      break;
    case 7:
      ox = h - 1 - y, oy = w - 1 - x;
      break;
    case 8:
      ox = y, oy = w - 1 - x;
      break;
    default:
      break;
  }
  return oy * (swaps_sides(orientation) ? h : w) + ox;
}

}  // namespace quorlix

#endif  // QUORLIX_IMAGE_UPRIGHT_H_
