/*
 * Keeps communities, departments, channels, units, devices, mutes and emergencies in one SQLite
 * database, reached through a connection that a Store owns and closes. Store::open sets the
 * connection up and brings the schema up to date before it hands the Store out, so the other
 * methods can rely on the current tables. Queries go through Statement, which remembers its first
 * failure so that callers can check once, after the binds and steps. Writes that touch several
 * tables run inside in_transaction and take effect together or not at all. Device tokens and unit
 * keys are hashed before they are looked up.
 */
#include "core/store.h"

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <unordered_map>
#include <utility>

#include "core/secrets.h"
#include "core/text.h"
#include "core/token_index.h"

namespace qv::dispatch {
namespace {

// One entry per schema version: migrations[i] brings a database from version i to i + 1.
constexpr std::array<std::string_view, kSchemaVersion> kMigrations = {
    R"sql(
CREATE TABLE communities (
  id INTEGER PRIMARY KEY,
  gid TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  icon_url TEXT,
  channels_rev INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE departments (
  id INTEGER PRIMARY KEY,
  community_id INTEGER NOT NULL REFERENCES communities(id),
  code TEXT NOT NULL,
  name TEXT NOT NULL,
  UNIQUE (community_id, code)
);
CREATE TABLE channels (
  id INTEGER PRIMARY KEY,
  community_id INTEGER NOT NULL REFERENCES communities(id),
  name TEXT NOT NULL,
  freq_khz INTEGER NOT NULL,
  open INTEGER NOT NULL,
  bridged INTEGER NOT NULL,
  UNIQUE (community_id, freq_khz)
);
CREATE TABLE channel_access (
  channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
  department_id INTEGER NOT NULL REFERENCES departments(id),
  position INTEGER NOT NULL,
  PRIMARY KEY (channel_id, department_id)
);
CREATE TABLE units (
  id INTEGER PRIMARY KEY,
  community_id INTEGER NOT NULL REFERENCES communities(id),
  callsign TEXT NOT NULL,
  key_hash TEXT NOT NULL UNIQUE,
  dispatcher INTEGER NOT NULL,
  UNIQUE (community_id, callsign)
);
CREATE TABLE unit_departments (
  unit_id INTEGER NOT NULL REFERENCES units(id),
  department_id INTEGER NOT NULL REFERENCES departments(id),
  PRIMARY KEY (unit_id, department_id)
);
CREATE TABLE devices (
  id INTEGER PRIMARY KEY,
  unit_id INTEGER NOT NULL REFERENCES units(id),
  token_hash TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL,
  revoked_at INTEGER
);
)sql",
    R"sql(
CREATE TABLE mutes (
  community_id INTEGER NOT NULL REFERENCES communities(id),
  callsign TEXT NOT NULL,
  until REAL,
  PRIMARY KEY (community_id, callsign)
);
CREATE TABLE emergencies (
  device_id INTEGER PRIMARY KEY REFERENCES devices(id),
  community_id INTEGER NOT NULL REFERENCES communities(id),
  callsign TEXT NOT NULL,
  freq_khz INTEGER NOT NULL
);
)sql",
};

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A prepared statement with positional binding; finalised when it goes out of scope.
class Statement {
 public:
  // A failed prepare is kept in rc_ and not reported here: the binds and steps that follow then do
  // nothing, and the caller sees the error through ok() or run().
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    rc_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Values go to the placeholders in call order. SQLite numbers parameters from 1, hence the
  // increment before use: the first bind fills parameter 1, the second parameter 2.
  Statement& bind(int64_t value) {
    if (ok()) rc_ = sqlite3_bind_int64(stmt_, ++index_, value);
    return *this;
  }
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so a temporary such as the result
  // of secret_hash may be bound directly.
  Statement& bind(std::string_view value) {
    if (ok())
      rc_ = sqlite3_bind_text(stmt_, ++index_, value.data(), static_cast<int>(value.size()),
                              SQLITE_TRANSIENT);
    return *this;
  }
  // Without this overload a std::string would convert equally well to a string_view and to an
  // optional string_view, and the call would be ambiguous.
  Statement& bind(const std::string& value) { return bind(std::string_view(value)); }
  Statement& bind(std::optional<double> value) {
    if (ok())
      rc_ =
          value ? sqlite3_bind_double(stmt_, ++index_, *value) : sqlite3_bind_null(stmt_, ++index_);
    return *this;
  }
  Statement& bind(std::optional<std::string_view> value) {
    if (!value) {
      if (ok()) rc_ = sqlite3_bind_null(stmt_, ++index_);
      return *this;
    }
    return bind(*value);
  }

