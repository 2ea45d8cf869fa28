#include "sealed/adaptive_layout.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "io/parallel_for.h"
#include "io/secret.h"
#include "io/translate.h"
#include "sealed/permutation.h"
#include "stego/stc.h"

namespace quorlix::sealed {
namespace {

constexpr float kForbidden = std::numeric_limits<float>::infinity();
constexpr std::uint64_t kHeaderFixedBytes = 5;  // the version and the body's bytes
constexpr std::uint64_t kSaltBits = 8 * kSaltBytes;
// Positions are gathered this many at a time.
constexpr std::size_t kBatch = 4096;
// The bound's split is found on at most this many of a segment's elements, evenly spread.
constexpr std::size_t kSplitSample = 1 << 16;

int BitOf(const unsigned char* bytes, std::uint64_t i) {
  return (bytes[i >> 3] >> (7 - (i & 7))) & 1;
}

// The header's positions for S segments: 64 per bit of its sealed bytes.
std::uint64_t HeaderBytes(std::uint64_t segments) {
  return kHeaderFixedBytes + 4 * segments + kTagBytes;
}

// The elements of a run of positions, gathered: their indexes, their low bits and, to embed,
// their costs and moves.
struct Run {
  Run() = default;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  // The order of the elements, and what lies at them in it, is the key's: wiped when it goes.
  ~Run() {
    wipe(index);
    wipe(low);
    wipe(moves);
    wipe(cost);
  }

  std::uint64_t first = 0;  // its first position
  std::vector<std::uint64_t> index;
  std::vector<unsigned char> low, moves;
  std::vector<float> cost;

