// The pixel container: a CImg image of 8-bit samples, held as planes, one per channel, each
// holding the pixels in row-major order. Covers have channels red, green and blue, and alpha
// as a fourth channel when they had one.
#ifndef QUORLIX_IMAGE_IMAGE_H_
#define QUORLIX_IMAGE_IMAGE_H_

#include <CImg.h>
// Xlib, which CImg includes for its windows, defines these as macros; they clash with the
// engine's Status and with other libraries' names. CImg's own code has been read by now.
#undef Status
#undef Bool
#undef None
#undef True
#undef False
#undef Success

namespace quorlix {

using Image = cimg_library::CImg<unsigned char>;

}  // namespace quorlix

#endif  // QUORLIX_IMAGE_IMAGE_H_
