// Writes the seeds of sealed_fuzzer into a folder, sealed with its key and the cheap key
// derivation: a sealed file, a sealed colour BMP, a sealed grey PNG, a sealed JPEG and a robust
// one, and the covers; and JPEGs with a restart marker before their frame: the sealed one, and
// crafted ones of 5 and 10 components, which libjpeg reads. Each seed is the format's pick byte,
// then the file without the magic that the fuzz target puts back.
//
// Usage: sealed_seeds FOLDER JPEG_COVER
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "commands/commands.h"
#include "fuzz/fuzz_file.h"
#include "sealed/sealed_file.h"
#include "tests/crafted_jpeg.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A noisy PNM cover of width x height, of 1 channel (P5) or 3 (P6).
std::string Pnm(int width, int height, int channels, unsigned seed) {
  std::string pnm = std::string(channels == 1 ? "P5" : "P6") + "\n" + std::to_string(width) + " " +
                    std::to_string(height) + "\n255\n";
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * channels; ++x) {
      pnm += static_cast<char>((x * 3 + y * 2) % 200 + static_cast<int>(random() % 40));
    }
  }
  return pnm;
}

void Seed(const std::string& folder, const char* name, char pick, const std::string& file,
          std::size_t magic) {
  WriteAll(folder + "/" + name, std::string(1, pick) + file.substr(magic));
}

bool Seal(const std::string& work, const std::string& cover, const std::string& image,
          quorlix::Robust robust = quorlix::Robust::kNone) {
  quorlix::StegoEncryptRequest request{
      work + "/plain",  work + "/sealed", cover, image, quorlix::fuzzing::kSealedKey,
      /*preview=*/false};
  request.robust = robust;
  quorlix::StatusOr<quorlix::Outcome> done =
      quorlix::sealed_stego_encrypt(std::move(request), quorlix::no_console());
  if (!done.ok()) std::fprintf(stderr, "sealed_seeds: %s\n", done.status().message().c_str());
  return done.ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sealed_seeds FOLDER JPEG_COVER\n");
    return 2;
  }
  const std::string out = argv[1];
  const std::string work = quorlix::fuzzing::Folder();
  quorlix::sealed::set_kdf_for_testing(quorlix::sealed::kTestKdfCost);
  WriteAll(work + "/plain", "a short note, sealed for the fuzzer\n");
  const std::string colour = Pnm(100, 80, 3, 1), grey = Pnm(160, 140, 1, 2);
  WriteAll(work + "/colour.ppm", colour);
  WriteAll(work + "/grey.pgm", grey);
  if (!Seal(work, work + "/colour.ppm", work + "/colour.bmp")) return 1;
  Seed(out, "sealed-file", 0, ReadAll(work + "/sealed"), 0);
  Seed(out, "sealed-colour-bmp", 1, ReadAll(work + "/colour.bmp"), 2);
  if (!Seal(work, work + "/grey.pgm", work + "/grey.png")) return 1;
  Seed(out, "sealed-grey-png", 4, ReadAll(work + "/grey.png"), 8);
  if (!Seal(work, argv[2], work + "/sealed.jpg")) return 1;
  Seed(out, "sealed-jpeg", 5, ReadAll(work + "/sealed.jpg"), 3);
  Seed(out, "cover-jpeg", 5, ReadAll(argv[2]), 3);
  // A robust image, which the JPEG reader finds after the sealed layout, from its luma.
  WriteAll(work + "/wide.ppm", Pnm(240, 180, 3, 3));
  if (!Seal(work, work + "/wide.ppm", work + "/robust.jpg", quorlix::Robust::kSocial)) return 1;
  Seed(out, "sealed-robust-jpeg", 5, ReadAll(work + "/robust.jpg"), 3);
  // A parameterless marker (RST0) right after SOI, where a parser that gave it a length would
  // skip the frame header.
  const std::string sealed_jpeg = ReadAll(work + "/sealed.jpg");
  Seed(out, "restart-before-frame-sealed-jpeg", 5,
       sealed_jpeg.substr(0, 2) + "\xFF\xD0" + sealed_jpeg.substr(2), 3);
  for (int components : {5, 10}) {
    for (bool fake_scan : {false, true}) {
      quorlix::testing::CraftedJpeg crafted;
      crafted.components = components;
      crafted.restart_before_frame = true;
      crafted.fake_scan_in_comment = fake_scan;
      const std::string name =
          "restart-before-frame-" + std::to_string(components) + (fake_scan ? "-fake-scan" : "");
      Seed(out, name.c_str(), 5, quorlix::testing::MakeCraftedJpeg(crafted), 3);
    }
  }
  Seed(out, "cover-pgm", 2, grey, 2);
  Seed(out, "cover-ppm", 3, colour, 2);
  return 0;
}
