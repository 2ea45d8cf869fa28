// Arbitrary bytes through the sealed readers, with the cheap key derivation of the tests: the
// first byte picks a sealed file ("decrypt --sealed") or a sealed image in one of the formats
// that a cover comes in, a JPEG among them ("stego-decrypt --sealed"), whose file starts with
// that format's magic.
// The seeds (fuzz/sealed_seeds.cc) are sealed with the same key, so that mutations of them
// reach the salt, the header and the body.
#include <cstdint>
#include <iterator>
#include <string>

#include "commands/commands.h"
#include "fuzz/fuzz_file.h"
#include "sealed/sealed_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorlix::sealed::set_kdf_for_testing(quorlix::sealed::kTestKdfCost);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const std::string kMagic[] = {"", "BM", "P5", "P6", "\x89PNG\r\n\x1a\n", "\xFF\xD8\xFF"};
  const std::size_t pick = data[0] % std::size(kMagic);
  const std::string input = quorlix::fuzzing::WriteInput("input", kMagic[pick], data + 1, size - 1);
  const std::string folder = quorlix::fuzzing::Folder();
  if (pick == 0) {
    quorlix::StatusOr<quorlix::Outcome> s = quorlix::sealed_decrypt(
        input, folder + "/plain", quorlix::fuzzing::kSealedKey, quorlix::no_console());
    (void)s;
  } else {
    quorlix::StatusOr<quorlix::Outcome> s = quorlix::sealed_stego_decrypt(
        {input, folder + "/extracted", folder + "/plain", quorlix::fuzzing::kSealedKey},
        quorlix::no_console());
    (void)s;
  }
  return 0;
}
