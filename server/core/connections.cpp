#include "core/connections.h"

namespace qv::dispatch {

ConnectionTable::Admission ConnectionTable::admit(const std::string& client,
                                                  const std::string& range,
                                                  std::function<void()> end) {
  auto found = clients_.find(client);
  if (found != clients_.end() && (found->second.total >= caps_.per_client ||
                                  found->second.unproven >= caps_.unproven_per_client))
    return {Refusal::kClientFull, 0, {}};
  // Ending a connection gives its descriptor back only once its thread has closed it.
  if (entries_.size() + closing_.size() >= caps_.total + caps_.closing)
    return {Refusal::kServerFull, 0, {}};
  std::string evicted;
  if (entries_.size() >= caps_.total || unproven_ >= caps_.unproven) {
    evicted = evict();
    if (evicted.empty()) return {Refusal::kServerFull, 0, {}};
  }
  Id id = next_id_++;
  Entry& entry =
      entries_.emplace(id, Entry{client, range, std::move(end), false, {}}).first->second;
  queue(id, entry, false);
  ++clients_[client].total;
  return {Refusal::kNone, id, std::move(evicted)};
}

// Counts the entry among the unproven of its range and of its client.
void ConnectionTable::queue(Id id, Entry& entry, bool first) {
  std::list<Id>& waiting = ranges_[entry.range];
  if (!waiting.empty()) fullest_.erase({waiting.size(), waiting.front()});
  entry.queued = first ? waiting.insert(waiting.begin(), id) : waiting.insert(waiting.end(), id);
  fullest_.insert({waiting.size(), waiting.front()});
  ++clients_[entry.client].unproven;
  ++unproven_;
}

void ConnectionTable::unqueue(Entry& entry) {
  auto waiting = ranges_.find(entry.range);
  fullest_.erase({waiting->second.size(), waiting->second.front()});
  waiting->second.erase(entry.queued);
  if (waiting->second.empty()) {
    ranges_.erase(waiting);
  } else {
    fullest_.insert({waiting->second.size(), waiting->second.front()});
  }
  --clients_[entry.client].unproven;
  --unproven_;
}

// Ends the oldest unproven connection of the range that holds the most; returns its range, or
// nothing when no connection is unproven.
std::string ConnectionTable::evict() {
  if (fullest_.empty()) return {};
  Id oldest = fullest_.begin()->second;
  Entry& entry = entries_.at(oldest);
  std::string range = entry.range;
  std::function<void()> end = std::move(entry.end);
  // It no longer takes a place, but holds its descriptor until its own release.
  release(oldest);
  closing_.insert(oldest);
  if (end) end();
  return range;
}

void ConnectionTable::prove(Id id) {
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.proven) return;
  it->second.proven = true;
  unqueue(it->second);
}

void ConnectionTable::withdraw(Id id) {
  auto it = entries_.find(id);
  if (it == entries_.end() || !it->second.proven) return;
  it->second.proven = false;
  queue(id, it->second, true);
}

bool ConnectionTable::set_end(Id id, std::function<void()> end) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  it->second.end = std::move(end);
  return true;
}

void ConnectionTable::release(Id id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) {
    closing_.erase(id);
    return;
  }
  if (!it->second.proven) unqueue(it->second);
  auto client = clients_.find(it->second.client);
  if (--client->second.total == 0) clients_.erase(client);
  entries_.erase(it);
}

}  // namespace qv::dispatch
