/*
 * Drives quorlix-cli from the outside and holds it to its exit statuses, its exact messages and
 * the files it leaves. Most tests write their inputs under Path, pass relative names and sometimes
 * standard input to Cli, and then compare the ProcessResult and the files in the test's folder.
 * Later steps of a test read what earlier ones wrote, so a step that others build on is usually
 * checked with ASSERT, which ends the test at the first broken link. Where a redirection or the
 * environment matters, the tests call RunProcess directly and start the program through sh or env.
 */
#include <string>
#include <vector>

#include "cli/cli_test_support.h"

namespace quorlix {
namespace {

using testing::FileExists;
using testing::ProcessResult;
using testing::ReadFile;
using testing::WriteFile;

using testing::CliTest;

// The key reaches the two commands by different routes: encrypt reads a file with two lines,
// decrypt reads standard input that ends in CRLF. The round trip can succeed only if both reduce
// to the same key, "horse battery", so the second line and either kind of line end must stay out
// of it.
TEST_F(CliTest, EncryptDecryptRoundTripWithOptionsAnywhere) {
  const std::string plain = testing::RandomBytes(100000, 2);
  WriteFile(Path("plain"), plain);
  WriteFile(Path("key"), "horse battery\nsecond line ignored\n");
  // The option stands between the two operands here, and decrypt takes it in the form with an
  // equals sign. Both spellings and positions have to reach the same parser result.
  ProcessResult enc = Cli({"encrypt", "plain", "--key-file", "key", "enc"});
  EXPECT_EQ(enc.exit_code, 0) << enc.err;
  EXPECT_EQ(enc.out, "");
  EXPECT_EQ(enc.err, "");
  ProcessResult dec = Cli({"decrypt", "--key-file=-", "enc", "dec"}, "horse battery\r\n");
  EXPECT_EQ(dec.exit_code, 0) << dec.err;
  EXPECT_EQ(ReadFile(Path("dec")), plain);
  // Without this check, two commands that merely copied their input would pass the round trip.
  EXPECT_NE(ReadFile(Path("enc")), plain);
}

// The plain cipher has to give the same bytes for the same key and input, since the outputs are
// compared directly. Were a line end taken into the key, its output would differ from that of the
// bare "k1".
TEST_F(CliTest, KeyFileLineEndsAreNotKey) {
  WriteFile(Path("in"), "payload bytes");
  for (const char* key : {"k1\n", "k1\r\n", "k1"}) {
    WriteFile(Path("key"), key);
    // The key text, line end included, becomes part of the output's name, so the three runs write
    // three separate files: "outk1\n", "outk1\r\n" and "outk1".
    ASSERT_EQ(Cli({"encrypt", "--key-file", "key", "in", std::string("out") + key}).exit_code, 0);
  }
  EXPECT_EQ(ReadFile(Path("outk1\n")), ReadFile(Path("outk1")));
  EXPECT_EQ(ReadFile(Path("outk1\r\n")), ReadFile(Path("outk1")));
}

// Exit status 2 stands for a command line or a key source that cannot be used, such as an unknown
// option, a missing key file or a zero byte in the key. Status 1 stands for a command that was
// understood but failed, such as one with a missing input. An empty key counts among the latter,
// although it comes from the key file too.
TEST_F(CliTest, ExitCodesAndMessages) {
  WriteFile(Path("in"), "x");
  WriteFile(Path("key"), "k\n");
  WriteFile(Path("empty-key"), "");
  // The length is given because a string built from the literal alone would end at the zero byte.
  // The 5 bytes are the zero, "abc" and the line feed, which puts the zero at offset 0; in the
  // next file two letters come first, so the message must say offset 2.
  WriteFile(Path("zero-key"), std::string("\0abc\n", 5));
  WriteFile(Path("nul-key"), std::string("ab\0cd\n", 6));
  // err_start is a beginning and not the whole text: usage errors go on with the usage, which
  // these rows do not spell out. The row that gives no --key-file depends on the program finding
  // no terminal to prompt on, so it holds only while the tests run the program without one.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err_start;
  } cases[] = {
      {{}, 2, "quorlix-cli: no command given\nUsage:"},
      {{"frobnicate"}, 2, "quorlix-cli: unknown command \"frobnicate\"\nUsage:"},
      {{"encrypt", "--key-file", "key", "in"},
       2,
       "quorlix-cli: encrypt: expected 2 operand(s), got 1\n"},
      {{"encrypt", "--bogus", "in", "out"}, 2, "quorlix-cli: encrypt: unknown option --bogus\n"},
      {{"encrypt", "in", "out", "--key-file"},
       2,
       "quorlix-cli: encrypt: option --key-file needs an argument\n"},
      {{"extract", "--key-file", "key", "a", "b"},
       2,
       "quorlix-cli: extract: unknown option --key-file\n"},
      {{"encrypt", "in", "out"},
       2,
       "quorlix-cli: no terminal to ask for the key on; give it with --key-file FILE\n"},
      {{"encrypt", "--key-file", "nokey", "in", "out"},
       2,
       "quorlix-cli: cannot open key file \"nokey\": No such file or directory\n"},
      {{"encrypt", "--key-file", "key", "missing", "out"},
       1,
       "quorlix-cli: cannot open input file \"missing\": No such file or directory\n"},
      {{"encrypt", "--key-file", "empty-key", "in", "out"},
       1,
       "quorlix-cli: the key is empty: it needs at least one character\n"},
      // A zero byte would end the key there without a word: refused, with where it is.
      {{"encrypt", "--key-file", "zero-key", "in", "out"},
       2,
       "quorlix-cli: cannot read key file \"zero-key\": it holds a zero byte at offset 0, "
       "where the key would end; a key cannot hold one\n"},
      {{"encrypt", "--key-file", "nul-key", "in", "out"},
       2,
       "quorlix-cli: cannot read key file \"nul-key\": it holds a zero byte at offset 2, "
       "where the key would end; a key cannot hold one\n"},
      {{"capacity", "missing.bmp"},
       1,
       "quorlix-cli: cannot open image file \"missing.bmp\": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = Cli(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    // Cutting the real text to the expected length makes this a prefix comparison. If the program
    // printed less than expected, substr returns the shorter text and the comparison still fails.
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start);
    EXPECT_EQ(r.out, "");
  }
  // Several rows name "out" as their output and all of them fail, so one look after the loop
  // covers them together. A row that succeeds in writing "out" would break this check.
  EXPECT_FALSE(FileExists(Path("out")));
}

TEST_F(CliTest, HelpAndVersion) {
  ProcessResult help = Cli({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("quorlix-cli stego-encrypt [--key-file FILE] [-o IMAGE] [--preview]"),
            std::string::npos);
  // Each command's own usage, with the options it takes, wherever --help stands.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"hide", "--help"}, std::vector<std::string>{"hide", "a", "-h"}}) {
    // The second form has one operand where hide needs two, so a request for help must be answered
    // before the operands are counted. Otherwise it would end with status 2.
    ProcessResult hide = Cli(args);
    EXPECT_EQ(hide.exit_code, 0) << hide.err;
    // rfind with position 0 can match only at the very start, so a result of 0 means that the text
    // begins with this line. The same idiom is used for the other prefixes in this test.
    EXPECT_EQ(hide.out.rfind("Usage: quorlix-cli hide [-o IMAGE] COVER PAYLOAD\n", 0), 0u)
        << hide.out;
    EXPECT_NE(hide.out.find("PAYLOAD may be '-', standard input."), std::string::npos);
    EXPECT_EQ(hide.out.find("--key-file"), std::string::npos) << "hide takes no key";
  }
  ProcessResult decrypt = Cli({"decrypt", "--help"});
  EXPECT_NE(decrypt.out.find("Without --sealed, a wrong key cannot be detected"),
            std::string::npos);
  EXPECT_EQ(decrypt.out.rfind(
                "Usage: quorlix-cli decrypt [--key-file FILE] [--sealed] INPUT OUTPUT\n", 0),
            0u)
      << decrypt.out;
  ProcessResult analyze = Cli({"help", "analyze"});
  EXPECT_EQ(analyze.out.rfind("Usage: quorlix-cli analyze [--plot PLOT.png] IMAGE\n", 0), 0u)
      << analyze.out;
  ProcessResult version = Cli({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("quorlix-cli ", 0), 0u);
}

// capacity and hide must agree on one limit. The payload is first exactly as large as the reported
// capacity, then one byte larger, so an error of one in either direction shows.
TEST_F(CliTest, ImageCommandsRoundTrip) {
  testing::WriteRandomPpm(Path("cover.ppm"), 100, 80, 8);  // (8000 - 8) / 3 = 2664 bytes
  ProcessResult capacity = Cli({"capacity", "cover.ppm"});
  EXPECT_EQ(capacity.exit_code, 0) << capacity.err;
  // The number is printed bare here, so that a script can read it, while the refusal further down
  // groups its digits: 2664 against 2,664.
  EXPECT_EQ(capacity.out, "2664\n");

  const std::string payload = testing::RandomBytes(2664, 4);
  WriteFile(Path("payload"), payload);
  // No -o is given, so the image must appear under the default name image.bmp, which the next
  // steps look for and extract from.
  ProcessResult hide = Cli({"hide", "cover.ppm", "payload"});
  ASSERT_EQ(hide.exit_code, 0) << hide.err;
  EXPECT_TRUE(FileExists(Path("image.bmp")));
  ASSERT_EQ(Cli({"extract", "image.bmp", "out"}).exit_code, 0);
  EXPECT_EQ(ReadFile(Path("out")), payload);

  WriteFile(Path("too-big"), payload + "!");
  ProcessResult refused = Cli({"hide", "-o", "never.bmp", "cover.ppm", "too-big"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "quorlix-cli: cover \"cover.ppm\" holds 2,664 bytes; \"too-big\" needs 2,665\n");
  // The refusal has to come without leaving a partial image under the requested name.
  EXPECT_FALSE(FileExists(Path("never.bmp")));
}

TEST_F(CliTest, StegoEncryptAndDecryptRestoreTheFileAndKeepTheKeySecret) {
  // The key is long and unusual so that a search for it in random bytes and image data cannot
  // plausibly match by chance. A short key could turn up in the 1000 random bytes or in the cover
  // and fail the test for no reason.
  const std::string key = "Zq9-distinctive-KEY-7781";
  testing::WriteRandomPpm(Path("cover.ppm"), 64, 64, 8);
  const std::string plain = testing::RandomBytes(1000, 6) + key;  // even the key as data
  WriteFile(Path("plain"), plain);
  WriteFile(Path("k"), key + "\n");
  ProcessResult enc =
      Cli({"stego-encrypt", "--key-file", "k", "plain", "enc", "cover.ppm", "-o", "hidden.bmp"});
  ASSERT_EQ(enc.exit_code, 0) << enc.err;
  ProcessResult dec = Cli({"stego-decrypt", "hidden.bmp", "extracted", "back", "--key-file", "k"});
  ASSERT_EQ(dec.exit_code, 0) << dec.err;
  EXPECT_EQ(ReadFile(Path("back")), plain);
  // The hidden image carries the encrypted file itself, so what stego-decrypt takes out before
  // decrypting must equal what stego-encrypt wrote beside the image, byte for byte.
  EXPECT_EQ(ReadFile(Path("extracted")), ReadFile(Path("enc")));

  for (const ProcessResult& r : {enc, dec}) {
    EXPECT_EQ((r.out + r.err).find(key), std::string::npos);
  }
  for (const std::string& name : Entries()) {
    // These three hold the key rightly: k is the key file, plain ends with the key as data, and
    // back is plain restored. The rest, which are the cover, enc, extracted and hidden.bmp, must
    // not contain it.
    if (name == "k" || name == "plain" || name == "back") continue;
    EXPECT_EQ(ReadFile(Path(name)).find(key), std::string::npos) << name;
  }
  // The full listing also catches a stray file, such as a temporary one left behind. The
  // comparison depends on order, so a new output must be added at its place in the alphabet.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"back", "cover.ppm", "enc", "extracted",
                                                 "hidden.bmp", "k", "plain"}));
}

