// The known answers that docs/sealed-format.md gives for each step of the sealed format, so that
// another implementation can check one step at a time: each is computed here from the
// document's own inputs, at the format's real cost, and must be the document's value.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sealed/adaptive_layout.h"
#include "sealed/permutation.h"
#include "sealed/robust_layout.h"
#include "sealed/sealed_file.h"
#include "stego/stc.h"
#include "tests/sha256.h"
#include "tests/test_support.h"

namespace quorlix::sealed {
namespace {

using testing::FromHex;
using testing::ToHex;

std::string Bytes(const unsigned char* p, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Numbers, or bits, separated by spaces or not at all.
std::vector<std::uint64_t> Numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::uint64_t> numbers;
  // Reading stops at the first word that is not a number and drops the rest without an error, so
  // the tests check the count before they use the values.
  for (std::uint64_t v; in >> v;) numbers.push_back(v);
  return numbers;
}
std::vector<unsigned char> Bits(const std::string& text) {
  std::vector<unsigned char> bits;
  for (char c : text) {
    if (c == '0' || c == '1') bits.push_back(static_cast<unsigned char>(c - '0'));
  }
  return bits;
}

class SealedKnownAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cost enters the derived keys, so it has to be set before a test derives one; at another
    // cost none would match the document.
    set_kdf_for_testing(kKdfCost);
    answers_ = testing::DocumentKnownAnswers("docs/sealed-format.md");
  }
  // The document's value of name; fails the test when it has none.
  std::string Answer(const std::string& name) const {
    const auto found = answers_.find(name);
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT returns from the function without a
    // value and does not compile in one that returns a string. The test goes on with an empty
    // answer, and end() is never dereferenced.
    EXPECT_NE(found, answers_.end()) << "docs/sealed-format.md lists no \"" << name << "\"";
    return found == answers_.end() ? "" : found->second;
  }
  // The document's hex goes to bytes and back, so both sides of a comparison are spelled as ToHex
  // spells them.
  std::string HexAnswer(const std::string& name) const { return ToHex(FromHex(Answer(name))); }
  Salt SaltAnswer(const std::string& name) const {
    const std::string bytes = FromHex(Answer(name));
    Salt salt{};
    EXPECT_EQ(bytes.size(), salt.size()) << name;
    // The smaller of the two sizes bounds the copy: a value that is too long cannot run past the
    // salt, and after one that is too short the rest stays zero.
    std::copy_n(bytes.begin(), std::min(bytes.size(), salt.size()), salt.begin());
    return salt;
  }

  std::map<std::string, std::string> answers_;
};

// The structure keys come from the key alone and the data keys from the key and the salt. A reader
// needs that order: the salt is stored under the structure's mask, so it has to be unmasked before
// the data keys can be derived.
TEST_F(SealedKnownAnswerTest, KeysOfTheStructureAndOfTheData) {
  const std::string key = Answer("key");
  StructureKeys structure;
  ASSERT_TRUE(derive_structure(key, structure).ok());
  EXPECT_EQ(ToHex(Bytes(structure.position, kKeyBytes)), HexAnswer("structure key"));
  EXPECT_EQ(ToHex(Bytes(structure.mask.data(), kSaltBytes)), HexAnswer("salt mask"));

  Keys keys;
  ASSERT_TRUE(derive_keys(key, SaltAnswer("salt"), keys).ok());
  EXPECT_EQ(ToHex(Bytes(keys.data, kKeyBytes)), HexAnswer("data key"));
  EXPECT_EQ(ToHex(Bytes(keys.position, kKeyBytes)), HexAnswer("position key"));
  EXPECT_EQ(ToHex(Bytes(keys.nonce_base, kNonceBytes)), HexAnswer("nonce base"));
  unsigned char nonce[kNonceBytes];
  keys.Nonce(kHeaderNonce, 0, nonce);
  EXPECT_EQ(ToHex(Bytes(nonce, kNonceBytes)), HexAnswer("nonce(1, 0)"));
  keys.Nonce(kChunkNonce, 5, nonce);
  EXPECT_EQ(ToHex(Bytes(nonce, kNonceBytes)), HexAnswer("nonce(2, 5)"));
}

