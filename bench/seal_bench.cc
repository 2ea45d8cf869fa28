// Seals a payload into a cover with one of the sealed embedders, for the benches that compare
// them: "additive" embeds each segment whole with the cover's costs alone (the embedder before
// waves); "waves" as stego-encrypt --sealed does, in waves, a picture's costs following the
// changes before them and a JPEG's UERD's alone; "synchronised" in waves with synchronised
// costs for a JPEG too, across its block boundaries. Covers are 8-bit colour PPMs (written back as
// PPMs) or JPEGs (written back as JPEGs). Prints one line: the bits carried (the body, the masked
// salt and the header), the changes made and their cost, in the cover's own costs, and what ternary
// embedding at the rate-distortion bound of those costs would make for the same bits (its
// expected changes and cost), so that the coding loss can be read off; then the seconds that
// the costs took, and the costs and the embedding together.
//
// Usage: seal_bench additive|waves|synchronised KEY PAYLOAD COVER.ppm|COVER.jpg OUT [THREADS]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "image/image_reader.h"
#include "image/jpeg_cover.h"
#include "io/input_file.h"
#include "io/parallel_for.h"
#include "sealed/adaptive_layout.h"
#include "sealed/image_carrier.h"
#include "sealed/jpeg_carrier.h"
#include "sealed/sealed_file.h"

namespace {

using namespace quorlix;

int Fail(const std::string& what) {
  std::fprintf(stderr, "seal_bench: %s\n", what.c_str());
  return 1;
}

// The bound of ternary embedding of `bits` with these costs, each element free to go up or
// down where moves allow: lambda such that the entropy is the bits, and the expected changes
// and cost. With w = exp(-lambda c) and a the element's ways (0, 1 or 2), z = 1 + a w, each way
// has the probability w / z, and the element's entropy is a (w / z) (lambda c log2 e + log2 z)
// + log2 z / z. Summed on every core.
void Bound(const std::vector<float>& cost, const std::vector<unsigned char>& moves, double bits,
           double& changes, double& distortion) {
  constexpr std::uint64_t kParts = 64;
  const std::uint64_t n = cost.size();
  auto at = [&](double lambda, double* c, double* d) {
    std::vector<double> h(kParts), ch(kParts), di(kParts);
    parallel_for(kParts, [&](std::uint64_t part, ParallelItem&) {
      double sh = 0, sc = 0, sd = 0;
      for (std::uint64_t i = n * part / kParts; i < n * (part + 1) / kParts; ++i) {
        const int ways = ((moves[i] & sealed::kUp) ? 1 : 0) + ((moves[i] & sealed::kDown) ? 1 : 0);
        const double x = lambda * cost[i];
        const double w = std::exp(-x), z = 1 + ways * w, lz = std::log2(z);
        const double p = w / z;
        sh += ways * p * (x * M_LOG2E + lz) + lz / z;
        sc += ways * p;
        sd += ways * p * cost[i];
      }
      h[part] = sh;
      ch[part] = sc;
      di[part] = sd;
    });
    double total = 0;
    if (c) *c = 0;
    if (d) *d = 0;
    for (std::uint64_t part = 0; part < kParts; ++part) {
      total += h[part];
      if (c) *c += ch[part];
      if (d) *d += di[part];
    }
    return total;
  };
  double low = -40, high = 40;
  for (int i = 0; i < 50; ++i) {
    const double mid = (low + high) / 2;
    (at(std::exp(mid), nullptr, nullptr) > bits ? low : high) = mid;
  }
  at(std::exp((low + high) / 2), &changes, &distortion);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc < 6 || (mode != "additive" && mode != "waves" && mode != "synchronised")) {
    std::fprintf(stderr,
                 "usage: seal_bench additive|waves|synchronised KEY PAYLOAD COVER.ppm|COVER.jpg "
                 "OUT [THREADS]\n");
    return 2;
  }
  const bool waves = mode != "additive";
  std::string key = ReadAll(argv[2]);
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  const std::string payload = ReadAll(argv[3]);
  const std::string cover_path = argv[4], out_path = argv[5];
  const unsigned threads = argc > 6 ? static_cast<unsigned>(std::atoi(argv[6])) : 0;

  sealed::StructureKeys structure;
  sealed::Keys keys;
  const sealed::Salt salt = sealed::new_salt();
  if (!sealed::derive_structure(key, structure).ok() ||
      !sealed::derive_keys(key, salt, keys).ok()) {
    return Fail("cannot derive the keys");
  }
  std::vector<unsigned char> body(sealed::body_size(payload.size()));
  sealed::seal_body(keys, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                    body.data());
  const sealed::AdaptiveOptions options{threads, waves};

