// Where the host keeps its files, and names with any characters on the way there: on Windows
// the paths are UTF-16 and the log lines UTF-8.
#include <gtest/gtest.h>

#include <fstream>

#include "main/app_config.h"
#include "settings/settings_store.h"
#include "support/fake_shell.h"

#ifdef _WIN32
#include <windows.h>

#include "shell/config_folder.h"
#endif

namespace {

namespace fs = std::filesystem;

// Takes one folder through creation, replacement and damage of its settings file, so the name must
// survive each file operation and the log text.
TEST(ConfigFolder, NonAsciiFolderHoldsTheSettingsAndNamesThemInLogLines) {
  qv::testing::TempDir dir;
  qv::testing::FakeApp app;
  qv::testing::LogCapture logs;
  // These characters take two, three and four bytes in UTF-8, and the last needs a surrogate pair
  // in UTF-16.
  const std::u8string name = u8"Zo\u00eb \u2713 \U0001d11e";
  const fs::path cfg = dir.path() / name;
  app.set_config_dir(cfg);

  // The first update creates the file, the second replaces it.
  ASSERT_TRUE(qv::settings::update_settings(app, nlohmann::json{{"volume", 0.3}}));
  ASSERT_TRUE(qv::settings::update_settings(app, nlohmann::json{{"volume", 0.6}}));
  EXPECT_EQ(qv::settings::read_settings_file(cfg / "settings.json")["volume"], 0.6);
  EXPECT_FALSE(fs::exists(cfg / "settings.json.tmp"));

  // An array is valid JSON but not an object. The read then gives 0.8 and not the 0.6 stored
  // before, so the last value is not reused.
  std::ofstream(cfg / "settings.json", std::ios::binary | std::ios::trunc) << "[1]";
  EXPECT_EQ(qv::settings::read_settings_file(cfg / "settings.json")["volume"], 0.8);
  // u8string gives UTF-8 on every platform, but as char8_t, which std::string does not take
  // directly; hence the copies through iterators.
  const std::u8string file = (cfg / "settings.json").u8string();
  const std::u8string bad = (cfg / "settings.json.bad").u8string();
  const std::string line = "[settings] " + std::string(file.begin(), file.end()) +
                           " is not a JSON object; moving to " +
                           std::string(bad.begin(), bad.end());
  // The whole list is compared, so the updates and reads before the damage must have logged
  // nothing.
  EXPECT_EQ(logs.lines(), std::vector<std::string>{line});
  EXPECT_TRUE(fs::exists(cfg / "settings.json.bad"));
}

#ifdef _WIN32

TEST(ConfigFolder, WindowsFolderIsTheRoamingAppDataJoinedWithTheIdentifier) {
  wchar_t appdata[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"APPDATA", appdata, MAX_PATH);
  // Zero means unset, empty or failed; MAX_PATH or more means the buffer was too small and holds
  // no usable text.
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, DWORD{MAX_PATH});
  auto folder = qv::shell::app_config_folder(qv::kAppIdentifier);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, fs::path(appdata) / L"net.quenvale.radio.overlay");
}

#endif

}  // namespace
