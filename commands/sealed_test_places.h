// What the sealed images' tests share: the elements of a sealed carrier where a single change
// of one must give the image away.
#ifndef QUORLIX_COMMANDS_SEALED_TEST_PLACES_H_
#define QUORLIX_COMMANDS_SEALED_TEST_PLACES_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sealed/adaptive_layout.h"
#include "sealed/carrier.h"
#include "sealed/permutation.h"
#include "sealed/sealed_file.h"

namespace quorlix::testing {

struct SealedPlace {
  std::string what;
  std::uint64_t element;
};

// The first and last element of the salt's and the header's regions, and the first, middle
// and last element that the body's first layer reads, of a carrier sealed with the key and the
// salt; none where its header does not open.
inline std::vector<SealedPlace> SealedPlaces(const sealed::Carrier& carrier, const std::string& key,
                                             const sealed::Salt& salt) {
  sealed::StructureKeys structure;
  EXPECT_TRUE(sealed::derive_structure(key, structure).ok());
  sealed::Keys keys;
  EXPECT_TRUE(sealed::derive_keys(key, salt, keys).ok());
  const sealed::AdaptivePlan plan = sealed::plan_adaptive(carrier.size());
  sealed::AdaptiveHeader header;
  if (!sealed::read_adaptive_header(carrier, structure, keys, header)) {
    ADD_FAILURE() << "the sealed header does not open";
    return {};
  }
  const std::uint64_t layer1 = 8 * std::uint64_t{header.body_bytes} - header.layer2_bits[0];
  const std::uint64_t body_end =
      plan.body_first + std::min<std::uint64_t>(plan.body_positions, 256 * layer1);
  const sealed::Permutation pi(structure.position, carrier.size());
  const SealedPlace positions[] = {
      {"salt-first", 0},
      {"salt-last", sealed::kSaltRegion - 1},
      {"header-first", plan.header_first},
      {"header-last", plan.body_first - 1},
      {"body-first", plan.body_first},
      {"body-middle", (plan.body_first + body_end) / 2},
      {"body-last-read", body_end - 1},
  };
  std::vector<SealedPlace> places;
  for (const SealedPlace& p : positions) places.push_back({p.what, pi(p.element)});
  return places;
}

}  // namespace quorlix::testing

#endif  // QUORLIX_COMMANDS_SEALED_TEST_PLACES_H_