  // Makes the statement ready to be bound and run again.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    index_ = 0;
  }

  // True while a row is ready; false when done. Errors end up in error().
  bool step() {
    // A statement that failed to prepare or bind yields no rows, so a false result alone does not
    // mean the end of the data. Callers look at ok() afterwards to tell an empty result from a
    // failure.
    if (!ok()) return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) rc_ = rc;
    return false;
  }
  // Steps to the end and throws rows away, for statements whose only result is success or failure.
  Result<void> run() {
    while (step()) {
    }
    if (!ok()) return std::unexpected(error());
    return {};
  }

  int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  double real(int col) const { return sqlite3_column_double(stmt_, col); }
  bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string text(int col) const {
    // The text is fetched before its byte count, so that the count belongs to the UTF-8 form. A
    // NULL column gives an empty string; optional_text keeps the two apart.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  std::optional<std::string> optional_text(int col) const {
    if (is_null(col)) return std::nullopt;
    return text(col);
  }

  bool ok() const { return rc_ == SQLITE_OK; }
  // The low byte of an extended SQLite code is its primary code, so the mask accepts both forms: a
  // unique violation, 2067, becomes 2067 & 0xff = 19, which is SQLITE_CONSTRAINT.
  bool constraint_failed() const { return (rc_ & 0xff) == SQLITE_CONSTRAINT; }
  // The message belongs to the connection, not to this statement, so it has to be read before
  // another SQLite call on the same connection replaces it.
  Error error() const { return cat("store: ", sqlite3_errmsg(db_)); }

 private:
  // Borrowed from the Store. The statement must be gone before the connection is closed, because
  // sqlite3_close refuses while statements are still open.
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
  int index_ = 0;
};

// Runs `body` inside one write transaction; rolls back when it fails.
template <typename F>
auto in_transaction(sqlite3* db, F&& body) -> decltype(body()) {
  // IMMEDIATE takes the write lock at the start, so waiting for another writer happens before the
  // body has read or changed anything. SQLite does not nest BEGIN, so a body must not call
  // in_transaction again.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(cat("store: ", sqlite3_errmsg(db)));
  auto result = body();
  if (!result) {
    // The body's error already carries its own text, so the rollback cannot overwrite the message
    // the caller gets.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return result;
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // Copied before the rollback, which would replace the connection's message. The rollback is
    // needed because a failed COMMIT, for instance on a busy database, can leave the transaction
    // open.
    Error error = cat("store: ", sqlite3_errmsg(db));
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return std::unexpected(error);
  }
  return result;
}

// Codes are unique only within a community, so both parts are needed. A missing department is an
// error here, which makes the transactions of add_channel and add_unit roll back.
Result<int64_t> department_id(sqlite3* db, int64_t community, std::string_view code) {
  Statement st(db, "SELECT id FROM departments WHERE community_id = ? AND code = ?");
  st.bind(community).bind(code);
  if (st.step()) return st.integer(0);
  if (!st.ok()) return std::unexpected(st.error());
  return std::unexpected(cat("store: no department ", code));
}

// Hashes the normalised key, just as unit_by_key does for typed input; the dashes are therefore
// not part of what is hashed. Overwriting key_hash ends the previous key at once, and the returned
// text cannot be recovered from the database later.
Result<std::string> set_new_key(sqlite3* db, int64_t unit_id) {
  std::string key = new_unit_key();
  Statement st(db, "UPDATE units SET key_hash = ? WHERE id = ?");
  st.bind(secret_hash(normalize_typed(key))).bind(unit_id);
  if (auto r = st.run(); !r) return std::unexpected(r.error());
  return key;
}

