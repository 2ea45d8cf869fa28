#include "sealed/adaptive_layout.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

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
// A segment is embedded in waves: up to kMostWaves of at least kWavePositions positions each,
// and more where that leaves a wave longer than kLongestWave, so that every wave's trellis (with
// the blocks that it looks ahead at) runs in one pass (stego/stc.h).
constexpr std::uint64_t kWavePositions = 4096;
constexpr std::uint64_t kMostWaves = 8;
constexpr std::uint64_t kLongestWave = 28672;

// The waves of segments of this many positions.
std::size_t WavesOf(std::uint64_t positions) {
  const std::uint64_t few = std::clamp<std::uint64_t>(positions / kWavePositions, 1, kMostWaves);
  return static_cast<std::size_t>(std::max(few, (positions + kLongestWave - 1) / kLongestWave));
}

int BitOf(const unsigned char* bytes, std::uint64_t i) {
  return (bytes[i >> 3] >> (7 - (i & 7))) & 1;
}

// The header's positions for S segments: 64 per bit of its sealed bytes.
std::uint64_t HeaderBytes(std::uint64_t segments) {
  return kHeaderFixedBytes + 4 * segments + kTagBytes;
}

// The elements of a run of positions, gathered: their indexes and their low bits and, to
// embed, their costs of a change up and down and their moves.
struct Run {
  Run() = default;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  // The order of the elements, and what lies at them in it, is the key's: wiped when it goes.
  ~Run() {
    wipe(index);
    wipe(low);
    wipe(moves);
    wipe(up);
    wipe(down);
  }

  std::vector<std::uint64_t> index;
  std::vector<unsigned char> low, moves;
  std::vector<float> up, down;

  // With costs, those that follow the changes seen.
  void Gather(const Permutation& pi, std::uint64_t from, std::size_t n, const Carrier& carrier,
              bool costs, const SeenChanges& seen = kEveryChange) {
    index.resize(n);
    low.resize(n);
    if (costs) {
      up.resize(n);
      down.resize(n);
      moves.resize(n);
    }
    for (std::size_t at = 0; at < n; at += kBatch) {
      const std::size_t count = std::min(kBatch, n - at);
      pi.Fill(from + at, count, index.data() + at);
      carrier.LowBits(index.data() + at, count, low.data() + at);
      if (costs) {
        carrier.Costs(index.data() + at, count, seen, up.data() + at, down.data() + at,
                      moves.data() + at);
      }
    }
  }
  std::size_t size() const { return index.size(); }
};

// What a layer of m bits over a run of n covers: its first min(n, 256 m) elements.
std::size_t Covered(std::size_t n, std::size_t m) {
  return m == 0 ? 0 : std::min<std::size_t>(n, stc::kMaxWidth * m);
}

// A change that a wave made.
struct Made {
  std::uint64_t index;
  int delta;
};

// One layer of a run: its m bits over the first n positions, the blocks of its code embedded so
// far and the partial syndrome that they left.
struct Layer {
  const unsigned char* bits = nullptr;
  std::size_t m = 0, n = 0, done = 0;
  unsigned state = 0;

  std::size_t Start(std::size_t j) const { return m == 0 ? 0 : stc::block_start(j, n, m); }
  // The blocks that end at or before position `end`.
  std::size_t BlocksBy(std::uint64_t end) const {
    if (m == 0 || end >= n) return m;
    return std::min<std::size_t>(m,
                                 static_cast<std::size_t>(((end + 1) * std::uint64_t{m} - 1) / n));
  }
};

// The elements of a run of positions, from `first` on, that carry m bits in two layers: the
// first m - m2 in layer 1, the last m2 in layer 2. It is embedded a wave at a time, each wave
// taking the blocks of both layers that end by a position, with the carrier's costs as the
// changes of the waves before it leave them. Layer 2 goes first, and layer 1 never past where
// layer 2 is done, since it must know which elements layer 2 changed.
class LayeredRun {
 public:
  LayeredRun(std::uint64_t first, std::size_t n, const unsigned char* bits, std::size_t m,
             std::size_t m2)
      : first_(first), n_(n) {
    one_ = {bits, m - m2, Covered(n, m - m2)};
    two_ = {bits + (m - m2), m2, Covered(n, m2)};
  }