// With the input missing, the command must stop before its second step. An older enc is already in
// place, and hiding that by mistake would produce an image that looks right but holds the wrong
// data; so no image may appear and the old file must stay as it was.
TEST_F(CliTest, StegoEncryptStopsWhenTheCipherStepFails) {
  testing::WriteRandomPpm(Path("cover.ppm"), 16, 16, 8);
  WriteFile(Path("enc"), "stale output from an earlier run");
  WriteFile(Path("k"), "key\n");
  ProcessResult r = Cli({"stego-encrypt", "--key-file", "k", "missing", "enc", "cover.ppm"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(FileExists(Path("image.bmp")));
  EXPECT_EQ(ReadFile(Path("enc")), "stale output from an earlier run");
}

// Each command's sealed twin: streams in and out, the image commands, the capacity; a wrong key
// and data that was never sealed fail with exit status 1 and write nothing.
TEST_F(CliTest, SealedCommandsRoundTripAndRefuseAWrongKey) {
  const std::string plain = testing::RandomBytes(2500, 21);
  WriteFile(Path("plain"), plain);
  WriteFile(Path("key"), "sealed key\n");
  // The wrong key differs from the right one in a single letter, so even a near miss has to be
  // refused.
  WriteFile(Path("wrong"), "sealed kez\n");
  ProcessResult enc = Cli({"encrypt", "--sealed", "--key-file", "key", "-", "-"}, plain);
  ASSERT_EQ(enc.exit_code, 0) << enc.err;
  // Sealing adds 32 bytes: 2500 bytes of input must come out as 2532. A change of the sealed
  // format that alters this overhead shows up here first.
  EXPECT_EQ(enc.out.size(), plain.size() + 32);
  WriteFile(Path("sealed"), enc.out);
  ProcessResult dec = Cli({"decrypt", "--sealed", "--key-file", "key", "sealed", "-"});
  ASSERT_EQ(dec.exit_code, 0) << dec.err;
  EXPECT_TRUE(dec.out == plain);
  // This output is made without --sealed and with the right key. It serves below as data that was
  // never sealed.
  ASSERT_EQ(Cli({"encrypt", "--key-file", "key", "plain", "design"}).exit_code, 0);
  for (const char* input : {"sealed", "design"}) {
    // The two inputs fail for different reasons: "sealed" gets the wrong key, "design" the right
    // key but no sealed data. The message is the same for both, because it names both causes and
    // does not claim to tell them apart.
    const char* key = std::string(input) == "sealed" ? "wrong" : "key";
    ProcessResult refused = Cli({"decrypt", "--sealed", "--key-file", key, input, "out"});
    EXPECT_EQ(refused.exit_code, 1) << input;
    EXPECT_EQ(refused.err, std::string("quorlix-cli: cannot unseal input file \"") + input +
                               "\": wrong key, or this holds no sealed data\n");
    EXPECT_FALSE(FileExists(Path("out")));
  }

  // The cover has 400 x 300 pixels of three samples, 360,000 samples in all. At 2/15 of a bit they
  // hold 48,000 bits or 6000 bytes, and 16 less is 5984; at 1/20 they hold 18,000 bits or 2250
  // bytes, and 16 less is 2234.
  testing::WriteRandomPpm(Path("cover.ppm"), 400, 300, 8);
  ProcessResult capacity = Cli({"capacity", "--sealed", "cover.ppm"});
  // 2/15 and 1/20 of a bit per sample, in bytes, less one tag each.
  EXPECT_EQ(capacity.out, "5984 (recommended: 2234)\n");
  // The 2500 bytes of plain lie above the recommended 2234 and below the limit of 5984, so this
  // also shows that the recommendation does not stop the command.
  ProcessResult hid = Cli({"stego-encrypt", "--sealed", "--key-file", "key", "-o", "out.png",
                           "plain", "plain.sealed", "cover.ppm"});
  ASSERT_EQ(hid.exit_code, 0) << hid.err;
  ProcessResult back =
      Cli({"stego-decrypt", "--sealed", "--key-file", "key", "out.png", "extracted", "back"});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_TRUE(ReadFile(Path("back")) == plain);
  EXPECT_TRUE(ReadFile(Path("extracted")) == ReadFile(Path("plain.sealed")));
  // The names are new because the run before has already written extracted and back. Only fresh
  // names can show that a wrong key creates neither file.
  ProcessResult wrong =
      Cli({"stego-decrypt", "--sealed", "--key-file", "wrong", "out.png", "extracted2", "back2"});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.err,
            "quorlix-cli: cannot unseal image file \"out.png\": wrong key, or this "
            "holds no sealed data\n");
  EXPECT_FALSE(FileExists(Path("back2")));
  EXPECT_FALSE(FileExists(Path("extracted2")));
}

// --robust seals into image.jpg by default, says what it trades on standard error, counts the
// capacity of either preset, and the image opens with --sealed after a recompression.
TEST_F(CliTest, RobustSealingSurvivesARecompression) {
  // 100 bytes stay within the 120 that are recommended for this cover in the checks below.
  const std::string plain = testing::RandomBytes(100, 22);
  WriteFile(Path("plain"), plain);
  WriteFile(Path("key"), "robust key\n");
  testing::WritePhotoPpm(Path("cover.ppm"), 800, 600, 3);
  ProcessResult social = Cli({"capacity", "--robust", "cover.ppm"});
  EXPECT_EQ(social.out, "480 (recommended: 120)\n");
  ProcessResult messenger = Cli({"capacity", "--robust=messenger", "cover.ppm"});
  EXPECT_EQ(messenger.out, "480 (recommended: 120)\n");
  ProcessResult hid =
      Cli({"stego-encrypt", "--robust", "--key-file", "key", "plain", "plain.sealed", "cover.ppm"});
  ASSERT_EQ(hid.exit_code, 0) << hid.err;
  // The command succeeds and still writes to standard error: this is a notice about the trade, not
  // a failure, which is why the exit status is checked apart from it.
  EXPECT_EQ(hid.err,
            "quorlix-cli: \"image.jpg\": it survives recompression, and it is easier to detect "
            "than sealing alone\n");
  // The image is decoded to plain pixels and encoded afresh at quality 80, which stands for a
  // service that recompresses pictures. Copying or renaming image.jpg would not test anything,
  // since its coefficients would stay untouched.
  ASSERT_EQ(
      testing::RunProcess({"djpeg", "-outfile", Path("decoded.ppm"), Path("image.jpg")}).exit_code,
      0);
  ASSERT_TRUE(testing::Cjpeg({"-quality", "80"}, Path("decoded.ppm"), Path("shared.jpg")));
  // Decrypting takes --sealed and no mention of --robust, so the program must find out by itself
  // how the data was embedded.
  ProcessResult back =
      Cli({"stego-decrypt", "--sealed", "--key-file", "key", "shared.jpg", "extracted", "back"});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_TRUE(ReadFile(Path("back")) == plain);
  EXPECT_TRUE(ReadFile(Path("extracted")) == ReadFile(Path("plain.sealed")));
}

// analyze prints each estimate and the verdict, and draws them on request.
TEST_F(CliTest, AnalyzePrintsTheEstimatesAndTheVerdict) {
  // 200 x 100 gives 20,000 pixels in rows of 200, above the 16,384 pixels in rows of at least 16
  // that a verdict takes. A smaller cover would print the short refusal tested below and none of
  // the estimates.
  testing::WriteRandomPpm(Path("cover.ppm"), 200, 100, 9);
  WriteFile(Path("payload"), testing::RandomBytes(3000, 10));
  ASSERT_EQ(Cli({"hide", "-o", "hidden.png", "cover.ppm", "payload"}).exit_code, 0);
  ProcessResult r = Cli({"analyze", "--plot", "plot.png", "hidden.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> starts = {"chi-square p, first 1% of samples:  1.000\n",
                                           "chi-square p, first 5% of samples:  ",
                                           "sample pair analysis:               ",
                                           "sample pairs, rows of the first 1%: ",
                                           "RS analysis:                        ",
                                           "verdict: likely holds LSB-replaced data in about "};
  // at is the offset where the next line begins. Each round compares that line's start and then
  // steps past its line feed. If a line feed were missing, npos + 1 would wrap to 0 and a later
  // check would fail.
  std::size_t at = 0;
  for (const std::string& start : starts) {
    ASSERT_EQ(r.out.compare(at, start.size(), start), 0) << r.out;
    at = r.out.find('\n', at) + 1;
  }
  // Reaching exactly the end means that no line follows the verdict and that the verdict itself
  // ends in a line feed.
  EXPECT_EQ(at, r.out.size());
  // A PNG file begins with one byte that is not text, followed by these three letters, hence the
  // offset of 1.
  EXPECT_EQ(ReadFile(Path("plot.png")).substr(1, 3), "PNG");
  // A result that cannot be written fails the command.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"analyze", "hidden.png"},
        std::vector<std::string>{"capacity", "hidden.png"}}) {
    // sh takes the first word after the script as $0 and the rest as "$@", so the program's path
    // and arguments need no quoting inside the script. Each write to /dev/full fails for lack of
    // space, which stands for a full disk. Exactly two arguments are passed on, so a longer row
    // would need more here.
    ProcessResult full = testing::RunProcess(
        {"sh", "-c", "\"$0\" \"$@\" > /dev/full", testing::CliPath(), args[0], args[1]}, "", dir_);
    EXPECT_EQ(full.exit_code, 1) << args[0];
    EXPECT_EQ(full.err, "quorlix-cli: cannot write standard output: No space left on device\n");
    // Here standard output is closed before the program starts, so the error is a bad descriptor
    // instead of a full device. Both must turn into status 1, or a script would take an empty
    // result for a good one.
    ProcessResult closed = testing::RunProcess(
        {"sh", "-c", "\"$0\" \"$@\" >&-", testing::CliPath(), args[0], args[1]}, "", dir_);
    EXPECT_EQ(closed.exit_code, 1) << args[0];
    EXPECT_EQ(closed.err, "quorlix-cli: cannot write standard output: Bad file descriptor\n");
  }
  testing::WriteRandomPpm(Path("tiny.ppm"), 12, 12, 11);
  ProcessResult tiny = Cli({"analyze", "tiny.ppm"});
  // An image too small to judge is an answer and not an error, so the status is 0, unlike that of
  // the missing image below.
  EXPECT_EQ(tiny.exit_code, 0);
  EXPECT_EQ(tiny.out,
            "verdict: too small to judge (144 pixels; it takes 16,384 in rows of at least 16)\n");
  ProcessResult missing = Cli({"analyze", "missing.png"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            "quorlix-cli: cannot open image file \"missing.png\": No such file or directory\n");
}

// The habits of a command-line program: help and version however asked for, and a usage error
// that names the argument that was wrong and shows only its command's usage.
TEST_F(CliTest, HelpVersionAndUsageErrorsAsAUserExpects) {
  const std::string hide_usage = "Usage: quorlix-cli hide [-o IMAGE] COVER PAYLOAD\n";
  // The version is written out here and again for the program with windows further down, so a new
  // release has to change both places.
  const std::string version = std::string("quorlix-cli ") + "1.0.0\n";
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out_start, err;
  } cases[] = {
      {{"help"}, 0, "Usage:\n  quorlix-cli encrypt ", ""},
      {{"help", "hide"}, 0, hide_usage, ""},
      {{"hide", "--help"}, 0, hide_usage, ""},
      {{"-V"}, 0, version, ""},
      {{"--version"}, 0, version, ""},
      {{"hide", "-o", "o3.png", "-c.png", "p"},
       2,
       "",
       "quorlix-cli: hide: unknown option -c.png\n" + hide_usage},
      {{"hide", "-c.png", "p"}, 2, "", "quorlix-cli: hide: unknown option -c.png\n" + hide_usage},
      {{"hide", "cover.png"},
       2,
       "",
       "quorlix-cli: hide: expected 2 operand(s), got 1\n" + hide_usage},
      {{"help", "frobnicate"}, 2, "", "quorlix-cli: unknown command \"frobnicate\"\n"},
      {{"capacity", "--plot", "x.png", "a.png"},
       2,
       "",
       "quorlix-cli: capacity: unknown option --plot\nUsage: quorlix-cli capacity [--sealed] "
       "[--robust[=social|messenger]] IMAGE\n"},
      {{"stego-encrypt", "--robust=whatsapp", "a", "b", "c"},
       2,
       "",
       "quorlix-cli: stego-encrypt: --robust takes social or messenger, not \"whatsapp\"\n"},
  };
  for (const auto& c : cases) {
    ProcessResult r = Cli(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << " " << r.err;
    EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start) << c.args[0];
    // An expectation that spells out the usage must match in full, which proves that no other
    // command's usage follows. An empty one must match in full too, since every text begins with
    // the empty string. The remaining rows give only the message, and whatever comes after it is
    // left open.
    if (c.err.find("Usage: ") != std::string::npos || c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.args[0];
    } else {
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.args[0];
    }
  }
  // The program with windows answers both on the terminal, with no display.
  const std::string windows = testing::BuildDir() + "/quorlix";
  // env -u takes DISPLAY out of the environment, so the options must be answered before the
  // toolkit tries to open a window; otherwise this would fail on a machine without a display.
  ProcessResult v = testing::RunProcess({"env", "-u", "DISPLAY", windows, "--version"});
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.out, "quorlix 1.0.0\n");
  ProcessResult h = testing::RunProcess({"env", "-u", "DISPLAY", windows, "--help"});
  EXPECT_EQ(h.exit_code, 0) << h.err;
  EXPECT_EQ(h.out.rfind("Usage: quorlix [GTK OPTION...]\n\nQUORLIX protects a file", 0), 0u)
      << h.out;
  EXPECT_NE(h.out.find("--display=DISPLAY"), std::string::npos) << "the toolkit's options";
  EXPECT_EQ(h.err, "");
}