Result<std::vector<std::string>> unit_departments(sqlite3* db, int64_t unit_id) {
  Statement st(db,
               "SELECT d.code FROM unit_departments u JOIN departments d ON d.id = u.department_id "
               "WHERE u.unit_id = ? ORDER BY d.code");
  st.bind(unit_id);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  if (!st.ok()) return std::unexpected(st.error());
  return out;
}

// Called inside the transaction that changes the channels, so the revision and the channel list
// can never be seen out of step.
Result<void> bump_channels_rev(sqlite3* db, int64_t community) {
  Statement st(db, "UPDATE communities SET channels_rev = channels_rev + 1 WHERE id = ?");
  st.bind(community);
  return st.run();
}

}  // namespace

// Finds the database file, or with `create` prepares the folder for it. The file itself is not
// made here: Store::open creates it when it is absent.
Result<std::filesystem::path> database_in(const std::filesystem::path& dir, bool create) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(dir, ec);
  // Falls back to the path as given when it cannot be made absolute; the absolute form mainly
  // makes the error messages below clear.
  if (ec) folder = dir;
  std::filesystem::path file = folder / "dispatch.db";
  if (std::filesystem::exists(file, ec)) return file;
  if (!create)
    return std::unexpected(cat("there is no database in ", folder.string(),
                               " (give --create to start a new one there)"));
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return std::unexpected(cat("cannot make the folder ", folder.string(), ": ", ec.message()));
  return file;
}

// The order matters: the connection settings come first, then the version check, then the
// migrations. A database newer than this server is refused before its schema is touched.
Result<Store> Store::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error error = cat("store: cannot open ", file.string(), ": ",
                      db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    // SQLite usually hands back a connection even when opening fails, and it must still be closed.
    // Closing a null one does nothing.
    sqlite3_close(db);
    return std::unexpected(error);
  }
  // From here the Store owns the connection, so each early return below closes it.
  Store store(db);
  // A call that meets another connection's lock retries for up to 5000 ms before it reports busy.
  sqlite3_busy_timeout(db, 5000);
  if (auto r = store.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                          "PRAGMA foreign_keys = ON;");
      !r)
    return std::unexpected(r.error());
  int version = store.schema_version();
  if (version > kSchemaVersion)
    return std::unexpected(cat("store: ", file.string(), " has schema version ", version,
                               ", newer than this server's ", kSchemaVersion));
  // A new file has version 0 and starts with kMigrations[0]; a file at version 1 starts with
  // kMigrations[1], and one at kSchemaVersion skips the loop.
  for (int v = version; v < kSchemaVersion; ++v) {
    auto migrated = in_transaction(db, [&]() -> Result<void> {
      if (auto r = store.exec(kMigrations[static_cast<std::size_t>(v)]); !r) return r;
      return store.exec(cat("PRAGMA user_version = ", v + 1));
    });
    if (!migrated) return std::unexpected(migrated.error());
  }
  return store;
}

// The source is left with a null connection, which its destructor may close without effect, so the
// connection is closed exactly once.
Store::Store(Store&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
Store& Store::operator=(Store&& other) noexcept {
  if (this != &other) {
    // The connection held so far is closed before the new one replaces it; the check above keeps a
    // self-move from closing the one it should keep.
    sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}
Store::~Store() {
  sqlite3_close(db_);
}

Result<void> Store::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    Error error = cat("store: ", message ? message : sqlite3_errmsg(db_));
    // SQLite allocates the message, so it is freed here, after its text was copied into the error.
    sqlite3_free(message);
    return std::unexpected(error);
  }
  return {};
}

bool Store::read_only() {
  return sqlite3_db_readonly(db_, "main") == 1;
}

int Store::schema_version() {
  Statement st(db_, "PRAGMA user_version");
  return st.step() ? static_cast<int>(st.integer(0)) : 0;
}

