/*
 * Checks that files built into the program come back unchanged from their compressed form. A table
 * pairs keys such as "/index.html" with stored streams; a lookup finds the key and decompresses
 * its stream, and gives no value for an unknown key or a damaged stream. The results are compared
 * with the source folders on disk, whose paths come from macros. The count of decompressions is
 * shared by the tests, so it is read only as a difference.
 */
#include "main/embedded_files.h"
#include "shell/embedded_response.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qv {
EmbeddedTable embedded_fixture();  // generated from tests/fixtures/embed
}

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are on Windows. A file that cannot be opened reads as empty,
// because its iterator is at the end at once.
std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every regular file under `root` must come back from `table` byte for byte, and the table
// holds nothing else.
void expect_table_matches_folder(const qv::EmbeddedTable& table, const fs::path& root) {
  size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++count;
    // A file at root/assets/noise.bin gets the key "/assets/noise.bin"; generic_string gives
    // forward slashes on Windows too.
    const std::string key = "/" + fs::relative(entry.path(), root).generic_string();
    const auto bytes = qv::get_embedded_file(table, key);
    // Stops before the empty optional is read below. It leaves only this helper, and the calling
    // test goes on.
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, read_file(entry.path())) << key;
  }
  // Each file was found under its own key, so equal counts rule out extra and duplicate entries.
  EXPECT_EQ(table.files.size(), count);
}

TEST(EmbeddedFiles, EveryFixtureFileDecompressesToExactlyItsBytes) {
  expect_table_matches_folder(qv::embedded_fixture(), QV_TEST_EMBED_FIXTURE);
}

TEST(EmbeddedFiles, FilesAreStoredCompressedEvenWhenThatIsLarger) {
  for (const qv::EmbeddedFile& file : qv::embedded_fixture().files) {
    // The leading slash has to go: joining a path that starts at the root would replace the
    // fixture folder instead of extending it.
    const auto whole = read_file(fs::path(QV_TEST_EMBED_FIXTURE) / file.key.substr(1));
    EXPECT_NE(std::string_view(reinterpret_cast<const char*>(whole.data()), whole.size()),
              file.stored)
        << file.key;
    // For this file the stream is longer than the content, which shows that there is no fallback
    // to storing the plain bytes.
    if (file.key == "/assets/noise.bin") {
      EXPECT_GT(file.stored.size(), whole.size());
    }
  }
}

TEST(EmbeddedFiles, LookupIsExact) {
  const qv::EmbeddedTable table = qv::embedded_fixture();
  ASSERT_TRUE(qv::get_embedded_file(table, "/Upper.TXT").has_value());
  ASSERT_TRUE(qv::get_embedded_file(table, "/empty.txt").has_value());
  // An empty file is a present value with no bytes, distinct from the missing value of an unknown
  // key.
  EXPECT_TRUE(qv::get_embedded_file(table, "/empty.txt")->empty());
  // Keys are not case-folded, trimmed or normalised, and a folder does not stand for its index
  // page.
  for (const char* path :
       {"index.html", "/INDEX.html", "/Index.html", "/upper.txt", "/UPPER.TXT", "", "/", "/assets",
        "/assets/", "/index.html/", "/index.htm", "//index.html", "/./index.html",
        "/assets/deep/../../index.html", " /index.html", "/index.html "}) {
    EXPECT_FALSE(qv::get_embedded_file(table, path).has_value()) << '"' << path << '"';
  }
}

TEST(EmbeddedFiles, NothingIsDecompressedBeforeItIsAskedFor) {
  const uint64_t before = qv::embedded_decompressions();
  const qv::EmbeddedTable table = qv::embedded_fixture();
  (void)qv::embedded_front_end();
  // Building the fixture table and fetching the application's table must both leave the count
  // alone, and so must the failed lookup that follows.
  EXPECT_EQ(qv::embedded_decompressions(), before);
  EXPECT_FALSE(qv::get_embedded_file(table, "/missing").has_value());
  EXPECT_EQ(qv::embedded_decompressions(), before);
  // Each request decompresses anew; no copy is kept.
  const auto first = qv::get_embedded_file(table, "/index.html");
  const auto second = qv::get_embedded_file(table, "/index.html");
  EXPECT_EQ(qv::embedded_decompressions(), before + 2);
  EXPECT_EQ(first, second);
}

TEST(EmbeddedFiles, DamagedStreamGivesNone) {
  // The reference outlives the temporary table, so this relies on the entries being stored outside
  // it.
  const qv::EmbeddedFile& good = qv::embedded_fixture().files.front();
  const std::string truncated(good.stored.substr(0, good.stored.size() / 2));
  // A complete stream followed by one more byte must be refused, so it is not enough that decoding
  // reaches the end of the stream.
  const std::string trailing = std::string(good.stored) + "x";
  const std::string garbage = "\xff\xff\xff\xff not brotli";
  // The last entry has no stored bytes at all. That is damage, not an empty file, since even empty
  // content has a stream of its own.
  const qv::EmbeddedFile damaged[] = {
      {"/a", garbage}, {"/b", truncated}, {"/c", trailing}, {"/d", ""}};
  const qv::EmbeddedTable table{damaged};
  for (const qv::EmbeddedFile& file : damaged) {
    EXPECT_FALSE(qv::get_embedded_file(table, file.key).has_value()) << file.key;
  }
}

TEST(EmbeddedFiles, ApplicationTableHoldsTheFrontEndBuild) {
  const fs::path dist = QV_TEST_WEB_DIST;
  if (fs::is_directory(dist)) {
    expect_table_matches_folder(qv::embedded_front_end(), dist);
  } else {
    // Without a build folder the table holds a single entry, which the lookup below shows to be
    // the index page.
    ASSERT_EQ(qv::embedded_front_end().files.size(), 1u);
  }
  const auto index = qv::get_embedded_file("/index.html");
  ASSERT_TRUE(index.has_value());
  // The tag is left open in the search text so that attributes after it do not matter.
  EXPECT_NE(std::string(index->begin(), index->end()).find("<html"), std::string::npos);
}

// The type depends on the extension of the last path segment alone: in "/dir.html/file" the dot
// belongs to the folder, so the file gets the general binary type.
TEST(EmbeddedFiles, ContentTypeFollowsTheExtension) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-YAG65tn3.js", "text/javascript; charset=utf-8"},
      {"/assets/index-Byklt5V5.css", "text/css; charset=utf-8"},
      {"/assets/opus-CZ2tbPqd.wasm", "application/wasm"},
      {"/assets/geist-mono-latin-wght-normal-XN7g48iV.woff2", "font/woff2"},
      {"/assets/panic-CEwvPaqK.mp3", "audio/mpeg"},
      {"/icon-256.png", "image/png"},
      {"/manifest.webmanifest", "application/manifest+json"},
      {"/pcm-capture-worklet.js", "text/javascript; charset=utf-8"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.html/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::shell::content_type_for(c.path), c.type) << c.path;
  EXPECT_TRUE(qv::shell::is_html_page("/probe.html"));
  EXPECT_FALSE(qv::shell::is_html_page("/assets/index.js"));
}

}  // namespace
