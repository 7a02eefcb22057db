// The Linux shell's file work: the executable replaced by an update, and the autostart entry.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/autostart.h"
#include "platform/linux/environment.h"
#include "platform/linux/updater.h"

namespace qv::linux_shell {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives each test a new folder under /tmp. The aliases below reuse it under other names, so that
// each group of tests reports as a suite of its own.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/qv-desktop-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

using ReplaceExecutable = TempDir;

TEST_F(ReplaceExecutable, WritesTheWholeFileExecutable) {
  fs::path target = dir_ / "prog";
  std::ofstream(target) << "old";
  // The explicit length keeps the zero byte and what follows it: 3 + 1 + 5 = 9 bytes. Without it
  // the string would end at "new".
  ASSERT_TRUE(replace_executable(target, std::string("new\0bytes", 9)));
  EXPECT_EQ(read(target), std::string("new\0bytes", 9));
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(dir_ / "prog.update"));
}

TEST_F(ReplaceExecutable, ReportsAFolderItCannotWriteIn) {
  // The target's folder is a plain file: nothing can be created beside the target.
  std::ofstream(dir_ / "file") << "old";
  auto result = replace_executable(dir_ / "file" / "prog", "new");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("cannot install the update: open"), std::string::npos);
  EXPECT_EQ(read(dir_ / "file"), "old");
}

TEST_F(ReplaceExecutable, RefusesATargetThatIsAFolderAndLeavesNoTemporaryFile) {
  fs::path target = dir_ / "prog";
  fs::create_directory(target);
  // With something inside the folder, the check below can show that the refused update left the
  // contents alone as well.
  fs::create_directory(dir_ / "prog" / "inside");
  ASSERT_FALSE(replace_executable(target, "new"));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_FALSE(fs::exists(dir_ / "prog.update"));
}

using Autostart = TempDir;

TEST_F(Autostart, EnableWritesAnEntryThatDisableRemoves) {
  // Points the autostart folder into the test's own folder, so the entry is not written among the
  // user's real ones.
  setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  XdgAutostart autostart("net.example.test.radio");
  EXPECT_EQ(autostart.is_enabled().value(), false);
  EXPECT_TRUE(autostart.disable());  // nothing to remove is not an error
  ASSERT_TRUE(autostart.enable());
  fs::path entry = dir_ / "autostart" / "net.example.test.radio.desktop";
  std::string text = read(entry);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  // The entry has to start the running program, which here is the test binary, with its path in
  // double quotes.
  EXPECT_NE(text.find("Exec=\"" + fs::read_symlink("/proc/self/exe").string() + "\"\n"),
            std::string::npos);
  EXPECT_EQ(autostart.is_enabled().value(), true);
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(autostart.is_enabled().value(), false);
  unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Autostart, AHiddenEntryCountsAsDisabledAndAFailedWriteIsReported) {
  setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  XdgAutostart autostart("net.example.test.radio");
  fs::create_directories(dir_ / "autostart");
  // The entry exists but is marked hidden, so the file's presence alone must not count as enabled.
  std::ofstream(dir_ / "autostart" / "net.example.test.radio.desktop")
      << "[Desktop Entry]\nHidden=true\n";
  EXPECT_EQ(autostart.is_enabled().value(), false);
  // The entry's place is taken by a folder: enabling fails and says so.
  fs::remove(dir_ / "autostart" / "net.example.test.radio.desktop");
  // The child "x" keeps the folder from being empty, so a plain remove cannot clear it out of the
  // way.
  fs::create_directories(dir_ / "autostart" / "net.example.test.radio.desktop" / "x");
  EXPECT_FALSE(autostart.enable());
  unsetenv("XDG_CONFIG_HOME");
}

// Started without HOME (a service, `env -i`), the user's folders still lie in the user's home
// and never relative to the working folder.
TEST(UserFolders, WithoutHomeTheSystemsHomeForTheUserIsUsed) {
  const char* saved_home = std::getenv("HOME");
  // Copied because changing the environment can invalidate the pointer from getenv. Afterwards the
  // pointer only tells whether the variable was set.
  const std::string home = saved_home ? saved_home : "";
  const char* saved_data = std::getenv("XDG_DATA_HOME");
  const std::string data = saved_data ? saved_data : "";
  unsetenv("HOME");
  unsetenv("XDG_DATA_HOME");
  const fs::path found = xdg_home("XDG_DATA_HOME", ".local/share");
  // A relative HOME would make the result depend on the working folder, so it has to be passed
  // over just like a missing one.
  setenv("HOME", "relative/home", 1);
  const fs::path with_relative_home = home_folder();
  if (saved_home)
    setenv("HOME", home.c_str(), 1);
  else
    unsetenv("HOME");
  // No else branch is needed, since the variable was already unset above.
  if (saved_data) setenv("XDG_DATA_HOME", data.c_str(), 1);
  const passwd* entry = getpwuid(getuid());
  // The environment is restored before this point, because a failed ASSERT leaves the test at
  // once.
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(found, fs::path(entry->pw_dir) / ".local/share");
  EXPECT_EQ(with_relative_home, fs::path(entry->pw_dir));
}

}  // namespace
}  // namespace qv::linux_shell