TEST_F(SealedKnownAnswerTest, FirstPositionsOfThePermutation) {
  StructureKeys structure;
  ASSERT_TRUE(derive_structure(Answer("key"), structure).ok());
  // For neither size is A B equal to n: 21120 gives 146 x 145 = 21170 and 2400000 gives 1550 x
  // 1549 = 2400950, so both have numbers past the end that the walk must skip.
  for (const std::uint64_t n : {std::uint64_t{21120}, std::uint64_t{2400000}}) {
    const std::string name = "pi(0 ... 15) of [0, " + std::to_string(n) + ")";
    const std::vector<std::uint64_t> expected = Numbers(Answer(name));
    ASSERT_EQ(expected.size(), 16u) << name;
    const Permutation pi(structure.position, n);
    for (std::uint64_t j = 0; j < expected.size(); ++j) {
      EXPECT_EQ(pi(j), expected[j]) << name << ", j = " << j;
    }
  }
}

TEST_F(SealedKnownAnswerTest, FirstSignBits) {
  StructureKeys structure;
  ASSERT_TRUE(derive_structure(Answer("key"), structure).ok());
  unsigned char stream[8];
  // The raw stream is checked before the bits, which tells a wrong stream from a wrong order of
  // bits within it.
  key_stream(structure.position, kAdaptiveSignPurpose, 0, stream, sizeof stream);
  EXPECT_EQ(ToHex(Bytes(stream, sizeof stream)),
            HexAnswer("stream(structure key, 0x82), bytes 0-7"));
  const std::vector<unsigned char> expected = Bits(Answer("sign bits 0-63"));
  ASSERT_EQ(expected.size(), 64u);
  KeyStreamBits signs(structure.position, kAdaptiveSignPurpose);
  for (std::uint64_t j = 0; j < expected.size(); ++j) {
    EXPECT_EQ(signs.Bit(j), expected[j] == 1) << "sign bit " << j;
  }
}

TEST_F(SealedKnownAnswerTest, SyndromeOfAShortVector) {
  const std::vector<std::uint64_t> size = Numbers(Answer("syndrome n m"));
  ASSERT_EQ(size.size(), 2u);
  const std::vector<unsigned char> y = Bits(Answer("syndrome y"));
  ASSERT_EQ(y.size(), size[0]);
  const std::vector<unsigned char> expected = Bits(Answer("syndrome"));
  ASSERT_EQ(expected.size(), size[1]);
  std::vector<unsigned char> message(expected.size());
  stc::extract(y.data(), y.size(), message.size(), message.data());
  EXPECT_EQ(message, expected);
}