// SQLite changes this number when another connection has committed to the database, not for
// commits made through this one. Only a comparison of two readings from the same Store means
// something.
Result<int64_t> Store::data_version() {
  Statement st(db_, "PRAGMA data_version");
  if (st.step()) return st.integer(0);
  return std::unexpected(st.error());
}

Result<int64_t> Store::community_id(std::string_view gid) {
  Statement st(db_, "SELECT id FROM communities WHERE gid = ?");
  st.bind(gid);
  if (st.step()) return st.integer(0);
  if (!st.ok()) return std::unexpected(st.error());
  return std::unexpected(cat("store: no community ", gid));
}

Result<Community> Store::add_community(std::string_view gid, std::string_view name,
                                       std::optional<std::string_view> icon_url) {
  if (gid.empty()) return std::unexpected("store: a community needs a non-empty id");
  Statement st(db_, "INSERT INTO communities (gid, name, icon_url) VALUES (?, ?, ?)");
  st.bind(gid).bind(name).bind(icon_url);
  if (auto r = st.run(); !r) {
    // With the statement above, gid is the only value a caller can repeat in a UNIQUE column, so a
    // constraint failure is reported as a duplicate.
    if (st.constraint_failed())
      return std::unexpected(cat("store: community ", gid, " exists already"));
    return std::unexpected(r.error());
  }
  // Reads the row back, so the result includes the column defaults, such as a channels_rev of 0.
  return community(sqlite3_last_insert_rowid(db_));
}

Result<std::vector<Community>> Store::communities() {
  Statement st(db_, "SELECT id, gid, name, icon_url, channels_rev FROM communities ORDER BY id");
  std::vector<Community> out;
  while (st.step())
    out.push_back({st.integer(0), st.text(1), st.text(2), st.optional_text(3), st.integer(4)});
  if (!st.ok()) return std::unexpected(st.error());
  return out;
}

Result<Community> Store::community(int64_t id) {
  Statement st(db_, "SELECT id, gid, name, icon_url, channels_rev FROM communities WHERE id = ?");
  st.bind(id);
  if (st.step())
    return Community{st.integer(0), st.text(1), st.text(2), st.optional_text(3), st.integer(4)};
  if (!st.ok()) return std::unexpected(st.error());
  return std::unexpected(cat("store: no community with id ", id));
}

// The same code may exist in several communities; the UNIQUE constraint covers the pair of
// community and code.
Result<void> Store::add_department(std::string_view gid, std::string_view code,
                                   std::string_view name) {
  if (code.empty()) return std::unexpected("store: a department needs a non-empty code");
  auto community = community_id(gid);
  if (!community) return std::unexpected(community.error());
  Statement st(db_, "INSERT INTO departments (community_id, code, name) VALUES (?, ?, ?)");
  st.bind(*community).bind(code).bind(name);
  if (auto r = st.run(); !r) {
    if (st.constraint_failed())
      return std::unexpected(cat("store: department ", code, " exists already"));
    return r;
  }
  return {};
}

Result<std::vector<Department>> Store::departments(std::string_view gid) {
  auto community = community_id(gid);
  if (!community) return std::unexpected(community.error());
  Statement st(db_, "SELECT code, name FROM departments WHERE community_id = ? ORDER BY code");
  st.bind(*community);
  std::vector<Department> out;
  while (st.step()) out.push_back({st.text(0), st.text(1)});
  if (!st.ok()) return std::unexpected(st.error());
  return out;
}

