// Where a sealed image of version 2 keeps a sealed file (sealed/sealed_file.h): in the two low
// bits of its elements (sealed/carrier.h), by changes of one that syndrome-trellis codes
// (stego/stc.h) place where the carrier's costs are least, in a keyed order that the key alone
// gives. Nothing lies at a fixed place, and nothing in the clear equals a byte of the sealed
// file.
//
// The U usable elements are visited in the order of the permutation pi of [0, U)
// (sealed/permutation.h) of the structure's position key (StructureKeys): position j is
// element pi(j). The positions form three regions, and the body's region S segments:
//
//   positions                            what
//   0 .. 8191                            the salt XOR the structure's salt mask, 128 bits
//   8192 .. 8192 + 512 (21 + 4 S) - 1    the sealed header, 64 positions per bit
//   the rest, B of them                  the body: the sealed file's bytes after its salt
//
//   S = max(1, floor((U - 18944) / 1050624)): one segment per 2^20 positions of the body, at
//       least one. Segment i holds positions [floor(i B / S), floor((i + 1) B / S)) of the
//       body and its bits [floor(i M / S), floor((i + 1) M / S)), M = 8 times the body's bytes.
//   The header: {2, the body's bytes as 4 bytes little-endian, then for each segment the bits
//       that its second layer carries, 4 bytes little-endian}, sealed under the data key with
//       nonce(1, 0) and no additional data: 21 + 4 S bytes.
//   Bits go in the order of the bytes, most significant bit first.
//
// Each region, and each segment, carries its bits in two layers: layer 1 in bit 0 of its
// elements' values, layer 2 in bit 1. A segment's first m1 bits go to layer 1 and the other m2
// (from the header) to layer 2; the salt and the header go in layer 1 alone. A layer of m bits
// over a run of n positions is the syndrome-trellis code of stego/stc.h over the first
// min(n, 256 m) of them, in order, and reads nothing else. Reading a layer is its syndrome.
//
// Embedding puts layer 2 in first. Changing bit 1 takes the change by one that carries into it
// (+1 where bit 0 is 1, -1 where it is 0), whose cost the trellis weighs; then layer 1 flips
// bit 0 with the change that leaves bit 1 as it is (+1 where bit 0 is 0, -1 where it is 1),
// keeping the elements that layer 2 changed as they now are. Where no layer 2 covers an
// element, its change goes up or down by the sign bit of its position: bit j mod 8 of byte j
// div 8 of the structure position key's stream of purpose 0x82, 1 up, unless it may not. m2 is
// what the ternary rate-distortion bound of the segment's costs gives layer 2; a segment whose
// layers find no code is embedded again with a quarter less in layer 2, and at last with none.
#ifndef QUORLIX_SEALED_ADAPTIVE_LAYOUT_H_
#define QUORLIX_SEALED_ADAPTIVE_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/progress.h"
#include "io/status.h"
#include "sealed/carrier.h"
#include "sealed/sealed_file.h"

namespace quorlix::sealed {

constexpr unsigned char kAdaptiveVersion = 2;
constexpr std::uint64_t kSaltRegion = 8192;
constexpr std::uint64_t kHeaderPositionsPerBit = 64;
constexpr std::uint64_t kSegmentPositions = std::uint64_t{1} << 20;
constexpr unsigned char kAdaptiveSignPurpose = 0x82;

// The regions of U usable elements.
struct AdaptivePlan {
  std::uint64_t usable = 0;
  std::uint64_t segments = 0;
  std::uint64_t header_bytes = 0;  // sealed, its tag included
  std::uint64_t header_first = 0, body_first = 0, body_positions = 0;
  bool fits = false;  // holds every region and a sealed empty file
};
AdaptivePlan plan_adaptive(std::uint64_t usable);

// The most bytes of a sealed file's body that U elements can carry: one bit per body position.
// A reader takes any body within it; what a writer may put in is less (below, and for a JPEG
// the commands' own limit).
std::uint64_t adaptive_body_room(std::uint64_t usable);
// The most bytes of a sealed file's body that U usable samples of a picture may carry: 2/15 of
// a bit per sample, counted over all of them, and within the room.
std::uint64_t adaptive_body_limit(std::uint64_t usable);
// The amount recommended: 0.05 bits per usable element.
std::uint64_t adaptive_body_recommended(std::uint64_t usable);
// The fewest usable elements that hold a sealed empty file.
std::uint64_t adaptive_minimum_elements();

// The memory that embedding, or reading, one segment takes at once, on the thread that does it.
std::uint64_t adaptive_segment_bytes(const AdaptivePlan& plan, bool embedding);

struct AdaptiveOptions {
  // The segments on all cores, or on at most this many where it is not 0.
  unsigned threads = 0;
  // Each segment in waves, whose costs follow the changes of the waves before them (every
  // segment's before the last, and of the last those of the segments up to its own); or whole,
  // at once, with the cover's costs alone.
  bool waves = true;
};

// Hides the salt and a sealed body (the sealed file's bytes after its salt) in the carrier.
// Progress counts the elements that the body's segments cover. The bytes that come out depend
// on the carrier and the options' waves alone, never on the threads.
// REQUIRES: plan_adaptive(carrier.size()).fits and body_bytes within adaptive_body_room.
Status embed_adaptive(Carrier& carrier, const StructureKeys& structure, const Salt& salt,
                      const Keys& keys, const unsigned char* body, std::size_t body_bytes,
                      const AdaptiveOptions& options = {}, const Progress& progress = {});

// The salt that a carrier holds, if it is sealed for this structure.
Salt read_adaptive_salt(const Carrier& carrier, const StructureKeys& structure);

// The header that a carrier holds for these keys. False when it does not open or does not fit.
struct AdaptiveHeader {
  std::uint32_t body_bytes = 0;
  std::vector<std::uint32_t> layer2_bits;  // per segment
};
bool read_adaptive_header(const Carrier& carrier, const StructureKeys& structure, const Keys& keys,
                          AdaptiveHeader& header);

// Takes header.body_bytes bytes of body out of the carrier into out, the segments on all
// cores, or on at most `threads`. Progress counts the elements read.
Status read_adaptive_body(const Carrier& carrier, const StructureKeys& structure,
                          const AdaptiveHeader& header, unsigned char* out, unsigned threads = 0,
                          const Progress& progress = {});

}  // namespace quorlix::sealed

#endif  // QUORLIX_SEALED_ADAPTIVE_LAYOUT_H_
