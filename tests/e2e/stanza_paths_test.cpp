// Paths with characters that mean something to ssh or to the shell, written by `corvish add`:
// the real ssh accepts the stanza and runs exactly that client with exactly that credential
// file, and nothing in a path runs as a command.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/cloud.h"
#include "tests/support/scoped_env.h"

namespace corvish::e2e {
namespace {

// The value of the first line of `text` that starts with `key`.
std::string LineAfter(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return "(no " + key + ")";
  at += key.size();
  return text.substr(at, text.find('\n', at) - at);
}

TEST(StanzaPaths, RealSshRunsExactlyTheseFiles) {
  Cloud cloud;
  const std::string home = cloud.dir().path();
  const std::string ssh_config = cloud.dir() / "ssh_config";
  const char* folders[] = {
      "with blank",
      "it's",
      "say \"hi\"",
      "$HOME and ${HOME}",
      "`touch PWNED`",
      "$(touch $HOME/PWNED)",
      "100% %h %%",
      "back\\slash\\",
      "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
      "#hash",
      "~tilde;semi|pipe&amp*glob?[x]{y}",
  };
  for (const char* folder : folders) {
    const std::string dir = home + "/" + folder;
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink(test::kCorvishBin, dir + "/corvish");
    std::filesystem::copy_file(cloud.credential_file(), dir + "/creds");
    test::WriteFile(ssh_config, "");
    test::RunResult add = test::RunCommand(
        {test::kCorvishBin, "add", std::string("--instance-id=") + Cloud::kInstanceId,
         std::string("--region-id=") + Cloud::kRegionId, "--ssh-config=" + ssh_config,
         "--proxy-client-path=" + dir + "/corvish", "--config-file=" + dir + "/creds"},
        "", cloud.Env());
    ASSERT_EQ(add.exit_code, 0) << folder << "\n" << add.out << add.err;

    // ssh reads the whole line: no "invalid quotes", nothing cut at a "#".
    const std::string written = LineAfter(test::ReadFile(ssh_config), "    ProxyCommand ");
    test::RunResult shown =
        test::RunCommand({"ssh", "-G", "-F", ssh_config, Cloud::kInstanceId}, "", cloud.Env());
    EXPECT_EQ(shown.exit_code, 0) << folder << "\n" << shown.err;
    EXPECT_EQ(LineAfter(shown.out, "\nproxycommand "), written) << folder;

    for (const char* shell : {"/bin/sh", "/bin/bash"}) {
      test::ScopedEnv env;
      env.Set("SHELL", shell);  // ssh runs the ProxyCommand with the user's shell
      test::RunResult r = cloud.Ssh("echo ok");
      EXPECT_EQ(r.exit_code, 0) << folder << " with " << shell << "\n" << written << "\n" << r.err;
      EXPECT_EQ(r.out, "ok\n") << folder << " with " << shell;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(cloud.dir() / "PWNED"));
  EXPECT_FALSE(std::filesystem::exists("PWNED"));
}

}  // namespace
}  // namespace corvish::e2e
