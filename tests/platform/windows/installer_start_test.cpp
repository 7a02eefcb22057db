// The update installer's command: the configured install mode's switch, and the file name an
// update's version gives the downloaded installer.
#include "platform/windows/installer_start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::wintest {
namespace {

using windows_shell::install_mode_switch;
using windows_shell::installer_file_name;

// An install mode name from the configuration must map to exactly one installer switch, and a
// refusal must carry the known names so that the user can correct the entry.
TEST(InstallerStart, TakesTheSwitchOfTheConfiguredInstallMode) {
  EXPECT_EQ(install_mode_switch("passive").value(), L"/PASSIVE");
  EXPECT_EQ(install_mode_switch("basicUi").value(), L"/BASICUI");
  EXPECT_EQ(install_mode_switch("quiet").value(), L"/S");
  // Matching is exact and case-sensitive: "Passive" and "basicui" differ from known modes in case
  // alone and are refused like an empty name.
  for (const char* unknown : {"", "Passive", "basicui", "silent"}) {
    auto refused = install_mode_switch(unknown);
    ASSERT_FALSE(refused) << unknown;
    EXPECT_EQ(refused.error(), "unknown install mode \"" + std::string(unknown) +
                                   "\" in the configuration (known: passive, basicUi, quiet)");
  }
}

TEST(InstallerStart, NamesTheInstallerAfterTheVersionAlone) {
  EXPECT_EQ(installer_file_name("0.7.0").value(), L"Quenvale-Radio-0.7.0-x64-setup.exe");
  // The dots, hyphen and plus of a pre-release version go into the file name unchanged.
  EXPECT_EQ(installer_file_name("1.0.0-beta.1+7").value(),
            L"Quenvale-Radio-1.0.0-beta.1+7-x64-setup.exe");
  // An empty version, path separators, a parent folder, a space and a colon are refused rather
  // than stripped or replaced.
  for (const char* version : {"", "..", "../../evil", "0.7.0\\x", "0.7.0/x", "0.7 0", "0.7:0"}) {
    auto refused = installer_file_name(version);
    ASSERT_FALSE(refused) << version;
    EXPECT_EQ(refused.error(), "cannot install the update: its version \"" + std::string(version) +
                                   "\" cannot name a file");
  }
}

}  // namespace
}  // namespace qv::wintest
