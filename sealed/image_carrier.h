// A picture's samples as the elements of a sealed image of version 2 (sealed/carrier.h). Sample
// s is channel s mod C of pixel s div C, pixels in row-major order from the top row: C = 3 (red,
// green, blue) for a colour picture, 1 for a grey one. A pixel whose alpha is 0 has no usable
// sample, since a lossless re-save may rewrite what lies under it (libwebp does); element u is
// the u-th usable sample. Costs are HILL's (stego/hill.h), over each plane as the cover has it,
// and synchronised by the changes made so far (stego/clustering.h): a sample's neighbours are
// the four beside it in its plane and, in colour, the pixel's other two channels, so that the
// changes of a pixel's channels agree in direction where the costs let them.
#ifndef QUORLIX_SEALED_IMAGE_CARRIER_H_
#define QUORLIX_SEALED_IMAGE_CARRIER_H_

#include <cstdint>
#include <vector>

#include "image/image.h"
#include "io/status.h"
#include "sealed/carrier.h"

namespace quorlix::sealed {

class ImageCarrier : public Carrier {
 public:
  // The samples of image's planes 0 .. channels - 1 (1 or 3); alpha: the plane of its alpha, or
  // -1 when every pixel is usable. The image must outlive this.
  ImageCarrier(Image& image, int channels, int alpha);

  // Computes the costs of the cover as it is now, before anything is embedded, on all cores, or
  // on at most `threads` where it is not 0; synchronised: whether changes make their
  // neighbours' costs follow them. Fails only when a thread cannot start or memory runs out.
  Status ComputeCosts(bool synchronised = true, unsigned threads = 0);

  std::uint64_t size() const override { return usable_; }
  void LowBits(const std::uint64_t* index, std::size_t n, unsigned char* low) const override;
  void Costs(const std::uint64_t* index, std::size_t n, const SeenChanges& seen, float* up,
             float* down, unsigned char* moves) const override;
  void Change(std::uint64_t index, int delta, unsigned wave) override;
  int Changed(std::uint64_t index) const override;

  // The sum of the changes seen around sample `pixel` of `plane` (stego/clustering.h).
  int Around(int plane, std::uint64_t pixel, const SeenChanges& seen) const;

 private:
  // The plane and pixel of usable sample u.
  void Locate(std::uint64_t u, int& plane, std::uint64_t& pixel) const;
  // The usable pixels before this one.
  std::uint64_t UsableRank(std::uint64_t pixel) const;

  unsigned char* planes_[3] = {};
  int channels_;
  std::uint64_t pixels_, usable_;
  std::int64_t width_, height_;
  // Where some pixels are transparent: which are usable, a bit each, and where every 64th
  // usable pixel lies.
  std::vector<std::uint64_t> usable_bits_;
  std::vector<std::uint64_t> every_64th_;
  // Plane by plane, as bfloat16: half the memory of floats, and precise to 1 part in 256,
  // far finer than what the costs' model knows.
  std::vector<std::uint16_t> costs_;
  // The changes made, plane by plane.
  ChangeMap changes_;
  bool synchronised_ = false;
};

// The usable samples of a picture of this many pixels: C per pixel whose alpha is not 0.
std::uint64_t usable_samples(const Image& image, int channels, int alpha);

}  // namespace quorlix::sealed

#endif  // QUORLIX_SEALED_IMAGE_CARRIER_H_