  // Embeds the blocks of both layers that end by position `end` of the run (all of them where
  // end is n), with costs that follow the changes seen, and adds its changes to `made`. False
  // when a layer finds no code.
  bool Wave(const Permutation& pi, const Carrier& carrier, KeyStreamBits& signs, std::uint64_t end,
            const SeenChanges& seen, std::vector<Made>& made);

 private:
  std::uint64_t first_;
  std::size_t n_;
  Layer one_, two_;
};

bool LayeredRun::Wave(const Permutation& pi, const Carrier& carrier, KeyStreamBits& signs,
                      std::uint64_t end, const SeenChanges& seen, std::vector<Made>& made) {
  const bool last = end >= n_;
  const std::size_t to2 = last ? two_.m : two_.BlocksBy(end);
  const std::size_t ahead2 = std::min(two_.m, to2 + stc::kAheadBlocks);
  // Layer 1 stops where layer 2 does, unless layer 2 is done.
  const std::uint64_t limit1 = to2 == two_.m ? end : std::min<std::uint64_t>(end, two_.Start(to2));
  const std::size_t to1 = last ? one_.m : one_.BlocksBy(limit1);
  const std::size_t ahead1 = std::min(one_.m, to1 + stc::kAheadBlocks);
  const bool work2 = to2 > two_.done, work1 = to1 > one_.done;
  if (!work1 && !work2) return true;
  std::size_t lo = n_, hi = 0;
  if (work2) {
    lo = std::min(lo, two_.Start(two_.done));
    hi = std::max(hi, two_.Start(ahead2));
  }
  if (work1) {
    lo = std::min(lo, one_.Start(one_.done));
    hi = std::max(hi, one_.Start(ahead1));
  }
  Run run;
  run.Gather(pi, first_ + lo, hi - lo, carrier, true, seen);
  std::vector<signed char> delta(run.size(), 0);
  std::vector<unsigned char> x, y;
  std::vector<float> c;
  if (work2) {
    // Bit 1 changes by the change that carries into it: +1 where bit 0 is 1, -1 where it is 0.
    const std::size_t from = two_.Start(two_.done) - lo, to = two_.Start(ahead2) - lo;
    const std::size_t kept = two_.Start(to2) - lo;
    x.resize(to - from);
    y.resize(to - from);
    c.resize(to - from);
    for (std::size_t i = from; i < to; ++i) {
      x[i - from] = (run.low[i] >> 1) & 1;
      const bool up = run.low[i] & 1;
      c[i - from] =
          (run.moves[i] & (up ? kUp : kDown)) ? (up ? run.up[i] : run.down[i]) : kForbidden;
    }
    if (!stc::embed_blocks(x.data(), c.data(), two_.n, two_.bits + two_.done, two_.m, two_.done,
                           to2, ahead2, two_.state, y.data())) {
      return false;
    }
    for (std::size_t i = from; i < kept; ++i) {
      if (x[i - from] != y[i - from]) delta[i] = (run.low[i] & 1) ? 1 : -1;
    }
    two_.done = to2;
  }
  if (work1) {
    // Bit 0 flips by the change that leaves bit 1 as it is; or, where no layer 2 covers the
    // element, by the cheaper change, or the position's sign between equals; an element that
    // layer 2 changed keeps its new bit 0.
    const std::size_t from = one_.Start(one_.done) - lo, to = one_.Start(ahead1) - lo;
    const std::size_t kept = one_.Start(to1) - lo;
    x.resize(to - from);
    y.resize(to - from);
    c.resize(to - from);
    std::vector<signed char> way(to - from, 0);
    for (std::size_t i = from; i < to; ++i) {
      const int bit0 = (run.low[i] & 1) ^ (delta[i] != 0);
      x[i - from] = static_cast<unsigned char>(bit0);
      if (delta[i] != 0 || (run.moves[i] & kChanged)) {
        c[i - from] = kForbidden;
        continue;
      }
      const bool may_up = run.moves[i] & kUp, may_down = run.moves[i] & kDown;
      int step;
      if (lo + i < two_.n) {
        step = bit0 ? -1 : 1;
      } else if (may_up && may_down && run.up[i] != run.down[i]) {
        step = run.up[i] < run.down[i] ? 1 : -1;
      } else {
        step = signs.Bit(first_ + lo + i) ? 1 : -1;
        if (!(step > 0 ? may_up : may_down)) step = -step;
      }
      way[i - from] = static_cast<signed char>(step);
      c[i - from] =
          (step > 0 ? may_up : may_down) ? (step > 0 ? run.up[i] : run.down[i]) : kForbidden;
    }
    if (!stc::embed_blocks(x.data(), c.data(), one_.n, one_.bits + one_.done, one_.m, one_.done,
                           to1, ahead1, one_.state, y.data())) {
      return false;
    }
    for (std::size_t i = from; i < kept; ++i) {
      if (x[i - from] != y[i - from]) delta[i] = way[i - from];
    }
    one_.done = to1;
  }
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (delta[i] != 0) made.push_back({run.index[i], delta[i]});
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

// The bits of m that layer 2 carries at the ternary rate-distortion bound of the costs of a
// run of n positions from `first` on: with the Gibbs probabilities of changes up and down,
// exp(-lambda cost) against 1 for no change, lambda such that the run's ternary entropy is m,
// layer 2 takes the entropy of each element's change into bit 1. The entropies are those of
// the elements at every t-th position, t = max(1, floor(n / 65,536)).
std::size_t Layer2Bits(const Permutation& pi, const Carrier& carrier, std::uint64_t first,
                       std::size_t n, std::size_t m) {
  if (m == 0 || n == 0) return 0;
  const std::size_t step = std::max<std::size_t>(1, n / kSplitSample);
  Run run;
  run.index.resize((n + step - 1) / step);
  for (std::size_t k = 0; k < run.index.size(); ++k) run.index[k] = pi(first + k * step);
  const std::size_t count = run.index.size();
  run.low.resize(count);
  run.up.resize(count);
  run.down.resize(count);
  run.moves.resize(count);
  carrier.LowBits(run.index.data(), count, run.low.data());
  carrier.Costs(run.index.data(), count, SeenChanges{0, {}}, run.up.data(), run.down.data(),
                run.moves.data());
  const double target = static_cast<double>(m) / static_cast<double>(n);
  // Elements of the same costs, moves and bit 0 have the same entropies: each is worked out once
  // for each lambda, and the sums still go in the elements' order.
  struct Kind {
    float up, down;
    unsigned char moves, bit0;
    bool operator==(const Kind& o) const {
      return std::memcmp(&up, &o.up, sizeof up) == 0 &&
             std::memcmp(&down, &o.down, sizeof down) == 0 && moves == o.moves && bit0 == o.bit0;
    }
  };
  struct KindHash {
    std::size_t operator()(const Kind& k) const {
      std::uint32_t a, b;
      std::memcpy(&a, &k.up, sizeof a);
      std::memcpy(&b, &k.down, sizeof b);
      return std::hash<std::uint64_t>()((std::uint64_t{a} << 32 | b) ^
                                        (std::uint64_t{k.moves} << 1 | k.bit0) << 60);
    }
  };
  std::unordered_map<Kind, std::uint32_t, KindHash> seen;
  std::vector<Kind> kinds;
  std::vector<std::uint32_t> kind_of(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Kind k{run.up[i], run.down[i], static_cast<unsigned char>(run.moves[i] & (kUp | kDown)),
                 static_cast<unsigned char>(run.low[i] & 1)};
    const auto found = seen.emplace(k, static_cast<std::uint32_t>(kinds.size()));
    if (found.second) kinds.push_back(k);
    kind_of[i] = found.first->second;
  }
  std::vector<double> ternary(kinds.size()), binary(kinds.size());
  auto rates = [&](double lambda, double* layer2) {
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      const Kind& kind = kinds[k];
      // Where both ways cost the same (as every cover's costs do before anything changes), the
      // second way's terms are the first's: worked out once, and summed in the same order.
      const bool same = kind.up == kind.down && (kind.moves & kUp) && (kind.moves & kDown);
      const double up = (kind.moves & kUp) ? std::exp(-lambda * kind.up) : 0;
      const double down = same ? up : (kind.moves & kDown) ? std::exp(-lambda * kind.down) : 0;
      const double z = 1 + up + down;
      const double p_up = up / z, p_down = down / z, p_none = 1 / z;
      const double term_up = p_up > 0 ? p_up * std::log2(p_up) : 0;
      double h = 0;
      h -= term_up;
      h -= same ? term_up : p_down > 0 ? p_down * std::log2(p_down) : 0;
      h -= p_none > 0 ? p_none * std::log2(p_none) : 0;
      ternary[k] = h;
      if (layer2) binary[k] = Entropy(kind.bit0 ? p_up : p_down);
    }
    double all = 0, second = 0;
    for (std::size_t i = 0; i < count; ++i) {
      all += ternary[kind_of[i]];
      if (layer2) second += binary[kind_of[i]];
    }
    if (layer2) *layer2 = second / static_cast<double>(count);
    return all / static_cast<double>(count);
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

// Embeds a run whole, in one wave, with m2 of its m bits in layer 2 at first and less each time
// that no code is found, its costs following every change made before: the bits that layer 2
// took, with its changes made, into layer2.
bool EmbedWhole(Carrier& carrier, const Permutation& pi, KeyStreamBits& signs, std::uint64_t first,
                std::size_t n, const unsigned char* bits, std::size_t m, std::size_t m2,
                std::uint32_t& layer2) {
  std::vector<Made> made;
  for (;;) {
    made.clear();
    LayeredRun run(first, n, bits, m, m2);
    if (run.Wave(pi, carrier, signs, n, kEveryChange, made)) break;
    if (m2 == 0) return false;
    m2 = m2 < 4 ? 0 : m2 - m2 / 4;
  }
  for (const Made& change : made) carrier.Change(change.index, change.delta, kLastWave);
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

// The threads for the segments: all cores, or at most most_threads of them.
unsigned SegmentThreads(unsigned most_threads) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return most_threads > 0 ? std::min(cores, most_threads) : cores;
}

// Runs work(segment) for every segment on all cores, or on at most most_threads, and reports
// the elements done.
template <typename Work>
Status ForSegments(const AdaptivePlan& plan, unsigned most_threads, const Progress& progress,
                   const char* purpose, Work&& work) {
  ParallelOptions options;
  options.threads = SegmentThreads(most_threads);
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
  KeyStreamBits signs(structure.position, kAdaptiveSignPurpose);
  const std::vector<unsigned char> message = Unpack(bytes, 0, static_cast<std::size_t>(bits));
  std::uint32_t none;
  return EmbedWhole(carrier, pi, signs, first, static_cast<std::size_t>(positions), message.data(),
                    message.size(), 0, none);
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
  // Reading, a segment's run (its indexes and low bits, its layers' bits): 12 bytes a position.
  // Embedding, a wave of it and the blocks that it looks ahead at (the indexes, low bits,
  // moves, costs up and down, the layers' cover and stego bits, costs, ways and changes, and
  // the trellis's path bits, 128 bytes each): 154 bytes a position. And the trellis's
  // checkpoints and window.
  const std::uint64_t positions = plan.body_positions / plan.segments + 1;
  if (!embedding) return positions * 12 + (std::uint64_t{4} << 20);
  const std::uint64_t wave =
      positions / WavesOf(positions - 1) + 1 + stc::kAheadBlocks * stc::kMaxWidth;
  return wave * 154 + (std::uint64_t{4} << 20);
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

namespace {

// A segment as it is embedded, wave after wave.
struct SegmentWork {
  Segment seg{};
  std::vector<unsigned char> bits;
  std::size_t m2 = 0;
  std::optional<LayeredRun> run;
  std::vector<Made> made;
  bool failed = false;
};

// Which waves of the segments are over, for the threads that wait on them. Wave k of segment s
// follows the changes of every segment's waves before k - 1, and of wave k - 1 those of
// segments 0 .. s: it starts once those are over, and every segment's wave k - 2. With one
// segment a wave follows all the waves before it; with many, no segment waits for all of them
// to end a wave before it starts the next, and no thread waits long for the slowest. What each
// wave sees is the same whatever the threads.
class WaveBoard {
 public:
  WaveBoard(std::size_t segments, std::size_t waves)
      : segments_(segments), done_(segments, 0), over_(waves, 0), first_(waves, 0) {}

  // Waits until wave k of segment s may start; false when the loop stops first.
  bool WaitFor(std::size_t s, std::size_t k, const ParallelItem& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if ((k == 0 || first_[k - 1] > s) && (k < 2 || over_[k - 2] == segments_)) return true;
      if (item.stopping()) return false;
      // The loop's stop is not announced here: it is looked at again every few milliseconds.
      changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
  // Notes that the next wave of segment s is over.
  void Over(std::size_t s) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const std::size_t k = done_[s]++;
      ++over_[k];
      while (first_[k] < segments_ && done_[first_[k]] > k) ++first_[k];
    }
    changed_.notify_all();
  }

 private:
  std::size_t segments_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::size_t> done_;   // by segment, its waves over
  std::vector<std::size_t> over_;   // by wave, the segments that are done with it
  std::vector<std::size_t> first_;  // by wave, how many segments from the first are done with it
};

// The segment that body position p (counted from the body's first) lies in: the i with
// floor(i B / S) <= p < floor((i + 1) B / S).
std::uint64_t SegmentAt(const AdaptivePlan& plan, std::uint64_t p) {
  const std::uint64_t s = plan.segments, b = plan.body_positions;
  std::uint64_t i = std::min(s - 1, p * s / b);
  while (i + 1 < s && b * (i + 1) / s <= p) ++i;
  while (i > 0 && b * i / s > p) --i;
  return i;
}

// Embeds the body's segments, on all cores, in waves: the segments' layer splits into layer2.
// Wave k of segment s is item k S + s of one parallel loop, whose threads take items in order:
// what an item waits for comes before it, and has been taken by a thread that does not wait
// for anything after it, so the threads never all wait.
Status EmbedBody(Carrier& carrier, const Permutation& pi, const StructureKeys& structure,
                 const AdaptivePlan& plan, const unsigned char* body, std::uint64_t body_bits,
                 const AdaptiveOptions& options, const Progress& progress,
                 std::vector<std::uint32_t>& layer2) {
  const std::size_t segments = static_cast<std::size_t>(plan.segments);
  const std::size_t waves =
      options.waves
          ? std::min<std::size_t>(WavesOf(plan.body_positions / plan.segments), kLastWave + 1)
          : std::size_t{1};
  std::vector<SegmentWork> work(segments);
  for (std::size_t i = 0; i < segments; ++i) work[i].seg = SegmentOf(plan, i, body_bits);
  auto end_of = [&](const SegmentWork& w, std::size_t k) {
    return w.seg.positions * (k + 1) / waves;
  };
  WaveBoard board(segments, waves);
  ParallelOptions parallel;
  parallel.threads = SegmentThreads(options.threads);
  parallel.purpose = NC_("work", "sealing");
  parallel.total_units = std::max<std::uint64_t>(1, plan.body_positions);
  Status done = parallel_for(
      std::uint64_t{segments} * waves,
      [&](std::uint64_t item_number, ParallelItem& item) {
        const std::size_t k = static_cast<std::size_t>(item_number / segments);
        const std::size_t s = static_cast<std::size_t>(item_number % segments);
        SegmentWork& w = work[s];
        if (!board.WaitFor(s, k, item)) return;
        const std::size_t n = static_cast<std::size_t>(w.seg.positions);
        if (k == 0) {
          w.bits = Unpack(body, w.seg.first_bit, static_cast<std::size_t>(w.seg.bits));
          w.m2 = Layer2Bits(pi, carrier, w.seg.first, n, w.bits.size());
          w.run.emplace(w.seg.first, n, w.bits.data(), w.bits.size(), w.m2);
        }
        if (!w.failed) {
          w.made.clear();
          KeyStreamBits signs(structure.position, kAdaptiveSignPurpose);
          SeenChanges seen{0, {}};
          if (k > 0) {
            seen.before = static_cast<unsigned>(k - 1);
            seen.also = [&, s](std::uint64_t element) {
              if (segments == 1) return true;
              const std::uint64_t p = pi.Inverse(element);
              return p >= plan.body_first && SegmentAt(plan, p - plan.body_first) <= s;
            };
          }
          if (w.run->Wave(pi, carrier, signs, end_of(w, k), seen, w.made)) {
            for (const Made& change : w.made) {
              carrier.Change(change.index, change.delta, static_cast<unsigned>(k));
            }
          } else {
            w.failed = true;
          }
          w.made.clear();
        }
        item.Done(end_of(w, k) - (k ? end_of(w, k - 1) : 0));
        board.Over(s);
      },
      parallel, progress);
  if (!done.ok()) return done;
  // A segment whose waves found no code is taken back to its cover and embedded again alone,
  // in the same waves, with less in layer 2 each time that no code is found.
  for (std::size_t i = 0; i < segments; ++i) {
    SegmentWork& w = work[i];
    w.run.reset();
    const std::size_t n = static_cast<std::size_t>(w.seg.positions);
    std::vector<std::uint64_t> index(kBatch);
    auto take_back = [&] {
      for (std::size_t at = 0; at < n; at += kBatch) {
        const std::size_t count = std::min(kBatch, n - at);
        pi.Fill(w.seg.first + at, count, index.data());
        for (std::size_t k = 0; k < count; ++k) {
          if (const int was = carrier.Changed(index[k])) carrier.Change(index[k], -was, 0);
        }
      }
    };
    KeyStreamBits signs(structure.position, kAdaptiveSignPurpose);
    while (w.failed) {
      take_back();
      if (w.m2 == 0) return Status::Error(tr(N_("no code could carry the data in this cover")));
      w.m2 = w.m2 < 4 ? 0 : w.m2 - w.m2 / 4;
      LayeredRun run(w.seg.first, n, w.bits.data(), w.bits.size(), w.m2);
      w.failed = false;
      for (std::size_t k = 0; k < waves && !w.failed; ++k) {
        w.made.clear();
        w.failed = !run.Wave(pi, carrier, signs, end_of(w, k), kEveryChange, w.made);
        for (const Made& change : w.made) {
          carrier.Change(change.index, change.delta, static_cast<unsigned>(k));
        }
      }
    }
    layer2[i] = static_cast<std::uint32_t>(w.m2);
  }
  return Status::Ok();
}

}  // namespace

Status embed_adaptive(Carrier& carrier, const StructureKeys& structure, const Salt& salt,
                      const Keys& keys, const unsigned char* body, std::size_t body_bytes,
                      const AdaptiveOptions& options, const Progress& progress) {
  const AdaptivePlan plan = plan_adaptive(carrier.size());
  const Permutation pi(structure.position, plan.usable);
  const std::uint64_t body_bits = 8 * std::uint64_t{body_bytes};
  // The body first: the header then says how its segments split their bits.
  std::vector<std::uint32_t> layer2(plan.segments);
  Status embedded =
      EmbedBody(carrier, pi, structure, plan, body, body_bits, options, progress, layer2);
  if (!embedded.ok()) return embedded;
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
