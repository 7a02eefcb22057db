// The Windows log file: lines after their UTC time, and the size bound that sets a full file
// aside as "quenvale-radio.old.log", at the start and while writing.
#ifdef _WIN32

#include "shell/log_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/fake_shell.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LogFile, AppendsEachLineAfterItsUtcTime) {
  qv::testing::TempDir dir;
  const fs::path file = dir.path() / "net.quenvale.radio.overlay" / "quenvale-radio.log";
  {
    auto first = qv::shell::open_log_file(file);  // creates its folder
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(qv::shell::write_log_file("[tray] first"));
  }
  EXPECT_FALSE(qv::shell::write_log_file("[tray] nowhere")) << "closed with its owner";
  {
    auto later = qv::shell::open_log_file(file);  // a later start appends
    ASSERT_TRUE(later) << later.error();
    ASSERT_TRUE(qv::shell::write_log_file("[window] second \xC3\xA9"));
  }
  // Each line: "YYYY-MM-DDThh:mm:ss.mmmZ " and the line, then CR LF.
  const std::string text = read_text(file);
  const std::string lines[] = {"[tray] first", "[window] second \xC3\xA9"};
  const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ ";
  size_t at = 0;
  for (const std::string& line : lines) {
    ASSERT_GE(text.size(), at + shape.size()) << text;
    for (size_t i = 0; i < shape.size(); ++i) {
      const char c = text[at + i];
      EXPECT_TRUE(shape[i] == 'd' ? c >= '0' && c <= '9' : c == shape[i]) << text;
    }
    at += shape.size();
    EXPECT_EQ(text.substr(at, line.size() + 2), line + "\r\n");
    at += line.size() + 2;
  }
  EXPECT_EQ(at, text.size()) << text;
}

TEST(LogFile, AFullFileIsSetAsideAtTheStartAndWhileWriting) {
  qv::testing::TempDir dir;
  const fs::path file = dir.path() / "quenvale-radio.log";
  const fs::path old = dir.path() / "quenvale-radio.old.log";
  const std::string full(qv::shell::kLogFileLimit, 'x');
  std::ofstream(file, std::ios::binary) << full;
  std::ofstream(old, std::ios::binary) << "older";

  auto in_use = qv::shell::open_log_file(file);
  ASSERT_TRUE(in_use) << in_use.error();
  EXPECT_EQ(read_text(old), full) << "the full file replaced the older one";
  ASSERT_TRUE(qv::shell::write_log_file("[app] after the start"));
  EXPECT_NE(read_text(file).find("[app] after the start"), std::string::npos);
  EXPECT_LT(fs::file_size(file), 100u);

  // Written past the limit, the next line begins a new file.
  const std::string long_line(qv::shell::kLogFileLimit / 4, 'y');
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(qv::shell::write_log_file(long_line));
  ASSERT_TRUE(qv::shell::write_log_file("[app] in the new file"));
  EXPECT_NE(read_text(old).find("[app] after the start"), std::string::npos);
  EXPECT_EQ(read_text(file).find(long_line), std::string::npos);
  EXPECT_NE(read_text(file).find("[app] in the new file"), std::string::npos);
  EXPECT_LE(fs::file_size(old), qv::shell::kLogFileLimit + long_line.size() + 64);
}

// A log viewer holds the file shared for reading and writing but not for deletion, so it cannot
// be renamed: the lines go on in a spare file beside it, begun anew, and the failure is said once.
// Neither file grows past the bound while the viewer keeps holding.
TEST(LogFile, AFullFileHeldByAViewerIsNotWrittenPastTheBound) {
  qv::testing::TempDir dir;
  const fs::path file = dir.path() / "quenvale-radio.log";
  const fs::path spare = dir.path() / "quenvale-radio.spare.log";
  const fs::path old = dir.path() / "quenvale-radio.old.log";
  std::ofstream(file, std::ios::binary) << std::string(qv::shell::kLogFileLimit - 10, 'x');
  auto in_use = qv::shell::open_log_file(file);
  ASSERT_TRUE(in_use) << in_use.error();
  const HANDLE viewer = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
  const std::string line(qv::shell::kLogFileLimit / 8, 'y');
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(qv::shell::write_log_file(line)) << i;
  ASSERT_TRUE(qv::shell::write_log_file("[app] the last line"));
  const uint64_t bound = qv::shell::kLogFileLimit + line.size() + 64;
  EXPECT_LE(fs::file_size(file), bound);
  EXPECT_LE(fs::file_size(spare), bound);
  EXPECT_LE(fs::file_size(old), bound);
  const std::string told = "[log] " + file.string() + " could not be set aside (";
  const std::string texts = read_text(file) + read_text(spare) + read_text(old);
  EXPECT_NE(texts.find(told), std::string::npos);
  EXPECT_EQ(texts.find(told), texts.rfind(told)) << "said more than once";
  EXPECT_NE((read_text(file) + read_text(spare)).find("[app] the last line"), std::string::npos);
  CloseHandle(viewer);
}

}  // namespace

#endif
