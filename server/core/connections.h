// Who holds the server's connections: a count per client (see address.h) and in all, with
// connections that have not proven who they are (no valid token, no dispatcher key yet)
// counted apart and capped tighter. When the server is full, an unproven connection makes room
// for a new one: the oldest of the address range that holds the most of them, so that one
// range's flood of idle or trickling sockets pushes out its own and never another range's slow
// sign-in, nor anyone signed in. Socket-free: each connection hands in what ends it.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace qv::dispatch {

struct ConnectionCaps {
  std::size_t total = 10000;             // every connection, below the open-file limit
  std::size_t per_client = 64;           // every connection of one client
  std::size_t unproven_per_client = 16;  // connections of one client not signed in
  std::size_t unproven = 5000;           // connections not signed in, in all
  // Connections the table has ended to make room but whose sockets are still closing on their
  // own threads: each still holds a descriptor, so at most this many beyond `total`.
  std::size_t closing = 32;
};

class ConnectionTable {
 public:
  using Id = uint64_t;
  enum class Refusal { kNone, kClientFull, kServerFull };

  explicit ConnectionTable(ConnectionCaps caps) : caps_(caps) {}

  // Counts a new, unproven connection of `client` in `range`, ending an unproven one first when
  // the server is full. `end` closes the connection; it is called at most once, and the
  // connection still calls `release` when it is gone: until then its descriptor counts, so a
  // newcomer is refused while the sockets ended for room have not closed yet.
  struct Admission {
    Refusal refusal = Refusal::kNone;
    Id id = 0;
    std::string evicted_range;  // the range of the connection that made room, if one did
  };
  Admission admit(const std::string& client, const std::string& range, std::function<void()> end);
  // The connection proved who it is: it no longer counts as unproven and is never evicted.
  void prove(Id id);
  // A proven connection the server is closing (another took its place): it may make room
  // again, before the other unproven ones of its range.
  void withdraw(Id id);
  // What ends the connection from now on (it started, or changed hands from HTTP to
  // WebSocket). False when it was ended meanwhile without an end to call: the caller ends it.
  [[nodiscard]] bool set_end(Id id, std::function<void()> end);
  void release(Id id);

  const ConnectionCaps& caps() const { return caps_; }
  std::size_t total() const { return entries_.size(); }
  std::size_t unproven() const { return unproven_; }
  std::size_t closing() const { return closing_.size(); }

 private:
  struct Counts {
    std::size_t total = 0;
    std::size_t unproven = 0;
  };
  struct Entry {
    std::string client;
    std::string range;
    std::function<void()> end;
    bool proven = false;
    std::list<Id>::iterator queued;  // place among its range's unproven, oldest first
  };
  void queue(Id id, Entry& entry, bool first);
  void unqueue(Entry& entry);
  std::string evict();

  ConnectionCaps caps_;
  Id next_id_ = 1;
  std::unordered_map<Id, Entry> entries_;
  std::unordered_map<std::string, Counts> clients_;
  std::unordered_map<std::string, std::list<Id>> ranges_;  // unproven connections by range
  // Each range with unproven connections as (count, its oldest), the most first, then the one
  // whose oldest is older: among even ranges the oldest connection of all goes.
  struct Fuller {
    bool operator()(const std::pair<std::size_t, Id>& a,
                    const std::pair<std::size_t, Id>& b) const {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    }
  };
  std::set<std::pair<std::size_t, Id>, Fuller> fullest_;
  std::size_t unproven_ = 0;
  std::unordered_set<Id> closing_;  // ended to make room, not yet released
};

}  // namespace qv::dispatch