  void Gather(const Permutation& pi, std::uint64_t from, std::size_t n, const Carrier& carrier,
              bool costs) {
    first = from;
    index.resize(n);
    low.resize(n);
    if (costs) {
      cost.resize(n);
      moves.resize(n);
    }
    for (std::size_t at = 0; at < n; at += kBatch) {
      const std::size_t count = std::min(kBatch, n - at);
      pi.Fill(from + at, count, index.data() + at);
      carrier.LowBits(index.data() + at, count, low.data() + at);
      if (costs) carrier.Costs(index.data() + at, count, cost.data() + at, moves.data() + at);
    }
  }
  std::size_t size() const { return index.size(); }
};

// What a layer of m bits over a run of n covers: its first min(n, 256 m) elements.
std::size_t Covered(std::size_t n, std::size_t m) {
  return m == 0 ? 0 : std::min<std::size_t>(n, stc::kMaxWidth * m);
}

// Embeds bits1 (layer 1) and bits2 (layer 2), one bit a byte, into the run: the change of each
// element into delta (0, +1 or -1). False when a layer finds no code.
bool EmbedRun(const Run& run, const unsigned char* bits1, std::size_t m1,
              const unsigned char* bits2, std::size_t m2, KeyStreamBits& signs,
              std::vector<signed char>& delta) {
  const std::size_t n = run.size();
  delta.assign(n, 0);
  std::vector<unsigned char> x, y;
  std::vector<float> c;
  const std::size_t n2 = Covered(n, m2);
  if (n2 > 0) {
    // Bit 1 changes by the change that carries into it: +1 where bit 0 is 1, -1 where it is 0.
    x.resize(n2);
    y.resize(n2);
    c.resize(n2);
    for (std::size_t i = 0; i < n2; ++i) {
      x[i] = (run.low[i] >> 1) & 1;
      const unsigned char way = (run.low[i] & 1) ? kUp : kDown;
      c[i] = (run.moves[i] & way) ? run.cost[i] : kForbidden;
    }
    if (!stc::embed(x.data(), c.data(), n2, bits2, m2, y.data())) return false;
    for (std::size_t i = 0; i < n2; ++i) {
      if (x[i] != y[i]) delta[i] = (run.low[i] & 1) ? 1 : -1;
    }
  }
  const std::size_t n1 = Covered(n, m1);
  if (n1 > 0) {
    // Bit 0 flips by the change that leaves bit 1 as it is; or, where no layer 2 covers the
    // element, by its position's sign; an element that layer 2 changed keeps its new bit 0.
    x.resize(n1);
    y.resize(n1);
    c.resize(n1);
    std::vector<signed char> way(n1);
    for (std::size_t i = 0; i < n1; ++i) {
      const int bit0 = run.low[i] & 1;
      x[i] = static_cast<unsigned char>(bit0 ^ (delta[i] != 0));
      if (delta[i] != 0) {
        c[i] = kForbidden;
        continue;
      }
      int step;
      if (i < n2) {
        step = bit0 ? -1 : 1;
      } else {
        step = signs.Bit(run.first + i) ? 1 : -1;
        if (!(run.moves[i] & (step > 0 ? kUp : kDown))) step = -step;
      }
      way[i] = static_cast<signed char>(step);
      c[i] = (run.moves[i] & (step > 0 ? kUp : kDown)) ? run.cost[i] : kForbidden;
    }
    if (!stc::embed(x.data(), c.data(), n1, bits1, m1, y.data())) return false;
    for (std::size_t i = 0; i < n1; ++i) {
      if (x[i] != y[i]) delta[i] = way[i];
    }
  }
  return true;
}

// The two layers' bits that a run holds: m1 from bit 0, then m2 from bit 1, one bit a byte.
void ReadRun(const Run& run, std::size_t m1, std::size_t m2, unsigned char* bits) {
  const std::size_t n = run.size();
  std::vector<unsigned char> plane(n);
  const std::size_t n1 = Covered(n, m1), n2 = Covered(n, m2);
  for (std::size_t i = 0; i < n1; ++i) plane[i] = run.low[i] & 1;
  stc::extract(plane.data(), n1, m1, bits);
  for (std::size_t i = 0; i < n2; ++i) plane[i] = (run.low[i] >> 1) & 1;
  stc::extract(plane.data(), n2, m2, bits + m1);
}

double Entropy(double p) {
  return p <= 0 || p >= 1 ? 0 : -p * std::log2(p) - (1 - p) * std::log2(1 - p);
}

// The bits of m that layer 2 carries at the ternary rate-distortion bound of the run's costs:
// with the Gibbs probabilities of changes up and down, exp(-lambda cost) against 1 for no
// change, lambda such that the run's ternary entropy is m, layer 2 takes the entropy of each
// element's change into bit 1.
std::size_t Layer2Bits(const Run& run, std::size_t m) {
  const std::size_t n = run.size();
  if (m == 0 || n == 0) return 0;
  const std::size_t step = std::max<std::size_t>(1, n / kSplitSample);
  const double target = static_cast<double>(m) / static_cast<double>(n);
  auto rates = [&](double lambda, double* layer2) {
    double all = 0, second = 0;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < n; i += step, ++counted) {
      const double w = std::exp(-lambda * run.cost[i]);
      const double up = (run.moves[i] & kUp) ? w : 0, down = (run.moves[i] & kDown) ? w : 0;
      const double z = 1 + up + down;
      const double p_up = up / z, p_down = down / z, p_none = 1 / z;
      double h = 0;
      for (double p : {p_up, p_down, p_none}) h -= p > 0 ? p * std::log2(p) : 0;
      all += h;
      second += Entropy((run.low[i] & 1) ? p_up : p_down);
    }
    if (layer2) *layer2 = second / static_cast<double>(counted);
    return all / static_cast<double>(counted);
  };
  double low = -40, high = 40;  // log lambda
  for (int i = 0; i < 60; ++i) {
    const double mid = (low + high) / 2;
    (rates(std::exp(mid), nullptr) > target ? low : high) = mid;
  }
  double layer2 = 0;
  const double all = rates(std::exp((low + high) / 2), &layer2);
  if (all <= 0) return 0;
  return std::min(m, static_cast<std::size_t>(std::llround(static_cast<double>(m) * layer2 / all)));
}

// Embeds a run, with m2 of its m bits in layer 2 at first and less each time that no code is
// found. Returns the bits that layer 2 took, with its changes made.
bool EmbedWithSplit(Carrier& carrier, const Run& run, const unsigned char* bits, std::size_t m,
                    std::size_t m2, KeyStreamBits& signs, std::uint32_t& layer2) {
  std::vector<signed char> delta;
  for (;;) {
    if (EmbedRun(run, bits, m - m2, bits + (m - m2), m2, signs, delta)) break;
    if (m2 == 0) return false;
    m2 = m2 < 4 ? 0 : m2 - m2 / 4;
  }
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (delta[i]) carrier.Change(run.index[i], delta[i]);
  }
  layer2 = static_cast<std::uint32_t>(m2);
  return true;
}

