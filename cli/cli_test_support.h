// A test that runs quorlix-cli in a folder of its own.
#ifndef QUORLIX_CLI_CLI_TEST_SUPPORT_H_
#define QUORLIX_CLI_CLI_TEST_SUPPORT_H_

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace quorlix::testing {

inline std::string CliPath() { return BuildDir() + "/quorlix-cli"; }

// A copy of quorlix-cli in a folder that every user can reach, for tests that run it as an
// unprivileged user: the build folder may lie in a folder of mode 0700, such as root's home.
// It runs the cipher commands; the image commands need the decoders' module beside the build.
inline std::string ReachableCliPath() { return ReachableCopy("quorlix-cli"); }

class CliTest : public TempDirTest {
 protected:
  // Runs quorlix-cli with args and the given standard input, in the test's folder.
  ProcessResult Cli(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), CliPath());
    return RunProcess(args, input, dir_);
  }
};

}  // namespace quorlix::testing

#endif  // QUORLIX_CLI_CLI_TEST_SUPPORT_H_