// The user's language: German under LANGUAGE=de with the C.UTF-8 locale (a minimal Debian has
// no de_DE locale), and the design's English, exactly, in the C locale (where glibc ignores
// LANGUAGE) and in English.
TEST_F(CliTest, SpeaksGermanAndTheDesignsEnglishExactly) {
  // Each row below runs five times in this one folder, so a row must not leave a file that changes
  // a later run. The present rows fail or only print.
  WriteFile(Path("key"), "k\n");
  WriteFile(Path("in"), "x");
  // 40 x 40 pixels give (1600 - 8) / 3 = 530 whole bytes, so the payload of 1000 bytes is refused
  // with numbers on both sides of the thousands separator.
  testing::WriteRandomPpm(Path("cover.ppm"), 40, 40, 1);  // holds 530 bytes
  WriteFile(Path("payload"), testing::RandomBytes(1000, 1));
  WriteFile(Path("empty.png"), "");
  const auto run = [&](const std::vector<std::string>& environment,
                       const std::vector<std::string>& args) {
    // env reads options first, then NAME=VALUE pairs, and takes the first other word as the
    // program, so the order of the insertions below matters. LANG and LC_MESSAGES are removed so
    // that the caller's own settings do not mix with those of the row.
    std::vector<std::string> argv = {"env", "-u", "LANG", "-u", "LC_MESSAGES"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(testing::CliPath());
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::RunProcess(argv, "", dir_);
  };
  // The text begins with a space because it follows either "Aufruf:" or "Usage:"; the synopsis
  // itself is the same in both languages.
  const std::string encrypt_usage =
      " quorlix-cli encrypt [--key-file FILE] [--sealed] INPUT OUTPUT\n";
  // Some German literals are split right after an escape because a hexadecimal escape takes in
  // every hex digit that follows: the "c" of "cover.ppm" would otherwise become part of the
  // quotation mark before it. The row for the missing input stops before the system's reason, so
  // that text is left open in German.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string german_out, german_err, english_out, english_err;  // each a start
  } cases[] = {
      {{"--help"}, 0, "Aufruf:\n  quorlix-cli encrypt ", "", "Usage:\n  quorlix-cli encrypt ", ""},
      {{"help", "encrypt"},
       0,
       "Aufruf:" + encrypt_usage +
           "\nINPUT mit der Chiffre des Entwurfs in OUTPUT verschl\xc3\xbcsseln.\n",
       "",
       "Usage:" + encrypt_usage + "\nencrypt INPUT into OUTPUT with the repeating-key cipher.\n",
       ""},
      {{"encrypt", "in"},
       2,
       "",
       "quorlix-cli: encrypt: 2 Operanden erwartet, 1 erhalten\nAufruf:" + encrypt_usage,
       "",
       "quorlix-cli: encrypt: expected 2 operand(s), got 1\nUsage:" + encrypt_usage},
      {{"encrypt", "--key-file", "key", "missing", "out"},
       1,
       "",
       "quorlix-cli: Eingabedatei \xe2\x80\x9emissing\xe2\x80\x9c kann nicht ge\xc3\xb6"
       "ffnet werden: ",
       "",
       "quorlix-cli: cannot open input file \"missing\": No such file or directory\n"},
      // The engine's messages, with the language's separators in their numbers.
      {{"hide", "-o", "out.png", "cover.ppm", "payload"},
       1,
       "",
       "quorlix-cli: Tr\xc3\xa4gerbild \xe2\x80\x9e"
       "cover.ppm\xe2\x80\x9c fasst 530 Bytes; "
       "\xe2\x80\x9epayload\xe2\x80\x9c braucht 1.000\n",
       "",
       "quorlix-cli: cover \"cover.ppm\" holds 530 bytes; \"payload\" needs 1,000\n"},
      {{"capacity", "empty.png"},
       1,
       "",
       "quorlix-cli: Bilddatei \xe2\x80\x9e"
       "empty.png\xe2\x80\x9c kann nicht geladen werden: die "
       "Datei ist leer\n",
       "",
       "quorlix-cli: cannot load image file \"empty.png\": the file is empty\n"},
      {{"decrypt", "--sealed", "--key-file", "key", "in", "out"},
       1,
       "",
       "quorlix-cli: Eingabedatei \xe2\x80\x9ein\xe2\x80\x9c kann nicht entsiegelt werden: "
       "falscher "
       "Schl\xc3\xbcssel, oder dies enth\xc3\xa4lt keine versiegelten Daten\n",
       "",
       "quorlix-cli: cannot unseal input file \"in\": wrong key, or this holds no sealed data\n"},
      {{"analyze", "cover.ppm"},
       0,
       "Urteil: zu klein zum Beurteilen (1.600 Pixel; es braucht 16.384 in Zeilen von mindestens "
       "16)\n",
       "",
       "verdict: too small to judge (1,600 pixels; it takes 16,384 in rows of at least 16)\n",
       ""},
      {{"frobnicate"},
       2,
       "",
       "quorlix-cli: unbekannter Befehl \xe2\x80\x9e"
       "frobnicate\xe2\x80\x9c\nAufruf:\n",
       "",
       "quorlix-cli: unknown command \"frobnicate\"\nUsage:\n"},
  };
  // Three ways to end up with English: the C locale although LANGUAGE asks for German, an explicit
  // LANGUAGE=en, and a UTF-8 locale with no language named in the row.
  const std::vector<std::vector<std::string>> english = {
      {"LC_ALL=C", "LANGUAGE=de"}, {"LC_ALL=C.UTF-8", "LANGUAGE=en"}, {"LC_ALL=C.UTF-8"}};
  for (const auto& c : cases) {
    const ProcessResult de = run({"LC_ALL=C.UTF-8", "LANGUAGE=de"}, c.args);
    EXPECT_EQ(de.exit_code, c.exit_code) << c.args[0];
    EXPECT_EQ(de.out.substr(0, c.german_out.size()), c.german_out) << c.args[0];
    EXPECT_EQ(de.err.substr(0, c.german_err.size()), c.german_err) << c.args[0];
    // This run in the C locale is the reference. The table checks only how it starts; the loop
    // below then demands the same complete output in each English environment, so text past those
    // starts cannot differ between them either.
    const ProcessResult plain = run({"LC_ALL=C"}, c.args);
    EXPECT_EQ(plain.out.substr(0, c.english_out.size()), c.english_out) << c.args[0];
    EXPECT_EQ(plain.err.substr(0, c.english_err.size()), c.english_err) << c.args[0];
    for (const std::vector<std::string>& environment : english) {
      const ProcessResult en = run(environment, c.args);
      EXPECT_EQ(en.exit_code, c.exit_code) << c.args[0] << " under " << environment[0];
      EXPECT_EQ(en.out, plain.out) << c.args[0] << " under " << environment[0];
      EXPECT_EQ(en.err, plain.err) << c.args[0] << " under " << environment[0];
    }
  }
}

}  // namespace
}  // namespace quorlix
