/*
 * Checks the validation of settings, their JSON text and their store on disk, using a fake
 * application whose config folder lies in a temporary directory. An update validates a patch,
 * merges it into the cached record, writes the file through a temporary sibling and then announces
 * the whole record. The tests therefore compare four things after a success or a refusal: the
 * result, the cached snapshot, the file and the events. read_settings_file goes to the disk and
 * shows what a later start would load, while settings_snapshot shows the cache. Damaged files are
 * moved aside, and single bad entries fall back to their defaults.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <csignal>

#include "settings/settings_record.h"
#include "settings/settings_store.h"
#include "shell/json_text.h"
#include "support/fake_shell.h"

namespace qv::settings {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::LogCapture;
using testing::TempDir;

// Binary mode keeps the bytes as they are, with no newline translation on Windows. A file that
// cannot be opened reads as an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content. The stream is a temporary that closes at the end of the statement,
// so the text is in the file when this returns.
void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The keys come out sorted because nlohmann::json keeps objects in an ordered map. presetPlan is a
// known key without a default, so it is absent here.
TEST(SettingsRecord, DefaultsHoldElevenKeys) {
  auto d = default_settings();
  EXPECT_EQ(shell::write_json(d),
            R"({"autostart":false,"cadOrigin":"","deviceId":"","fxMode":"light",)"
            R"("positionLocked":false,"presetIndex":0,"pttBinding":{"code":84,"kind":"key"},)"
            R"("schema":1,"setupDone":false,"toggleShortcut":"CommandOrControl+Shift+R",)"
            R"("volume":0.8})");
}

// Number kinds matter: 1e2 parses as a double, so it is refused for 'schema' although its value is
// whole, and the message shows it as 100.0. Unknown keys pass with any value, even null. When two
// entries are bad, the error names the first in key order: 'autostart' is reported although
// 'volume' is written before it.
TEST(SettingsRecord, ValidatesEachKnownKey) {
  struct Case {
    const char* patch;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"volume":1})", ""},
      {R"({"volume":0})", ""},
      {R"({"volume":-0.0})", ""},
      {R"({"volume":0.25})", ""},
      {R"({"volume":1.5})", "settings: bad value for 'volume': 1.5"},
      {R"({"volume":-0.5})", "settings: bad value for 'volume': -0.5"},
      {R"({"volume":"0.5"})", "settings: bad value for 'volume': \"0.5\""},
      {R"({"schema":2})", ""},
      {R"({"schema":1.0})", "settings: bad value for 'schema': 1.0"},
      {R"({"schema":-1})", "settings: bad value for 'schema': -1"},
      {R"({"schema":1e2})", "settings: bad value for 'schema': 100.0"},
      {R"({"presetIndex":1e300})", "settings: bad value for 'presetIndex': 1e300"},
      {R"({"presetPlan":2})", ""},
      {R"({"presetPlan":2.5})", "settings: bad value for 'presetPlan': 2.5"},
      {R"({"fxMode":"off"})", ""},
      {R"({"fxMode":"Light"})", "settings: bad value for 'fxMode': \"Light\""},
      {R"({"fxMode":"light "})", "settings: bad value for 'fxMode': \"light \""},
      {R"({"pttBinding":null})", "settings: bad value for 'pttBinding': null"},
      {R"({"pttBinding":{"kind":"key","code":999}})", ""},
      {R"({"pttBinding":{"kind":"pad","code":1}})",
       R"(settings: bad value for 'pttBinding': {"code":1,"kind":"pad"})"},
      {R"({"toggleShortcut":"not an accelerator"})", ""},
      {R"({"deviceId":null})", "settings: bad value for 'deviceId': null"},
      {R"({"deviceId":""})", ""},
      {R"({"setupDone":0})", "settings: bad value for 'setupDone': 0"},
      {R"({"cadOrigin":[1, 2]})", "settings: bad value for 'cadOrigin': [1,2]"},
      {R"({"somethingNew":null})", ""},
      {R"({"volume":7,"autostart":"yes"})", "settings: bad value for 'autostart': \"yes\""},
      {R"({})", ""},
  };
  for (const auto& c : cases) {
    auto r = validate_settings(nlohmann::json::parse(c.patch));
    if (*c.error == '\0') {
      // The message is built only when the check fails, so error() is not called on an accepted
      // patch.
      EXPECT_TRUE(r) << c.patch << ": " << r.error();
    } else {
      // An ASSERT, because error() on the next line needs a refusal to read from.
      ASSERT_FALSE(r) << c.patch;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// The text is the shortest that reads back as the same double, so 0.1 + 0.2 needs 17 digits. A
// whole value keeps ".0" or an exponent, or it would come back as an integer. Plain notation holds
// up to 1e15 and down to 0.0001 in these rows; 1e16 and 1.5e-7 use an exponent.
TEST(JsonWriter, WritesShortestDoubles) {
  const std::pair<double, const char*> cases[] = {
      {0.8, "0.8"},
      {2.0, "2.0"},
      {0.5, "0.5"},
      {1e300, "1e300"},
      {-0.0, "-0.0"},
      {1.5e-7, "1.5e-7"},
      {0.0001, "0.0001"},
      {1e16, "1e16"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(shell::write_double(value), text);
  // Empty objects and arrays stay on one line, and no newline ends the text.
  EXPECT_EQ(shell::write_json_pretty(nlohmann::json::parse(R"({"b":[1,{}],"a":{},"c":[]})")),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {}\n  ],\n  \"c\": []\n}");
}

// Members are destroyed in reverse order, so the temporary folder outlives the application that
// writes into it.
class SettingsStore : public ::testing::Test {
 protected:
  // Only the path is set. The folder itself is not created, so the first update has to make it.
  void SetUp() override { app.set_config_dir(dir.path() / "cfg"); }
  fs::path file() { return dir.path() / "cfg" / "settings.json"; }

  TempDir dir;
  FakeApp app;
  LogCapture logs;
};

TEST_F(SettingsStore, FirstReadGivesDefaultsAndWritesNothing) {
  EXPECT_EQ(settings_snapshot(app), default_settings());
  // Not even the folder may appear: reading leaves the disk alone.
  EXPECT_FALSE(fs::exists(dir.path() / "cfg"));
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(SettingsStore, UpdateWritesSortedPrettyFileAndSendsOneEvent) {
  auto merged = update_settings(app, nlohmann::json::parse(R"({"positionLocked":true})"));
  ASSERT_TRUE(merged) << merged.error();
  auto expected = default_settings();
  expected["positionLocked"] = true;
  EXPECT_EQ(*merged, expected);
  EXPECT_EQ(read_text(file()),
            "{\n  \"autostart\": false,\n  \"cadOrigin\": \"\",\n  \"deviceId\": \"\",\n"
            "  \"fxMode\": \"light\",\n  \"positionLocked\": true,\n  \"presetIndex\": 0,\n"
            "  \"pttBinding\": {\n    \"code\": 84,\n    \"kind\": \"key\"\n  },\n"
            "  \"schema\": 1,\n  \"setupDone\": false,\n"
            "  \"toggleShortcut\": \"CommandOrControl+Shift+R\",\n  \"volume\": 0.8\n}");
  // The temporary file has become the real one by renaming, so nothing is left under its own name.
  EXPECT_FALSE(fs::exists(dir.path() / "cfg" / "settings.json.tmp"));
  // The event goes to "main" and carries the full merged record in compact form, not just the
  // patch.
  EXPECT_EQ(app.events(), (std::vector<testing::EmittedEvent>{
                              {"main", "settings://changed", shell::write_json(expected)}}));
  EXPECT_EQ(settings_snapshot(app), expected);
  // A later start reads the same record back.
  EXPECT_EQ(read_settings_file(file()), expected);
}

// Null is a value like any other here. A JSON merge patch would delete "newerKey"; this merge
// keeps the key and stores null, and leaves "presetPlan", which the second patch does not name, at
// 2.
TEST_F(SettingsStore, MergeKeepsUnknownKeysAndStoresNull) {
  ASSERT_TRUE(
      update_settings(app, nlohmann::json::parse(R"({"newerKey":{"a":1},"presetPlan":2})")));
  auto merged = update_settings(app, nlohmann::json::parse(R"({"newerKey":null,"volume":0.5})"));
  ASSERT_TRUE(merged);
  EXPECT_TRUE((*merged)["newerKey"].is_null());
  EXPECT_EQ((*merged)["presetPlan"], 2);
  EXPECT_EQ((*merged)["volume"], 0.5);
  EXPECT_EQ(read_settings_file(file()), *merged);
}

TEST_F(SettingsStore, RefusedPatchChangesNothing) {
  ASSERT_TRUE(update_settings(app, nlohmann::json::parse(R"({"volume":0.3})")));
  const std::string before = read_text(file());
  // Drops the event of the first update, so that the empty list checked below speaks for the
  // refused patches alone.
  app.clear_records();
  // The first patch pairs a bad volume with a valid fxMode: one bad entry refuses the whole patch.
  // The others are valid JSON but not objects.
  for (const char* patch : {R"({"volume":2,"fxMode":"full"})", R"([1])", "null", R"("x")"}) {
    auto r = update_settings(app, nlohmann::json::parse(patch));
    ASSERT_FALSE(r) << patch;
  }
  EXPECT_EQ(update_settings(app, nlohmann::json::parse("[1]")).error(),
            "settings: patch must be an object");
  EXPECT_EQ(read_text(file()), before);
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(settings_snapshot(app)["volume"], 0.3);
}

// Having no config folder is not an error: the update succeeds, the cache holds it and the event
// is still sent; only the file is left out.
TEST_F(SettingsStore, WithoutConfigFolderUpdatesLiveInMemory) {
  app.set_config_dir(std::nullopt);
  EXPECT_EQ(settings_path(app), std::nullopt);
  auto r = update_settings(app, nlohmann::json::parse(R"({"setupDone":true})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(settings_snapshot(app)["setupDone"], true);
  EXPECT_EQ(app.events_named("settings://changed").size(), 1u);
  EXPECT_FALSE(fs::exists(dir.path() / "cfg"));
}

// The write comes before the cache and the event, so when it fails both stay as they were. Each
// case blocks a different step and is undone before the next one.
TEST_F(SettingsStore, WriteFailuresKeepOldRecordAndSendNothing) {
  ASSERT_TRUE(update_settings(app, nlohmann::json::parse(R"({"volume":0.3})")));
  const std::string before = read_text(file());
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> undo;
    const char* prefix;
  };
  const fs::path cfg = dir.path() / "cfg";
  const fs::path tmp = cfg / "settings.json.tmp";
  // In the first case "plain" is an ordinary file, so no folder can be made below it. In the
  // second a folder has the temporary file's name, so that file cannot be opened for writing.
  const Case cases[] = {
      {"folder below a file",
       [&] {
         write_text(dir.path() / "plain", "x");
         app.set_config_dir(dir.path() / "plain" / "cfg");
       },
       [&] { app.set_config_dir(cfg); }, "settings: mkdir failed: "},
      {"temporary path is a folder", [&] { fs::create_directory(tmp); }, [&] { fs::remove(tmp); },
       "settings: write failed: "},
  };
  for (const auto& c : cases) {
    c.arrange();
    app.clear_records();
    auto r = update_settings(app, nlohmann::json::parse(R"({"volume":0.9})"));
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
    // The system's own wording varies by platform, so the test only asks that some text follows
    // the prefix.
    EXPECT_GT(r.error().size(), std::string(c.prefix).size()) << "system text missing";
    EXPECT_TRUE(app.events().empty()) << c.name;
    EXPECT_EQ(settings_snapshot(app)["volume"], 0.3) << c.name;
    c.undo();
    EXPECT_EQ(read_text(file()), before) << c.name;
  }
}

TEST_F(SettingsStore, FailedRenameLeavesNoTemporaryFile) {
  // A rename cannot replace a non-empty folder, so the update gets as far as its last step on disk
  // and fails there.
  fs::create_directories(file() / "occupied");  // a non-empty folder where the file belongs
  auto r = update_settings(app, nlohmann::json::parse(R"({"volume":0.9})"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("settings: rename failed: ")) << r.error();
  const fs::path tmp = dir.path() / "cfg" / "settings.json.tmp";
  // symlink_status looks at the name itself, so a dangling link left there would count as existing
  // too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
  // Nothing was stored before, so the cache still holds the default of 0.8.
  EXPECT_EQ(settings_snapshot(app)["volume"], 0.8);
  EXPECT_TRUE(app.events().empty());

  // With the obstacle gone the next update must work: the failure leaves no lasting state behind.
  fs::remove_all(file());
  ASSERT_TRUE(update_settings(app, nlohmann::json::parse(R"({"volume":0.7})")));
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(read_settings_file(file())["volume"], 0.7);
}

// Another program holds the file for now: on Windows without sharing it (a sync tool, an
// antivirus scan), and the read fails with a sharing violation; on Linux the same road is taken
// by a read that fails for want of a descriptor. The defaults stand in, the file is neither moved
// nor replaced unread, the page is told, and once the file is free its record is taken in and
// announced.
class HeldFile {
 public:
  explicit HeldFile(const fs::path& file) {
#ifdef _WIN32
    // The share mode of 0 makes other opens of the file fail until the handle is closed.
    handle_ = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
#else
    (void)file;
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &old_), 0);
    rlimit none = old_;
    // If descriptors 0 to 6 are in use, dup gives 7. A soft limit of 7 allows only 0 to 6, so
    // after the close no new descriptor can be had, in this process as a whole.
    none.rlim_cur = static_cast<rlim_t>(::dup(0));  // the lowest free descriptor: none left
    ::close(static_cast<int>(none.rlim_cur));
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
#endif
  }
  // Must be called by the test, as there is no destructor to do it. Until then, on Linux, nothing
  // in the process can open a file.
  void release() {
#ifdef _WIN32
    CloseHandle(handle_);
#else
    setrlimit(RLIMIT_NOFILE, &old_);
#endif
  }

 private:
#ifdef _WIN32
  HANDLE handle_;
#else
  // Keeps the limit found at the start. Only the soft limit was lowered, so it may be raised
  // again.
  rlimit old_{};
#endif
};

TEST_F(SettingsStore, AFileHeldByAnotherProgramIsReadAgainOnceFree) {
#if !defined(_WIN32) && defined(__SANITIZE_ADDRESS__)
  // The sanitizers' checks of each call open descriptors of their own: with none left they
  // report calls as broken that are not.
  GTEST_SKIP() << "without descriptors the sanitizers cannot check calls";
#endif
  fs::create_directories(file().parent_path());
  const std::string held_text = R"({"cadOrigin":"https://cad.example","volume":0.3})";
  write_text(file(), held_text);
  HeldFile held(file());
  // Everything that needs the file held runs before release(), and the results are checked after
  // it. Reading the file for a check would fail without descriptors, and an ASSERT that returned
  // early would leave the limit in place.
  const RadioSettings loaded = load_settings(app);
  auto refused = update_settings(app, {{"fxMode", "full"}});
  const bool still_held = !take_in_held_settings(app);
  const auto told = settings_held_elsewhere(app);
  held.release();
  EXPECT_EQ(loaded, default_settings());
  EXPECT_TRUE(still_held);
  const auto lines = logs.lines();
  // Several calls met the held file, yet it is logged only once.
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  const std::string prefix = "[settings] " + file().string() + " cannot be read for now (";
  EXPECT_TRUE(lines[0].starts_with(prefix)) << lines[0];
#ifdef _WIN32
  EXPECT_TRUE(lines[0].starts_with(prefix + "a sharing violation: another program holds the file"))
      << lines[0];
#endif
  ASSERT_TRUE(told);
  EXPECT_TRUE(told->starts_with("settings: " + file().string() + " cannot be read for now ("))
      << *told;
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("settings: cannot read " + file().string()))
      << refused.error();
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(read_text(file()), held_text);
  EXPECT_FALSE(fs::exists(dir.path() / "cfg" / "settings.json.bad"));

  // Free again: taken in and announced once, and the page is no longer told otherwise.
  ASSERT_TRUE(take_in_held_settings(app));
  // The file names two keys; the rest of the record comes from the defaults.
  auto expected = default_settings();
  expected["cadOrigin"] = "https://cad.example";
  expected["volume"] = 0.3;
  EXPECT_EQ(settings_snapshot(app), expected);
  EXPECT_EQ(app.events(), (std::vector<testing::EmittedEvent>{
                              {"main", "settings://changed", shell::write_json(expected)}}));
  EXPECT_EQ(settings_held_elsewhere(app), std::nullopt);
  // With nothing left to take in, the call still returns true but sends no second event.
  EXPECT_TRUE(take_in_held_settings(app));
  EXPECT_EQ(app.events().size(), 1u);
  auto merged = update_settings(app, {{"fxMode", "full"}});
  ASSERT_TRUE(merged) << merged.error();
  // The volume comes from the file, which shows that the update was merged into the record taken
  // in and not into the defaults.
  EXPECT_EQ((*merged)["volume"], 0.3);
  EXPECT_EQ(read_settings_file(file()), *merged);
}

#ifndef _WIN32
// A full disk (here the file-size limit, which Windows does not have): the write fails part
// way, the error names it, and no empty or partial temporary file stays behind.
TEST_F(SettingsStore, FullDiskLeavesNoTemporaryFile) {
  ASSERT_TRUE(update_settings(app, nlohmann::json::parse(R"({"volume":0.3})")));
  const std::string before = read_text(file());
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. Once it is ignored, a write beyond the limit fails with
  // an error the store can report.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Even the default record takes more than 100 bytes, so the write stops part way.
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = update_settings(app, nlohmann::json::parse(R"({"volume":0.9})"));
  // Restored before any check on the result, so that a failing one does not leave the limit on
  // later tests.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "settings: write failed: File too large");
  EXPECT_FALSE(fs::exists(dir.path() / "cfg" / "settings.json.tmp"));
  EXPECT_EQ(read_text(file()), before);
  EXPECT_EQ(settings_snapshot(app)["volume"], 0.3);
}
#endif

// Links put where the file or its temporary sibling go are replaced, never written through.
TEST_F(SettingsStore, LinksAtTheFileOrItsSiblingAreReplacedNotFollowed) {
  // Gives the cache a record and the disk a file, which the third case then swaps for a link.
  ASSERT_TRUE(update_settings(app, nlohmann::json::parse(R"({"volume":0.2})")));
  const fs::path tmp = dir.path() / "cfg" / "settings.json.tmp";
  const fs::path victim = dir.path() / "victim";
  const fs::path nowhere = dir.path() / "nowhere";
  // The second target does not exist: opening the temporary path through that link would create
  // "nowhere", while the first and third would overwrite "victim".
  const struct {
    fs::path link;
    fs::path target;
  } cases[] = {{tmp, victim}, {tmp, nowhere}, {file(), victim}};
  for (const auto& c : cases) {
    write_text(victim, "keep me");
    fs::remove(c.link);
    // Some systems or accounts may not create symbolic links; the test is then skipped instead of
    // failing.
    if (!testing::make_file_symlink(c.target, c.link)) {
      GTEST_SKIP() << "this system makes no symbolic links";
    }
    ASSERT_TRUE(update_settings(app, nlohmann::json::parse(R"({"volume":0.5})")));
    EXPECT_EQ(read_text(victim), "keep me") << c.link;
    EXPECT_FALSE(fs::exists(nowhere)) << c.link;
    EXPECT_FALSE(fs::is_symlink(file())) << c.link;
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp))) << c.link;
    EXPECT_EQ(read_settings_file(file())["volume"], 0.5);
  }
}

// The event is sent after the record is on disk, so a failure to send it is only logged and does
// not undo the update.
TEST_F(SettingsStore, EmitFailureIsLoggedAndUpdateSucceeds) {
  app.fail("emit_to", "no web view");
  auto r = update_settings(app, nlohmann::json::parse(R"({"volume":0.4})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"[settings] emit failed: no web view"});
  EXPECT_EQ(read_settings_file(file())["volume"], 0.4);
}

TEST_F(SettingsStore, FilesThatCannotBeReadAsTheRecordAreMovedAside) {
  fs::create_directories(file().parent_path());
  const fs::path cfg = dir.path() / "cfg";
  // The enclosing object counts as the first level, so levels - 1 arrays follow: nested(3, "1")
  // gives {"k":[[1]]}.
  auto nested = [](size_t levels, const char* inner) {
    return "{\"k\":" + std::string(levels - 1, '[') + inner + std::string(levels - 1, ']') + "}";
  };
  // Each damaged file lands beside the earlier ones: the first copy is never overwritten. The
  // log line gives the reason.
  const std::string too_deep = "nests deeper than 64 levels";
  const std::pair<std::string, std::string> cases[] = {
      {"[1,2]", "is not a JSON object"},
      {R"({"volume":0.5,})", "is not valid JSON"},
      {"", "is empty"},
      {"\xEF\xBB\xBF{\"volume\":0.5}", "begins with a byte-order mark"},
      {"42", "is not a JSON object"},
      {"{\"deviceId\":\"\xFF\xFE\"}", "is not UTF-8 text"},
      {"{\"cadOrigin\":\"https://x\xE9.example\"}", "is not UTF-8 text"},  // one Latin-1 byte
      {nested(shell::kMaxJsonNesting + 1, ""), too_deep},
      {nested(50000, ""), too_deep},  // crashed the writer
      {nested(5000, "1"), too_deep},  // 10 KB that were written back as 50 MB
      {std::string(kMaxSettingsFileBytes, ' ') + "{}", "is too large (more than 1048576 bytes)"},
  };
  // "settings.json.bad", then ".bad.1" to ".bad.9"; with all ten taken the last is replaced.
  auto copy = [&](size_t i) {
    return i == 0 ? cfg / "settings.json.bad" : cfg / ("settings.json.bad." + std::to_string(i));
  };
  const size_t count = std::size(cases);
  // More than ten cases are needed, or the replacing of the last copy would go untested.
  ASSERT_GT(count, 10u);
  for (size_t i = 0; i < count; ++i) {
    const auto& [text, why] = cases[i];
    write_text(file(), text);
    // The log grows over all rounds, so only the lines added after this point are compared.
    const size_t earlier = logs.lines().size();
    EXPECT_EQ(read_settings_file(file()), default_settings()) << text.substr(0, 40);
    EXPECT_FALSE(fs::exists(file())) << text.substr(0, 40);
    // Cases 0 to 8 each get a name of their own. Case 9 takes ".bad.9", and case 10 replaces it
    // there.
    const fs::path bad = copy(std::min<size_t>(i, 9));
    EXPECT_EQ(read_text(bad), text) << bad;
    const auto lines = logs.lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + earlier, lines.end()),
              std::vector<std::string>{"[settings] " + file().string() + " " + why +
                                       "; moving to " + bad.string()})
        << text.substr(0, 40);
  }
  // Stops before ".bad.9", whose first content has been replaced by then.
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(read_text(copy(i)), cases[i].first) << copy(i);
  EXPECT_FALSE(fs::exists(cfg / "settings.json.bad.10"));
}

TEST_F(SettingsStore, NestingAndRecordSizeAreBounded) {
  fs::create_directories(file().parent_path());
  // Counts levels as above, the object being the first, so the file written next sits exactly at
  // the limit.
  auto nested = [](size_t levels) {
    return "{\"k\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  // As deep as the reader goes: kept and written back as it was.
  write_text(file(), nested(shell::kMaxJsonNesting));
  auto record = read_settings_file(file());
  EXPECT_EQ(record["k"], shell::parse_json(nested(shell::kMaxJsonNesting))["k"]);
  // Within the size on disk but far beyond it once indented.
  std::string wide = "{\"k\":" + std::string(60, '[');
  // The text is about 40 KB and nests 61 levels, so it passes both limits on reading. Indented,
  // each of the 20001 numbers takes its own line behind 122 spaces, about 2.5 MB in all.
  for (int i = 0; i < 20000; ++i) wide += "1,";
  wide += "1" + std::string(60, ']') + "}";
  write_text(file(), wide);
  EXPECT_EQ(read_settings_file(file()), default_settings());
  EXPECT_TRUE(fs::exists(dir.path() / "cfg" / "settings.json.bad"));
  EXPECT_EQ(logs.count("[settings] " + file().string() +
                       " holds a record that would take more than 1048576 bytes to write back; "
                       "moving to " +
                       (dir.path() / "cfg" / "settings.json.bad").string()),
            1u);

  // The wide file was moved away, so the application starts from the defaults here and writes a
  // normal record.
  ASSERT_TRUE(update_settings(app, nlohmann::json::parse(R"({"volume":0.3})")));
  const std::string before = read_text(file());
  app.clear_records();
  // The same bound holds for updates and is applied before anything is written, so the file, and
  // with it the next start, keeps the earlier record.
  EXPECT_EQ(update_settings(app, {{"k", shell::parse_json(wide)["k"]}}).error(),
            "settings: the record would take more than 1048576 bytes");
  EXPECT_EQ(read_text(file()), before);
  EXPECT_TRUE(app.events().empty());
}

TEST_F(SettingsStore, FoldersAndPipesInThePlaceOfTheFileGiveDefaultsAndStay) {
  fs::create_directories(file().parent_path());
  fs::create_directory(file());  // a folder cannot be read as a file
  EXPECT_EQ(read_settings_file(file()), default_settings());
  // Unlike a damaged file, something that is not a regular file is neither moved aside nor logged.
  EXPECT_TRUE(fs::is_directory(file()));
  fs::remove(file());
#ifndef _WIN32                                 // Windows has no named pipes in its file system
  ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);  // opening it must not wait for a writer
  EXPECT_EQ(read_settings_file(file()), default_settings());
  EXPECT_TRUE(fs::is_fifo(file()));
#endif
  EXPECT_TRUE(logs.lines().empty());
}

// Each bad entry is dropped alone: volume returns to 0.8, and presetPlan, which has no default, is
// absent. Unknown keys are kept, and of the two "schema" entries the later one, 4, wins. The log
// lines follow key order, not the order in the file.
TEST_F(SettingsStore, RefusedEntriesKeepTheirDefaults) {
  fs::create_directories(file().parent_path());
  write_text(file(),
             R"({"volume":5,"fxMode":"full","futureKey":1,"presetPlan":-2,"schema":3,"schema":4})");
  auto record = read_settings_file(file());
  auto expected = default_settings();
  expected["fxMode"] = "full";
  expected["futureKey"] = 1;
  expected["schema"] = 4u;
  EXPECT_EQ(record, expected);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "[settings] ignoring 'presetPlan' (wrong type), using default",
                              "[settings] ignoring 'volume' (wrong type), using default"}));
}

// Values keep the number kind they were written in: "-0" is a negative zero (a double),
// so it stays "-0.0" on the way back to the disk and is no unsigned integer.
TEST_F(SettingsStore, NegativeZeroStaysADouble) {
  fs::create_directories(file().parent_path());
  write_text(file(), R"({"futureKey":-0,"schema":-0,"volume":-0,"nested":[-0,0]})");
  auto record = read_settings_file(file());
  EXPECT_EQ(logs.lines(),
            std::vector<std::string>{"[settings] ignoring 'schema' (wrong type), using default"});
  // An empty patch changes no value but still writes the record, which brings the numbers back to
  // disk.
  ASSERT_TRUE(update_settings(app, nlohmann::json::object()));
  const std::string text = read_text(file());
  // The text is searched because -0.0 and 0.0 compare equal, so comparing records could not show a
  // lost sign. "volume" has no comma after it, being the last key in sorted order.
  for (const char* line :
       {"\"futureKey\": -0.0,", "\"volume\": -0.0", "\"schema\": 1,", "    -0.0,\n    0\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
  }
  EXPECT_EQ(record, settings_snapshot(app));
  EXPECT_EQ(update_settings(app, shell::parse_json(R"({"presetIndex":-0})")).error(),
            "settings: bad value for 'presetIndex': -0.0");
}

}  // namespace
}  // namespace qv::settings

namespace qv::settings {
namespace {

// Updates from several threads never interleave: every change survives, and the file and
// the cache agree. (Events are sent after the lock, so their order may differ from the
// writes'; the final record is among them.)
TEST(SettingsConcurrency, ParallelUpdatesAllSurviveAndAgree) {
  testing::TempDir dir;
  testing::FakeApp app;
  app.set_config_dir(dir.path());
  std::vector<std::thread> writers;
  // Each thread writes a key of its own. If an update merged into an outdated record, it would
  // drop another thread's key or set it back, and the checks after the join would show it.
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        nlohmann::json patch = {{"writer" + std::to_string(t), i}};
        EXPECT_TRUE(update_settings(app, patch));
        (void)settings_snapshot(app);
      }
    });
  }
  for (auto& w : writers) w.join();
  auto cached = settings_snapshot(app);
  // The loop counts from 0 to 24, so 24 is each thread's last value.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(cached["writer" + std::to_string(t)], 24);
  EXPECT_EQ(read_settings_file(dir.path() / "settings.json"), cached);
  auto events = app.events_named("settings://changed");
  // Four threads make 25 updates each, and every update sends one event.
  ASSERT_EQ(events.size(), 100u);
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const auto& e) {
    return nlohmann::json::parse(e.payload) == cached;
  }));
}

}  // namespace
}  // namespace qv::settings
