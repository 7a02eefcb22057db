// The atomic replace of "settings.json" survives a writer killed at any moment.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "settings/settings_store.h"
#include "support/fake_shell.h"

namespace qv::settings {
namespace {

namespace fs = std::filesystem;

nlohmann::json record_patch(int which) {
  // Large enough that writing the file takes many system calls' worth of time.
  return nlohmann::json{{"deviceId", "record-" + std::to_string(which)},
                        {"cadOrigin", std::string(200000, static_cast<char>('a' + which))},
                        {"volume", which == 0 ? 0.25 : 0.75}};
}

[[noreturn]] void write_forever(const fs::path& cfg) {
  testing::FakeApp app;
  app.set_config_dir(cfg);
  for (int i = 1;; ++i) {
    if (!update_settings(app, record_patch(i % 2))) _exit(3);
    app.clear_records();
  }
}

TEST(SettingsDurability, KilledWriterLeavesOldOrNewRecord) {
  testing::TempDir dir;
  const fs::path cfg = dir.path() / "cfg";
  std::vector<nlohmann::json> records;
  for (int which : {0, 1}) {
    auto r = default_settings();
    r.update(record_patch(which));
    records.push_back(r);
  }
  // Kill moments spread over a few updates' worth of time, as long as updates take here.
  auto started = std::chrono::steady_clock::now();
  {
    testing::FakeApp app;
    app.set_config_dir(cfg);
    ASSERT_TRUE(update_settings(app, record_patch(0)));
  }
  auto update_us = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now() - started)
                       .count();

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, static_cast<int>(4 * update_us) + 2000);
  int seen[2] = {0, 0};
  for (int round = 0; round < 300; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) write_forever(cfg);
    usleep(static_cast<useconds_t>(delay_us(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself in round " << round;

    std::ifstream in(cfg / "settings.json", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(parsed.is_object())
        << "round " << round << ": incomplete file of " << text.size() << " bytes";
    if (parsed == records[0]) {
      ++seen[0];
    } else {
      ASSERT_EQ(parsed, records[1]) << "round " << round;
      ++seen[1];
    }
  }
  // Both records were seen, so the kills did land in the middle of the writing.
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
}

}  // namespace
}  // namespace qv::settings