Result<void> Store::add_channel(std::string_view gid, const Channel& channel) {
  // Both ends are allowed: 70000 and 999999 pass, 69999 and 1000000 do not.
  if (channel.freq_khz < 70000 || channel.freq_khz > 999999)
    return std::unexpected(
        cat("store: frequency ", channel.freq_khz, " kHz is outside 70000 to 999999"));
  // An open channel may have an empty access list, but a restricted one without departments would
  // admit nobody.
  if (!channel.open && channel.access.empty())
    return std::unexpected("store: a restricted channel needs at least one department");
  auto community = community_id(gid);
  if (!community) return std::unexpected(community.error());
  return in_transaction(db_, [&]() -> Result<void> {
    Statement st(db_,
                 "INSERT INTO channels (community_id, name, freq_khz, open, bridged) "
                 "VALUES (?, ?, ?, ?, ?)");
    st.bind(*community).bind(channel.name).bind(channel.freq_khz).bind(int64_t{channel.open});
    st.bind(int64_t{channel.bridged});
    if (auto r = st.run(); !r) {
      if (st.constraint_failed())
        return std::unexpected(
            cat("store: a channel on ", channel.freq_khz, " kHz exists already"));
      return r;
    }
    // Read before the loop, because each insert into channel_access changes the last row id.
    int64_t channel_id = sqlite3_last_insert_rowid(db_);
    int64_t position = 0;
    for (const auto& code : channel.access) {
      auto department = department_id(db_, *community, code);
      if (!department) return std::unexpected(department.error());
      // A department listed twice keeps its first place. The position still advances, so A, A, B
      // is stored as A at 0 and B at 2; gaps do no harm since only the order is used.
      Statement access(db_,
                       "INSERT OR IGNORE INTO channel_access (channel_id, department_id, position) "
                       "VALUES (?, ?, ?)");
      access.bind(channel_id).bind(*department).bind(position++);
      if (auto r = access.run(); !r) return r;
    }
    return bump_channels_rev(db_, *community);
  });
}

Result<void> Store::remove_channel(std::string_view gid, int64_t freq_khz) {
  auto community = community_id(gid);
  if (!community) return std::unexpected(community.error());
  return in_transaction(db_, [&]() -> Result<void> {
    Statement st(db_, "DELETE FROM channels WHERE community_id = ? AND freq_khz = ?");
    st.bind(*community).bind(freq_khz);
    if (auto r = st.run(); !r) return r;
    // Counts the channels deleted by the statement itself, not the channel_access rows removed by
    // the cascade, so 0 means that no channel matched.
    if (sqlite3_changes(db_) == 0)
      return std::unexpected(cat("store: no channel on ", freq_khz, " kHz"));
    Statement left(db_, "SELECT COUNT(*) FROM channels WHERE community_id = ?");
    left.bind(*community);
    if (!left.step()) return std::unexpected(left.error());
    // Counted after the delete, within the same transaction: returning an error rolls the delete
    // back, and the last channel stays.
    if (left.integer(0) == 0)
      return std::unexpected(
          cat("store: ", freq_khz, " kHz is the community's last channel; add another first"));
    return bump_channels_rev(db_, *community);
  });
}

// Collects the channel rows first and then fills in each access list with a query of its own. Any
// failure gives an error, never a partial list. Access codes come in the order they were given to
// add_channel.
Result<std::vector<Channel>> Store::channels(int64_t community) {
  Statement st(db_,
               "SELECT id, name, freq_khz, open, bridged FROM channels WHERE community_id = ? "
               "ORDER BY id");
  st.bind(community);
  std::vector<std::pair<int64_t, Channel>> rows;
  while (st.step())
    rows.push_back(
        {st.integer(0),
         Channel{st.text(1), st.integer(2), st.integer(3) != 0, {}, st.integer(4) != 0}});
  if (!st.ok()) return std::unexpected(st.error());
  std::vector<Channel> out;
  for (auto& [id, channel] : rows) {
    Statement access(db_,
                     "SELECT d.code FROM channel_access a JOIN departments d "
                     "ON d.id = a.department_id WHERE a.channel_id = ? ORDER BY a.position");
    access.bind(id);
    while (access.step()) channel.access.push_back(access.text(0));
    if (!access.ok()) return std::unexpected(access.error());
    out.push_back(std::move(channel));
  }
  return out;
}

