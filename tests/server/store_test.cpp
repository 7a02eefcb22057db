/*
 * Exercises the SQLite-backed Store through real database files: seeding, reopening, keys and
 * tokens, device revocation, refused changes and schema checks. The fixture gives a test its own
 * folder, open connects to the file in it, and seed fills in a small community that most tests
 * start from. Many Store calls return a result that wraps an optional, so the tests look first for
 * an error and then for a missing row. Some tests close a Store or open a second one on the same
 * file to see what reached the disk.
 */
#include "core/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/secrets.h"
#include "core/token_index.h"

namespace qv::dispatch {
namespace {

// Process id and test name make up the folder name, so test processes running side by side do not
// share a database.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to succeed before a test makes keys or tokens; a failed ASSERT in SetUp keeps the test
    // body from running.
    ASSERT_TRUE(init_secrets());
    dir_ = std::filesystem::temp_directory_path() /
           ("qv-store-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left, so the database
    // starts out new.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    file_ = dir_ / "dispatch.db";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Opens a further connection to the test's file; calling it twice gives two independent Stores.
  // It uses EXPECT because ASSERT cannot be used in a function that returns a value.
  Store open() {
    auto store = Store::open(file_);
    EXPECT_TRUE(store) << store.error();
    return std::move(*store);
  }

  // A community with two departments, an open and a restricted channel and one unit.
  std::string seed(Store& store) {
    // The order matters: departments need their community, and the channels and units that name
    // departments need those to exist, or the store refuses them. The two channels added below
    // leave channels_rev at 2, a number that later tests rely on.
    EXPECT_TRUE(store.add_community("vsr", "Velmora State", "https://example.test/i.png"));
    EXPECT_TRUE(store.add_department("vsr", "LEO", "Law Enforcement"));
    EXPECT_TRUE(store.add_department("vsr", "FD", "Fire"));
    EXPECT_TRUE(store.add_channel("vsr", Channel{"LEO RTO", 106900, true, {}, false}));
    EXPECT_TRUE(store.add_channel("vsr", Channel{"Tac", 155000, false, {"LEO", "FD"}, true}));
    // The returned key is the one chance to learn it in clear, as the database holds a hash.
    auto key = store.add_unit("vsr", "1A-12", {"LEO"}, false);
    EXPECT_TRUE(key) << key.error();
    return *key;
  }

  std::filesystem::path dir_;
  std::filesystem::path file_;
};

TEST_F(StoreTest, EverythingSurvivesReopening) {
  std::string key;
  std::string token = new_device_token();
  {
    // The inner block closes this Store, so what is read afterwards comes from the file and not
    // from a live connection.
    Store store = open();
    key = seed(store);
    auto unit = store.unit_by_key(key);
    // The first test rules out a read error, the second an empty answer, meaning that no unit has
    // this key.
    ASSERT_TRUE(unit && *unit);
    ASSERT_TRUE(store.add_device((*unit)->id, token));
  }
  Store store = open();
  EXPECT_EQ(store.schema_version(), kSchemaVersion);
  auto who = store.identity(token);
  ASSERT_TRUE(who && *who);
  EXPECT_EQ((*who)->unit.callsign, "1A-12");
  EXPECT_EQ((*who)->unit.departments, std::vector<std::string>{"LEO"});
  EXPECT_EQ((*who)->community.gid, "vsr");
  EXPECT_EQ((*who)->community.icon_url, "https://example.test/i.png");
  EXPECT_EQ((*who)->community.channels_rev, 2);
  auto channels = store.channels((*who)->community.id);
  ASSERT_TRUE(channels);
  ASSERT_EQ(channels->size(), 2u);
  EXPECT_TRUE((*channels)[0].open);
  EXPECT_FALSE((*channels)[1].open);
  EXPECT_EQ((*channels)[1].access, (std::vector<std::string>{"LEO", "FD"}));
  EXPECT_TRUE((*channels)[1].bridged);
}

TEST_F(StoreTest, KeysAndTokensAreStoredOnlyAsHashes) {
  std::string token = new_device_token();
  std::string key;
  {
    Store store = open();
    key = seed(store);
    auto unit = store.unit_by_key(key);
    ASSERT_TRUE(unit && *unit);
    ASSERT_TRUE(store.add_device((*unit)->id, token));
  }
  std::ifstream in(file_, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // SQLite may keep recent writes in the -wal file, so that is searched as well. If it is gone
  // after the clean close, the stream fails to open and adds nothing.
  std::ifstream wal(file_.string() + "-wal", std::ios::binary);
  bytes.append((std::istreambuf_iterator<char>(wal)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find(token), std::string::npos);
  EXPECT_EQ(bytes.find(key), std::string::npos);
  // The normalised spelling is looked for too, because a copy kept in that form would slip past
  // the search for the key as issued.
  EXPECT_EQ(bytes.find(normalize_typed(key)), std::string::npos);
}

TEST_F(StoreTest, UnitKeyMatchesAsTypedByHand) {
  Store store = open();
  std::string key = seed(store);
  std::string typed;
  for (char c : key) {
    // Drops the dashes and lowers the case, as a person might type the key. The cast is needed
    // because tolower is undefined for negative char values.
    if (c != '-') typed.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  auto unit = store.unit_by_key(" " + typed + " ");
  ASSERT_TRUE(unit && *unit);
  EXPECT_EQ((*unit)->callsign, "1A-12");
  auto other = store.unit_by_key("QVK-AAAAA-AAAAA-AAAAA-AAAAA-AAAAA");
  // An unknown key is a successful read with an empty answer, not an error.
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
}

TEST_F(StoreTest, RekeyReplacesTheOldKey) {
  Store store = open();
  std::string old_key = seed(store);
  auto new_key = store.rekey_unit("vsr", "1A-12");
  ASSERT_TRUE(new_key);
  // The dereference yields the optional inside the result, so this checks that the old key finds
  // no unit.
  EXPECT_FALSE(*store.unit_by_key(old_key));
  EXPECT_TRUE(*store.unit_by_key(*new_key));
}

TEST_F(StoreTest, RevokedDevicesLoseTheirIdentity) {
  Store store = open();
  std::string key = seed(store);
  int64_t unit_id = (*store.unit_by_key(key))->id;
  std::string a = new_device_token(), b = new_device_token();
  int64_t da = *store.add_device(unit_id, a);
  int64_t db = *store.add_device(unit_id, b);
  ASSERT_TRUE(store.revoke_device(da));
  EXPECT_FALSE(*store.identity(a));
  EXPECT_TRUE(*store.identity(b));
  EXPECT_EQ(*store.active_devices(), (std::vector<int64_t>{db}));
  // Revoking twice is reported as an error instead of passing silently.
  auto again = store.revoke_device(da);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "store: no active device " + std::to_string(da));
  auto devices = store.devices("vsr");
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 2u);
  // The revoked device stays in the list with its time of revocation; it is marked, not deleted.
  EXPECT_TRUE((*devices)[0].revoked_at.has_value());
  EXPECT_FALSE((*devices)[1].revoked_at.has_value());
}

// The index a connecting radio's token is checked against says what the store says, for
// the active devices, and knows no revoked or unknown token.
TEST_F(StoreTest, TheTokenIndexAnswersAsTheStore) {
  Store store = open();
  std::string key = seed(store);
  int64_t unit_id = (*store.unit_by_key(key))->id;
  std::string a = new_device_token(), b = new_device_token();
  int64_t da = *store.add_device(unit_id, a);
  ASSERT_TRUE(store.add_device(unit_id, b));
  ASSERT_TRUE(store.revoke_device(da));
  auto index = store.token_index();
  ASSERT_TRUE(index) << index.error();
  // Two devices were added and one was revoked before the index was read, which leaves one entry.
  EXPECT_EQ(index->size(), 1u);
  EXPECT_FALSE(index->find(a));
  EXPECT_FALSE(index->find(new_device_token()));
  auto found = index->find(b);
  auto read = *store.identity(b);
  ASSERT_TRUE(found && read);
  EXPECT_EQ(found->device_id, read->device_id);
  EXPECT_EQ(found->unit.callsign, read->unit.callsign);
  EXPECT_EQ(found->unit.departments, read->unit.departments);
  EXPECT_EQ(found->unit.dispatcher, read->unit.dispatcher);
  EXPECT_EQ(found->community.gid, read->community.gid);
  EXPECT_EQ(found->community.channels_rev, read->community.channels_rev);
  // A device paired since the index was read is learnt from the read that found it.
  std::string c = new_device_token();
  ASSERT_TRUE(store.add_device(unit_id, c));
  // The index is a snapshot: add_device on the store does not reach it, and learn has to put the
  // new token in.
  EXPECT_FALSE(index->find(c));
  index->learn(c, **store.identity(c));
  EXPECT_TRUE(index->find(c));
}

TEST_F(StoreTest, RefusedChangesLeaveEverythingAsItWas) {
  Store store = open();
  seed(store);
  // Only the error matters here.
  auto error_of = [](const auto& result) -> Result<void> {
    if (result) return {};
    return std::unexpected(result.error());
  };
  struct Case {
    const char* what;
    Result<void> result;
    const char* error;
  };
  // The calls run here, in the listed order and on one store; the loop below just compares the
  // outcomes. The cases therefore depend on each other: the last expects no channel on 120000 kHz,
  // which holds because the restricted channel without departments was refused on that frequency.
  Case cases[] = {
      {"duplicate community", error_of(store.add_community("vsr", "Again", std::nullopt)),
       "store: community vsr exists already"},
      {"unknown community", store.add_department("nope", "X", "X"), "store: no community nope"},
      {"duplicate frequency", store.add_channel("vsr", Channel{"Dup", 106900, true, {}, false}),
       "store: a channel on 106900 kHz exists already"},
      {"frequency too low", store.add_channel("vsr", Channel{"Low", 69999, true, {}, false}),
       "store: frequency 69999 kHz is outside 70000 to 999999"},
      {"restricted without departments",
       store.add_channel("vsr", Channel{"Empty", 120000, false, {}, false}),
       "store: a restricted channel needs at least one department"},
      {"unknown department in access list",
       store.add_channel("vsr", Channel{"Bad", 130000, false, {"EMS"}, false}),
       "store: no department EMS"},
      {"unit with unknown department", error_of(store.add_unit("vsr", "2B-1", {"EMS"}, false)),
       "store: no department EMS"},
      {"duplicate unit", error_of(store.add_unit("vsr", "1A-12", {}, false)),
       "store: unit 1A-12 exists already"},
      {"removing a missing channel", store.remove_channel("vsr", 120000),
       "store: no channel on 120000 kHz"},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error(), c.error) << c.what;
  }
  // The refused channel with a bad department was rolled back whole, and no revision moved.
  auto community = store.communities();
  ASSERT_TRUE(community);
  EXPECT_EQ((*community)[0].channels_rev, 2);
  EXPECT_EQ(store.channels((*community)[0].id)->size(), 2u);
  EXPECT_EQ(store.units("vsr")->size(), 1u);
}

TEST_F(StoreTest, ChannelChangesRaiseTheRevision) {
  Store store = open();
  seed(store);
  ASSERT_TRUE(store.remove_channel("vsr", 155000));
  auto community = (*store.communities())[0];
  // Removing a channel counts as a change like adding one: 2 after seeding, then 3.
  EXPECT_EQ(community.channels_rev, 3);
  EXPECT_EQ(store.channels(community.id)->size(), 1u);
}

TEST_F(StoreTest, DataVersionMovesWhenAnotherConnectionWrites) {
  Store server = open();
  seed(server);
  // Read after seeding, so that the server's own writes cannot account for the difference found
  // below.
  int64_t before = *server.data_version();
  {
    Store admin = open();
    ASSERT_TRUE(admin.add_channel("vsr", Channel{"New", 120000, true, {}, false}));
  }
  EXPECT_NE(*server.data_version(), before);
}

TEST_F(StoreTest, RefusesADatabaseFromANewerServer) {
  { Store store = open(); }
  sqlite3* db = nullptr;
  // Goes around Store to plant a schema version that it would not write itself. The database must
  // already exist, which is why a Store was opened and closed first.
  ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  auto store = Store::open(file_);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "store: " + file_.string() +
                               " has schema version 99, newer than this server's " +
                               std::to_string(kSchemaVersion));
}

TEST_F(StoreTest, NotADatabaseIsAnErrorAndStaysUntouched) {
  {
    std::ofstream out(file_);
    out << "this is not a database, and it is long enough to have a header of sorts.......\n";
  }
  // Opening has to fail without creating a fresh schema over the foreign content; reading the
  // first line back proves that the text is still there.
  auto store = Store::open(file_);
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().starts_with("store: ")) << store.error();
  std::ifstream in(file_);
  std::string first;
  std::getline(in, first);
  EXPECT_TRUE(first.starts_with("this is not a database"));
}

}  // namespace
}  // namespace qv::dispatch
