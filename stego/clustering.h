// Clustering modification directions (Li, Wang, Huang and Li, "A strategy of clustering
// modification directions in spatial image steganography", IEEE TIFS 10(9), 2015): a cover is
// embedded in parts, one after another, and before each part the cost of every element whose
// neighbours have already been changed follows their direction. With d the sum of those
// neighbours' changes (+1 for each that went up, -1 for each that went down):
//
//   d > 0:  cost up = cost / alpha,  cost down = cost
//   d < 0:  cost up = cost,          cost down = cost / alpha
//   d = 0:  both cost = cost
//
// alpha = 9, the paper's choice. Changes then gather in clusters of one direction, as a
// cover's own noise does, which the pixel co-occurrences of rich models see less of than
// scattered changes of either sign. The costs stay additive within a part, so the trellis
// embeds each part as before; the reader never needs them.
#ifndef QUORLIX_STEGO_CLUSTERING_H_
#define QUORLIX_STEGO_CLUSTERING_H_

namespace quorlix {

inline constexpr float kClusteringFactor = 9.0f;

struct DirectedCosts {
  float up, down;
};

// The costs of a change up and down of an element of cost `cost` whose changed neighbours sum
// to d.
inline DirectedCosts clustered_costs(float cost, int d) {
  if (d > 0) return {cost / kClusteringFactor, cost};
  if (d < 0) return {cost, cost / kClusteringFactor};
  return {cost, cost};
}

}  // namespace quorlix

#endif  // QUORLIX_STEGO_CLUSTERING_H_