// Creates the unit, links its departments and sets its key in one transaction, so an unknown
// department code leaves no half-made unit behind. The returned key is the plain text to hand out.
Result<std::string> Store::add_unit(std::string_view gid, std::string_view callsign,
                                    const std::vector<std::string>& departments, bool dispatcher) {
  if (callsign.empty()) return std::unexpected("store: a unit needs a callsign");
  auto community = community_id(gid);
  if (!community) return std::unexpected(community.error());
  return in_transaction(db_, [&]() -> Result<std::string> {
    Statement st(db_,
                 "INSERT INTO units (community_id, callsign, key_hash, dispatcher) "
                 "VALUES (?, ?, ?, ?)");
    // A placeholder unique hash until the real key is set below.
    st.bind(*community).bind(callsign).bind(new_device_token()).bind(int64_t{dispatcher});
    if (auto r = st.run(); !r) {
      if (st.constraint_failed())
        return std::unexpected(cat("store: unit ", callsign, " exists already"));
      return std::unexpected(r.error());
    }
    int64_t unit_id = sqlite3_last_insert_rowid(db_);
    for (const auto& code : departments) {
      auto department = department_id(db_, *community, code);
      if (!department) return std::unexpected(department.error());
      // A department code given twice links once; the second insert is ignored.
      Statement link(db_,
                     "INSERT OR IGNORE INTO unit_departments (unit_id, department_id) "
                     "VALUES (?, ?)");
      link.bind(unit_id).bind(*department);
      if (auto r = link.run(); !r) return std::unexpected(r.error());
    }
    return set_new_key(db_, unit_id);
  });
}

// Only the unit's key changes. Its devices keep their rows and token hashes, so tokens already
// issued go on working until they are revoked.
Result<std::string> Store::rekey_unit(std::string_view gid, std::string_view callsign) {
  auto community = community_id(gid);
  if (!community) return std::unexpected(community.error());
  Statement st(db_, "SELECT id FROM units WHERE community_id = ? AND callsign = ?");
  st.bind(*community).bind(callsign);
  if (!st.step()) {
    if (!st.ok()) return std::unexpected(st.error());
    return std::unexpected(cat("store: no unit ", callsign));
  }
  return set_new_key(db_, st.integer(0));
}

// The department lists are filled in after the unit rows are read, with one query per unit.
Result<std::vector<Unit>> Store::units(std::string_view gid) {
  auto community = community_id(gid);
  if (!community) return std::unexpected(community.error());
  Statement st(db_,
               "SELECT id, callsign, dispatcher FROM units WHERE community_id = ? ORDER BY id");
  st.bind(*community);
  std::vector<Unit> out;
  while (st.step()) out.push_back({st.integer(0), *community, st.text(1), {}, st.integer(2) != 0});
  if (!st.ok()) return std::unexpected(st.error());
  for (auto& unit : out) {
    auto departments = unit_departments(db_, unit.id);
    if (!departments) return std::unexpected(departments.error());
    unit.departments = std::move(*departments);
  }
  return out;
}

// `where_sql` becomes part of the statement, so it must be fixed text with a single placeholder;
// outside values belong in `arg`, which is bound. No match is an empty optional, not an error.
Result<std::optional<Unit>> Store::unit_where(std::string_view where_sql, std::string_view arg) {
  Statement st(db_,
               cat("SELECT id, community_id, callsign, dispatcher FROM units WHERE ", where_sql));
  st.bind(arg);
  if (!st.step()) {
    if (!st.ok()) return std::unexpected(st.error());
    return std::optional<Unit>{};
  }
  Unit unit{st.integer(0), st.integer(1), st.text(2), {}, st.integer(3) != 0};
  auto departments = unit_departments(db_, unit.id);
  if (!departments) return std::unexpected(departments.error());
  unit.departments = std::move(*departments);
  return std::optional<Unit>{std::move(unit)};
}

Result<std::optional<Unit>> Store::unit_by_key(std::string_view key) {
  return unit_where("key_hash = ?", secret_hash(normalize_typed(key)));
}