// The bits of a byte string, [from, from + n), one a byte.
std::vector<unsigned char> Unpack(const unsigned char* bytes, std::uint64_t from, std::size_t n) {
  std::vector<unsigned char> bits(n);
  for (std::size_t i = 0; i < n; ++i) bits[i] = static_cast<unsigned char>(BitOf(bytes, from + i));
  return bits;
}

// Segment i's positions and bits.
struct Segment {
  std::uint64_t first, positions, first_bit, bits;
};
Segment SegmentOf(const AdaptivePlan& plan, std::uint64_t i, std::uint64_t body_bits) {
  // floor(i B / S) and floor(i M / S), exact: B and M stay below 2^33, S below 2^10.
  const std::uint64_t s = plan.segments, b = plan.body_positions;
  const std::uint64_t p0 = b * i / s, p1 = b * (i + 1) / s;
  const std::uint64_t m0 = body_bits * i / s, m1 = body_bits * (i + 1) / s;
  return {plan.body_first + p0, p1 - p0, m0, m1 - m0};
}

// Runs work(segment) for every segment on all cores, or on at most most_threads, and reports
// the elements done.
template <typename Work>
Status ForSegments(const AdaptivePlan& plan, unsigned most_threads, const Progress& progress,
                   const char* purpose, Work&& work) {
  ParallelOptions options;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  options.threads = most_threads > 0 ? std::min(cores, most_threads) : cores;
  options.purpose = purpose;
  // The segments together are the body's region: their elements reach the total.
  options.total_units = std::max<std::uint64_t>(1, plan.body_positions);
  return parallel_for(
      plan.segments, [&](std::uint64_t i, ParallelItem& item) { item.Done(work(i)); }, options,
      progress);
}

// Embeds a region of layer 1 alone: the salt's or the header's.
bool EmbedRegion(Carrier& carrier, const Permutation& pi, const StructureKeys& structure,
                 std::uint64_t first, std::uint64_t positions, const unsigned char* bytes,
                 std::uint64_t bits) {
  Run run;
  run.Gather(pi, first, static_cast<std::size_t>(positions), carrier, true);
  KeyStreamBits signs(structure.position, kAdaptiveSignPurpose);
  const std::vector<unsigned char> message = Unpack(bytes, 0, static_cast<std::size_t>(bits));
  std::uint32_t none;
  return EmbedWithSplit(carrier, run, message.data(), message.size(), 0, signs, none);
}

std::vector<unsigned char> ReadRegion(const Carrier& carrier, const Permutation& pi,
                                      std::uint64_t first, std::uint64_t positions,
                                      std::uint64_t bits) {
  Run run;
  run.Gather(pi, first, static_cast<std::size_t>(positions), carrier, false);
  std::vector<unsigned char> message(static_cast<std::size_t>(bits));
  ReadRun(run, message.size(), 0, message.data());
  return message;
}

void Pack(const std::vector<unsigned char>& bits, unsigned char* out) {
  std::memset(out, 0, (bits.size() + 7) / 8);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    out[i >> 3] = static_cast<unsigned char>(out[i >> 3] | bits[i] << (7 - (i & 7)));
  }
}

}  // namespace

AdaptivePlan plan_adaptive(std::uint64_t usable) {
  AdaptivePlan plan;
  plan.usable = usable;
  constexpr std::uint64_t kFixed =
      kSaltRegion + 8 * kHeaderPositionsPerBit * (kHeaderFixedBytes + kTagBytes);
  constexpr std::uint64_t kPerSegment = kSegmentPositions + 8 * kHeaderPositionsPerBit * 4;
  plan.segments = std::max<std::uint64_t>(1, usable > kFixed ? (usable - kFixed) / kPerSegment : 0);
  plan.header_bytes = HeaderBytes(plan.segments);
  plan.header_first = kSaltRegion;
  plan.body_first = kSaltRegion + 8 * kHeaderPositionsPerBit * plan.header_bytes;
  plan.body_positions = usable > plan.body_first ? usable - plan.body_first : 0;
  plan.fits = plan.body_positions >= 8 * kTagBytes;
  return plan;
}