  // The cover's costs and moves, before anything changes, and the elements after.
  std::vector<float> up, down;
  std::vector<unsigned char> moves;
  auto costs_of = [&](const sealed::Carrier& carrier) {
    const std::uint64_t n = carrier.size();
    std::vector<std::uint64_t> index(n);
    for (std::uint64_t i = 0; i < n; ++i) index[i] = i;
    up.resize(n);
    down.resize(n);
    moves.resize(n);
    carrier.Costs(index.data(), n, sealed::kEveryChange, up.data(), down.data(), moves.data());
  };
  std::vector<int> before, after;
  auto values_of = [](const sealed::Carrier& carrier, std::vector<int>& out) {
    // Two low bits tell a change by one apart from none, which is all that is counted here.
    const std::uint64_t n = carrier.size();
    std::vector<std::uint64_t> index(n);
    for (std::uint64_t i = 0; i < n; ++i) index[i] = i;
    std::vector<unsigned char> low(n);
    carrier.LowBits(index.data(), n, low.data());
    out.assign(low.begin(), low.end());
  };

  double seconds = 0, cost_seconds = 0;
  std::uint64_t elements = 0;
  // Seals into a carrier whose costs compute(synchronised) works out: the cover's costs and
  // elements first, then the sealing, timed from its costs on, and the elements after. The
  // failure's reason, or nothing.
  auto seal = [&](sealed::Carrier& carrier, bool synchronised,
                  const std::function<bool(bool)>& compute) -> std::string {
    elements = carrier.size();
    if (!compute(false)) return "no costs";
    costs_of(carrier);
    values_of(carrier, before);
    const auto start = std::chrono::steady_clock::now();
    if (!compute(synchronised)) return "no costs";
    cost_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Status embedded =
        sealed::embed_adaptive(carrier, structure, salt, keys, body.data(), body.size(), options);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!embedded.ok()) return embedded.message();
    values_of(carrier, after);
    return "";
  };
  const bool jpeg = cover_path.size() > 4 && cover_path.substr(cover_path.size() - 4) == ".jpg";
  if (jpeg) {
    StatusOr<InputFile> file = InputFile::Open(cover_path, "cover");
    if (!file.ok()) return Fail(file.status().message());
    StatusOr<JpegCover> cover = read_jpeg_cover(*file);
    if (!cover.ok()) return Fail(cover.status().message());
    sealed::JpegCarrier carrier(*cover);
    const std::string failed = seal(carrier, mode == "synchronised", [&](bool synchronised) {
      carrier.ComputeCosts(synchronised);
      return true;
    });
    if (!failed.empty()) return Fail(failed);
    StatusOr<std::vector<unsigned char>> out = encode_jpeg_cover(*cover);
    if (!out.ok()) return Fail(out.status().message());
    std::ofstream(out_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(out->data()),
               static_cast<std::streamsize>(out->size()));
  } else {
    StatusOr<Image> image = load_image(cover_path, ImageUse::kCover);
    if (!image.ok()) return Fail(image.status().message());
    if (image->spectrum() != 3) return Fail("the cover must be in colour, 3 channels");
    sealed::ImageCarrier carrier(*image, 3, -1);
    const std::string failed = seal(carrier, waves, [&](bool synchronised) {
      return carrier.ComputeCosts(synchronised, threads).ok();
    });
    if (!failed.empty()) return Fail(failed);
    std::ofstream out(out_path, std::ios::binary);
    out << "P6\n" << image->width() << ' ' << image->height() << "\n255\n";
    for (int y = 0; y < image->height(); ++y) {
      for (int x = 0; x < image->width(); ++x) {
        for (int c = 0; c < 3; ++c) out.put(static_cast<char>((*image)(x, y, 0, c)));
      }
    }
  }
  const sealed::AdaptivePlan plan = sealed::plan_adaptive(elements);
  const double bits = 8.0 * static_cast<double>(body.size() + plan.header_bytes) + 128;
  std::uint64_t changes = 0;
  double distortion = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i]) {
      ++changes;
      distortion += up[i];
    }
  }
  double bound_changes = 0, bound_distortion = 0;
  Bound(up, moves, bits, bound_changes, bound_distortion);
  std::printf(
      "bits %.0f changes %llu distortion %.6g bound_changes %.1f bound_distortion %.6g "
      "cost_seconds %.3f seconds %.3f\n",
      bits, static_cast<unsigned long long>(changes), distortion, bound_changes, bound_distortion,
      cost_seconds, seconds);
  return 0;
}