// The token is hashed as it is, without normalize_typed, because base64url text is case-sensitive
// and may contain "-". The unit must exist, or the foreign key makes the insert fail.
Result<int64_t> Store::add_device(int64_t unit_id, std::string_view token) {
  Statement st(db_, "INSERT INTO devices (unit_id, token_hash, created_at) VALUES (?, ?, ?)");
  st.bind(unit_id).bind(secret_hash(token)).bind(unix_now());
  if (auto r = st.run(); !r) return std::unexpected(r.error());
  return sqlite3_last_insert_rowid(db_);
}

// Follows the token to its device, the device to its unit and the unit to its community. An
// unknown or revoked token gives an empty optional, so an error means that the lookup itself
// failed.
Result<std::optional<Identity>> Store::identity(std::string_view token) {
  Statement st(db_, "SELECT id, unit_id FROM devices WHERE token_hash = ? AND revoked_at IS NULL");
  st.bind(secret_hash(token));
  if (!st.step()) {
    if (!st.ok()) return std::unexpected(st.error());
    return std::optional<Identity>{};
  }
  int64_t device_id = st.integer(0);
  // The id is bound as text since unit_where takes only text. SQLite converts it for the
  // comparison with the INTEGER column, so "7" finds unit 7.
  auto unit = unit_where("id = ?", std::to_string(st.integer(1)));
  if (!unit) return std::unexpected(unit.error());
  if (!*unit) return std::optional<Identity>{};
  auto community = this->community((*unit)->community_id);
  if (!community) return std::unexpected(community.error());
  return std::optional<Identity>{Identity{device_id, std::move(**unit), std::move(*community)}};
}

Result<TokenIndex> Store::token_index() {
  // One read transaction: the devices, units and communities of one moment.
  if (auto r = exec("BEGIN"); !r) return std::unexpected(r.error());
  auto read = [&]() -> Result<TokenIndex> {
    TokenIndex index;
    Statement devices(db_, "SELECT token_hash, id, unit_id FROM devices WHERE revoked_at IS NULL");
    while (devices.step()) index.add(devices.text(0), devices.integer(1), devices.integer(2));
    if (!devices.ok()) return std::unexpected(devices.error());
    std::unordered_map<int64_t, std::vector<std::string>> departments;
    // One query for all units' departments, grouped by unit id here, in place of one query per
    // unit.
    Statement codes(db_,
                    "SELECT u.unit_id, d.code FROM unit_departments u "
                    "JOIN departments d ON d.id = u.department_id ORDER BY u.unit_id, d.code");
    while (codes.step()) departments[codes.integer(0)].push_back(codes.text(1));
    if (!codes.ok()) return std::unexpected(codes.error());
    Statement units(db_, "SELECT id, community_id, callsign, dispatcher FROM units");
    while (units.step()) {
      Unit unit{units.integer(0), units.integer(1), units.text(2), {}, units.integer(3) != 0};
      // A unit without departments gets an empty list, because operator[] creates the missing
      // entry. Moving the list out is fine as each unit id comes up once.
      unit.departments = std::move(departments[unit.id]);
      index.add_unit(std::move(unit));
    }
    if (!units.ok()) return std::unexpected(units.error());
    auto communities = this->communities();
    if (!communities) return std::unexpected(communities.error());
    for (auto& community : *communities) index.add_community(std::move(community));
    return index;
  };
  // The statements inside `read` are finalised when it returns, before the transaction ends. The
  // COMMIT follows on failure too, so the connection is not left inside a transaction.
  auto index = read();
  (void)exec("COMMIT");
  return index;
}

Result<std::vector<Device>> Store::devices(std::optional<std::string_view> gid) {
  // ?1 appears twice but is a single parameter, so one bind fills both. Without a gid it is NULL
  // and the first condition admits all devices.
  Statement st(db_,
               "SELECT d.id, d.unit_id, u.callsign, c.gid, d.created_at, d.revoked_at "
               "FROM devices d JOIN units u ON u.id = d.unit_id "
               "JOIN communities c ON c.id = u.community_id "
               "WHERE ?1 IS NULL OR c.gid = ?1 ORDER BY d.id");
  st.bind(gid);
  std::vector<Device> out;
  while (st.step()) {
    Device device{st.integer(0), st.integer(1), st.text(2), st.text(3), st.integer(4), {}};
    // Revoked devices are listed as well; an unset revoked_at marks an active one.
    if (!st.is_null(5)) device.revoked_at = st.integer(5);
    out.push_back(std::move(device));
  }
  if (!st.ok()) return std::unexpected(st.error());
  return out;
}