// The robust layout's steps: its structure, the head that it codes for a body, the code's
// bits, its first positions and its sign bits.
TEST_F(SealedKnownAnswerTest, RobustStructureHeadCodeAndPositions) {
  const std::string key = Answer("key");
  StructureKeys structure;
  // The other structure salt gives the robust layout a position key and a mask of its own from the
  // same key.
  ASSERT_TRUE(derive_structure(key, structure, kRobustStructureSalt).ok());
  EXPECT_EQ(ToHex(Bytes(structure.position, kKeyBytes)), HexAnswer("robust structure key"));
  EXPECT_EQ(ToHex(Bytes(structure.mask.data(), kSaltBytes)), HexAnswer("robust salt mask"));

  const std::vector<std::uint64_t> sizes = Numbers(Answer("robust C(37) C(223) C(224) C(12000)"));
  ASSERT_EQ(sizes.size(), 4u);
  // Two of the sizes lie on either side of a codeword's limit: 223 bytes fill one codeword and
  // give 2 (8 x 255 + 6) = 4092 bits, while 224 take two of 112 + 32 bytes and give 4620.
  EXPECT_EQ(robust_code_bits(37), sizes[0]);
  EXPECT_EQ(robust_code_bits(223), sizes[1]);
  EXPECT_EQ(robust_code_bits(224), sizes[2]);
  EXPECT_EQ(robust_code_bits(12000), sizes[3]);

  // The head of a body of M bytes under the data keys of the salt, read back from an image
  // whose luma holds it at every value's nearest integer.
  const Salt salt = SaltAnswer("salt");
  Keys keys;
  ASSERT_TRUE(derive_keys(key, salt, keys).ok());
  const std::vector<std::uint64_t> shape = Numbers(Answer("robust blocks wide high, M"));
  ASSERT_EQ(shape.size(), 3u);
  std::vector<std::int16_t> coef(64 * shape[0] * shape[1], 0);
  QuorlixJpegComponent luma{};
  luma.width_in_blocks = static_cast<unsigned>(shape[0]);
  luma.height_in_blocks = static_cast<unsigned>(shape[1]);
  luma.coef = coef.data();
  // With steps of 1 in the component and the same table as the grid, a value read back is the
  // coefficient itself.
  for (std::uint16_t& q : luma.quant) q = 1;
  const std::uint64_t elements = kRobustPerBlock * shape[0] * shape[1];
  // Above every coefficient, which is 0, so each change that a bit needs is to 1 and no sign bit
  // is used.
  const std::vector<float> unquantised(elements, 0.25f);
  const std::vector<unsigned char> body(shape[2], 0);
  embed_robust(luma, unquantised.data(), structure, salt, keys, body.data(), body.size());
  std::vector<float> values(elements);
  robust_values_from_coefficients(luma, luma.quant, values.data());
  RobustReader reader(values.data(), elements, structure);
  ASSERT_TRUE(reader.head_whole());
  EXPECT_EQ(reader.salt(), salt);
  std::uint32_t body_bytes = 0;
  ASSERT_TRUE(reader.OpenHeader(keys, body_bytes));
  EXPECT_EQ(body_bytes, shape[2]);

  // The head's bytes: the masked salt, then the sealed header; and the bits of its code.
  unsigned char head[kRobustHeadBytes];
  for (std::size_t i = 0; i < kSaltBytes; ++i) head[i] = salt[i] ^ structure.mask[i];
  // Only the low byte of M is written here, so this header equals the one that embed_robust sealed
  // only while the document's M is below 256.
  const unsigned char header[5] = {kRobustVersion, static_cast<unsigned char>(shape[2]), 0, 0, 0};
  seal_message(keys, kHeaderNonce, header, sizeof header, head + kSaltBytes);
  EXPECT_EQ(ToHex(Bytes(head, sizeof head)), HexAnswer("robust head"));
  const std::vector<unsigned char> code = robust_encode(head, sizeof head);
  std::string bits;
  // The hash is taken over this text of one character 0 or 1 per bit, not over packed bytes.
  for (unsigned char bit : code) bits += static_cast<char>('0' + bit);
  EXPECT_EQ(bits.substr(0, 64), Answer("robust head code, bits 0-63"));
  EXPECT_EQ(testing::Sha256Hex(bits), Answer("robust head code sha256"));
  // Each element at a head position has the parity of its code bit, copy after copy.
  const Permutation pi(structure.position, elements);
  const std::vector<std::uint64_t> first = Numbers(Answer("robust pi(0 ... 15)"));
  ASSERT_EQ(first.size(), 16u);
  for (std::uint64_t j = 0; j < first.size(); ++j) EXPECT_EQ(pi(j), first[j]) << j;
  // These must be the places, in the order, that the layout uses. Element 23, for instance, is
  // entry 3 of block 2, natural place 9, and so coef[137].
  const int natural[kRobustPerBlock] = {1, 8, 16, 9, 2, 3, 10, 17, 24, 32};
  for (std::uint64_t j = 0; j < robust_head_positions(); ++j) {
    const std::uint64_t e = pi(j);
    const int c = coef[64 * (e / kRobustPerBlock) + natural[e % kRobustPerBlock]];
    ASSERT_EQ(c & 1, code[j % code.size()]) << j;
  }
  const std::vector<unsigned char> signs = Bits(Answer("robust sign bits 0-31"));
  ASSERT_EQ(signs.size(), 32u);
  KeyStreamBits sign(structure.position, kRobustSignPurpose);
  for (std::uint64_t j = 0; j < signs.size(); ++j) EXPECT_EQ(sign.Bit(j), signs[j] == 1) << j;
}

}  // namespace
}  // namespace quorlix::sealed
