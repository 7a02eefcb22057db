// The server's one database: communities, departments, channels with their access lists,
// units with their callsigns, departments and key hashes, and paired devices with their
// token hashes. SQLite in WAL mode; the schema is versioned (PRAGMA user_version) and
// brought up to date by the migrations in store.cpp when the file is opened.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace qv::dispatch {

class TokenIndex;

using Error = std::string;
template <typename T>
using Result = std::expected<T, Error>;

struct Community {
  int64_t id = 0;
  std::string gid;
  std::string name;
  std::optional<std::string> icon_url;
  int64_t channels_rev = 0;
};

struct Department {
  std::string code;
  std::string name;
};

struct Channel {
  std::string name;
  int64_t freq_khz = 0;
  bool open = true;                 // "open" access; else only `access` departments
  std::vector<std::string> access;  // department codes, in the order they were given
  bool bridged = false;
};

struct Unit {
  int64_t id = 0;
  int64_t community_id = 0;
  std::string callsign;
  std::vector<std::string> departments;  // department codes
  bool dispatcher = false;
};

struct Device {
  int64_t id = 0;
  int64_t unit_id = 0;
  std::string callsign;
  std::string community_gid;
  int64_t created_at = 0;
  std::optional<int64_t> revoked_at;
};

// What a valid device token stands for.
struct Identity {
  int64_t device_id = 0;
  Unit unit;
  Community community;
};

// A unit muted by a dispatcher; `until` is the wall-clock second it ends, none until unmuted.
struct MuteRecord {
  int64_t community_id = 0;
  std::string callsign;
  std::optional<double> until;
};

// A radio device's emergency that has not been ended, kept while its link is down.
struct EmergencyRecord {
  int64_t device_id = 0;
  int64_t community_id = 0;
  std::string callsign;
  int64_t freq_khz = 0;
  bool operator==(const EmergencyRecord&) const = default;
};

// True when the error is another writer holding the database for longer than the store waits.
bool is_busy(const Error& error);

// The database file of the data folder `dir`. A folder without one is an error unless `create`
// is given (then the folder is made): a mistyped or emptied folder must not quietly become a
// new, empty community, whose server would unpair every radio that connects.
Result<std::filesystem::path> database_in(const std::filesystem::path& dir, bool create);

// The schema version this build writes.
inline constexpr int kSchemaVersion = 2;

class Store {
 public:
  static Result<Store> open(const std::filesystem::path& file);
  Store(Store&& other) noexcept;
  Store& operator=(Store&& other) noexcept;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // Administration.
  Result<Community> add_community(std::string_view gid, std::string_view name,
                                  std::optional<std::string_view> icon_url);
  Result<std::vector<Community>> communities();
  Result<void> add_department(std::string_view gid, std::string_view code, std::string_view name);
  Result<std::vector<Department>> departments(std::string_view gid);
  // Adding or removing a channel raises the community's channel revision. A community's last
  // channel is never removed: a radio cannot use a community without one.
  Result<void> add_channel(std::string_view gid, const Channel& channel);
  Result<void> remove_channel(std::string_view gid, int64_t freq_khz);
  // Returns the unit's key in the clear; only its hash is kept.
  Result<std::string> add_unit(std::string_view gid, std::string_view callsign,
                               const std::vector<std::string>& departments, bool dispatcher);
  Result<std::string> rekey_unit(std::string_view gid, std::string_view callsign);
  Result<std::vector<Unit>> units(std::string_view gid);
  Result<std::vector<Device>> devices(std::optional<std::string_view> gid);
  Result<void> revoke_device(int64_t device_id);

  // Serving.
  Result<std::optional<Unit>> unit_by_key(std::string_view key);
  Result<Community> community(int64_t id);
  Result<std::vector<Channel>> channels(int64_t community_id);
  // Stores the token's hash as a new device of the unit and returns the device id.
  Result<int64_t> add_device(int64_t unit_id, std::string_view token);
  // The identity behind a token, or none for an unknown or revoked one.
  Result<std::optional<Identity>> identity(std::string_view token);
  // Every active device's token hash with its unit and community, read at one moment.
  Result<TokenIndex> token_index();
  // The radio state that outlives a restart: mutes and emergencies not yet ended.
  Result<void> save_mute(const MuteRecord& mute);
  Result<void> drop_mute(int64_t community_id, std::string_view callsign);
  Result<std::vector<MuteRecord>> mutes();
  Result<void> save_emergency(const EmergencyRecord& emergency);
  Result<void> drop_emergency(int64_t device_id);
  Result<std::vector<EmergencyRecord>> emergencies();
  // The ids of every device that is not revoked, in ascending order: one read however
  // many radios are connected.
  Result<std::vector<int64_t>> active_devices();
  // Changes whenever another connection (the admin command) committed a change.
  Result<int64_t> data_version();
  int schema_version();
  // SQLite opens a file this process may not write read-only, without a word.
  bool read_only();

 private:
  explicit Store(sqlite3* db) : db_(db) {}
  Result<int64_t> community_id(std::string_view gid);
  Result<std::optional<Unit>> unit_where(std::string_view where_sql, std::string_view arg);
  Result<void> exec(std::string_view sql);
  sqlite3* db_ = nullptr;
};

}  // namespace qv::dispatch