Result<void> Store::revoke_device(int64_t device_id) {
  Statement st(db_, "UPDATE devices SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL");
  st.bind(unix_now()).bind(device_id);
  if (auto r = st.run(); !r) return r;
  // A device that is unknown and one already revoked both change no row and give this error. The
  // first revocation time is thus never overwritten.
  if (sqlite3_changes(db_) == 0) return std::unexpected(cat("store: no active device ", device_id));
  return {};
}

Result<std::vector<int64_t>> Store::active_devices() {
  std::vector<int64_t> out;
  Statement st(db_, "SELECT id FROM devices WHERE revoked_at IS NULL ORDER BY id");
  while (st.step()) out.push_back(st.integer(0));
  if (!st.ok()) return std::unexpected(st.error());
  return out;
}

// The key is community and callsign, so a second mute of the same callsign replaces the first,
// including its end. A mute without `until` is stored with NULL.
Result<void> Store::save_mute(const MuteRecord& mute) {
  Statement st(db_,
               "INSERT OR REPLACE INTO mutes (community_id, callsign, until) VALUES (?, ?, ?)");
  st.bind(mute.community_id).bind(mute.callsign).bind(mute.until);
  return st.run();
}

// Dropping a mute that does not exist succeeds, unlike revoking an unknown device.
Result<void> Store::drop_mute(int64_t community_id, std::string_view callsign) {
  Statement st(db_, "DELETE FROM mutes WHERE community_id = ? AND callsign = ?");
  st.bind(community_id).bind(callsign);
  return st.run();
}

Result<std::vector<MuteRecord>> Store::mutes() {
  Statement st(db_, "SELECT community_id, callsign, until FROM mutes");
  std::vector<MuteRecord> out;
  while (st.step()) {
    MuteRecord mute{st.integer(0), st.text(1), std::nullopt};
    // Reading NULL as a number would give 0.0, so the check keeps a mute without an end distinct
    // from one that ends at 0.
    if (!st.is_null(2)) mute.until = st.real(2);
    out.push_back(std::move(mute));
  }
  if (!st.ok()) return std::unexpected(st.error());
  return out;
}

// The table is keyed by device, so a device has at most one emergency, and saving again replaces
// its callsign and frequency.
Result<void> Store::save_emergency(const EmergencyRecord& emergency) {
  Statement st(db_,
               "INSERT OR REPLACE INTO emergencies (device_id, community_id, callsign, freq_khz) "
               "VALUES (?, ?, ?, ?)");
  st.bind(emergency.device_id).bind(emergency.community_id).bind(emergency.callsign);
  st.bind(emergency.freq_khz);
  return st.run();
}

Result<void> Store::drop_emergency(int64_t device_id) {
  Statement st(db_, "DELETE FROM emergencies WHERE device_id = ?");
  st.bind(device_id);
  return st.run();
}

Result<std::vector<EmergencyRecord>> Store::emergencies() {
  Statement st(db_, "SELECT device_id, community_id, callsign, freq_khz FROM emergencies");
  std::vector<EmergencyRecord> out;
  while (st.step()) out.push_back({st.integer(0), st.integer(1), st.text(2), st.integer(3)});
  if (!st.ok()) return std::unexpected(st.error());
  return out;
}

// Errors are plain text, so the busy case is recognised by SQLite's own wording for it. This works
// only while store errors keep that wording inside them, as Statement::error() does after its
// "store: " prefix.
bool is_busy(const Error& error) {
  return error.find(sqlite3_errstr(SQLITE_BUSY)) != Error::npos;
}

}  // namespace qv::dispatch