std::uint64_t adaptive_segment_bytes(const AdaptivePlan& plan, bool embedding) {
  // A segment's run (its indexes, low bits, moves and costs), the layers' bits, cover and stego
  // bits, costs and changes: 24 bytes a position embedding, 12 reading; and the trellis's
  // checkpoints and window.
  const std::uint64_t positions = plan.body_positions / plan.segments + 1;
  return positions * (embedding ? 24 : 12) + (std::uint64_t{4} << 20);
}

std::uint64_t adaptive_body_room(std::uint64_t usable) {
  const AdaptivePlan plan = plan_adaptive(usable);
  if (!plan.fits) return 0;
  return std::min<std::uint64_t>(plan.body_positions / 8,
                                 std::numeric_limits<std::uint32_t>::max());
}

std::uint64_t adaptive_body_limit(std::uint64_t usable) {
  return std::min(usable / 60, adaptive_body_room(usable));
}

std::uint64_t adaptive_body_recommended(std::uint64_t usable) {
  return std::min(usable / 160, adaptive_body_limit(usable));
}

std::uint64_t adaptive_minimum_elements() {
  // The least U with room for an empty sealed file, which has its tag alone.
  std::uint64_t low = 1, high = 1 << 20;
  while (low < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    if (adaptive_body_limit(mid) >= kTagBytes) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return low;
}

Status embed_adaptive(Carrier& carrier, const StructureKeys& structure, const Salt& salt,
                      const Keys& keys, const unsigned char* body, std::size_t body_bytes,
                      unsigned threads, const Progress& progress) {
  const AdaptivePlan plan = plan_adaptive(carrier.size());
  const Permutation pi(structure.position, plan.usable);
  const std::uint64_t body_bits = 8 * std::uint64_t{body_bytes};
  // The body first, on all cores: the header then says how its segments split their bits.
  std::vector<std::uint32_t> layer2(plan.segments);
  std::atomic<bool> failed{false};
  Status embedded = ForSegments(
      plan, threads, progress, NC_("work", "sealing"), [&](std::uint64_t i) -> std::uint64_t {
        const Segment seg = SegmentOf(plan, i, body_bits);
        Run run;
        run.Gather(pi, seg.first, static_cast<std::size_t>(seg.positions), carrier, true);
        const std::vector<unsigned char> bits =
            Unpack(body, seg.first_bit, static_cast<std::size_t>(seg.bits));
        KeyStreamBits signs(structure.position, kAdaptiveSignPurpose);
        if (!EmbedWithSplit(carrier, run, bits.data(), bits.size(), Layer2Bits(run, bits.size()),
                            signs, layer2[static_cast<std::size_t>(i)])) {
          failed = true;
        }
        return seg.positions;
      });
  if (!embedded.ok()) return embedded;
  if (failed) return Status::Error(tr(N_("no code could carry the data in this cover")));
  // The header, a bit per 64 positions.
  std::vector<unsigned char> plain(kHeaderFixedBytes + 4 * layer2.size());
  plain[0] = kAdaptiveVersion;
  for (int b = 0; b < 4; ++b) plain[1 + b] = static_cast<unsigned char>(body_bytes >> (8 * b));
  for (std::size_t i = 0; i < layer2.size(); ++i) {
    for (int b = 0; b < 4; ++b) {
      plain[kHeaderFixedBytes + 4 * i + b] = static_cast<unsigned char>(layer2[i] >> (8 * b));
    }
  }
  std::vector<unsigned char> header(plain.size() + kTagBytes);
  seal_message(keys, kHeaderNonce, plain.data(), plain.size(), header.data());
  // The salt, masked.
  Salt masked;
  for (std::size_t b = 0; b < kSaltBytes; ++b) masked[b] = salt[b] ^ structure.mask[b];
  const bool placed =
      EmbedRegion(carrier, pi, structure, plan.header_first, plan.body_first - plan.header_first,
                  header.data(), 8 * header.size()) &&
      EmbedRegion(carrier, pi, structure, 0, kSaltRegion, masked.data(), kSaltBits);
  wipe(masked.data(), masked.size());
  if (!placed) return Status::Error(tr(N_("no code could carry the header in this cover")));
  return Status::Ok();
}

Salt read_adaptive_salt(const Carrier& carrier, const StructureKeys& structure) {
  const AdaptivePlan plan = plan_adaptive(carrier.size());
  Salt salt{};
  if (!plan.fits) return salt;
  const Permutation pi(structure.position, plan.usable);
  Pack(ReadRegion(carrier, pi, 0, kSaltRegion, kSaltBits), salt.data());
  for (std::size_t b = 0; b < kSaltBytes; ++b) salt[b] ^= structure.mask[b];
  return salt;
}

bool read_adaptive_header(const Carrier& carrier, const StructureKeys& structure, const Keys& keys,
                          AdaptiveHeader& header) {
  const AdaptivePlan plan = plan_adaptive(carrier.size());
  if (!plan.fits) return false;
  const Permutation pi(structure.position, plan.usable);
  std::vector<unsigned char> sealed(static_cast<std::size_t>(plan.header_bytes));
  Pack(ReadRegion(carrier, pi, plan.header_first, plan.body_first - plan.header_first,
                  8 * plan.header_bytes),
       sealed.data());
  std::vector<unsigned char> plain(sealed.size() - kTagBytes);
  if (!open_message(keys, kHeaderNonce, sealed.data(), sealed.size(), plain.data())) return false;
  if (plain[0] != kAdaptiveVersion) return false;
  std::uint32_t length = 0;
  for (int b = 0; b < 4; ++b) length |= static_cast<std::uint32_t>(plain[1 + b]) << (8 * b);
  if (length < kTagBytes || length > adaptive_body_room(plan.usable)) return false;
  header.body_bytes = length;
  header.layer2_bits.assign(static_cast<std::size_t>(plan.segments), 0);
  for (std::size_t i = 0; i < header.layer2_bits.size(); ++i) {
    std::uint32_t m2 = 0;
    for (int b = 0; b < 4; ++b) {
      m2 |= static_cast<std::uint32_t>(plain[kHeaderFixedBytes + 4 * i + b]) << (8 * b);
    }
    const Segment seg = SegmentOf(plan, i, 8 * std::uint64_t{length});
    if (m2 > seg.bits) return false;
    header.layer2_bits[i] = m2;
  }
  return true;
}

Status read_adaptive_body(const Carrier& carrier, const StructureKeys& structure,
                          const AdaptiveHeader& header, unsigned char* out, unsigned threads,
                          const Progress& progress) {
  const AdaptivePlan plan = plan_adaptive(carrier.size());
  const Permutation pi(structure.position, plan.usable);
  const std::uint64_t body_bits = 8 * std::uint64_t{header.body_bytes};
  std::memset(out, 0, header.body_bytes);
  return ForSegments(
      plan, threads, progress, NC_("work", "unsealing"), [&](std::uint64_t i) -> std::uint64_t {
        const Segment seg = SegmentOf(plan, i, body_bits);
        const std::size_t m = static_cast<std::size_t>(seg.bits);
        const std::size_t m2 = header.layer2_bits[static_cast<std::size_t>(i)];
        // Only the positions that the layers cover are read.
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(seg.positions),
                                  std::max(Covered(static_cast<std::size_t>(seg.positions), m - m2),
                                           Covered(static_cast<std::size_t>(seg.positions), m2)));
        Run run;
        run.Gather(pi, seg.first, n, carrier, false);
        std::vector<unsigned char> bits(m);
        ReadRun(run, m - m2, m2, bits.data());
        // Its bytes: those at its ends, which a neighbour shares, by an atomic or.
        for (std::size_t k = 0; k < m;) {
          const std::uint64_t bit = seg.first_bit + k;
          const std::uint64_t byte = bit >> 3;
          unsigned char value = 0;
          std::size_t taken = 0;
          for (; k < m && ((seg.first_bit + k) >> 3) == byte; ++k, ++taken) {
            value = static_cast<unsigned char>(value | bits[k] << (7 - ((seg.first_bit + k) & 7)));
          }
          if (taken == 8) {
            out[byte] = value;
          } else {
            __atomic_fetch_or(&out[byte], value, __ATOMIC_RELAXED);
          }
        }
        return seg.positions;
      });
}

}  // namespace quorlix::sealed
