#include "core/connections.h"

namespace qv::dispatch {

ConnectionTable::Admission ConnectionTable::admit(const std::string& client,
                                                  std::function<void()> end) {
  auto found = clients_.find(client);
  if (found != clients_.end() && (found->second.total >= caps_.per_client ||
                                  found->second.unproven >= caps_.unproven_per_client))
    return {Refusal::kClientFull, 0};
  if (entries_.size() >= caps_.total || unproven_.size() >= caps_.unproven) {
    if (!evict_oldest()) return {Refusal::kServerFull, 0};
  }
  Id id = next_id_++;
  unproven_.push_back(id);
  entries_.emplace(id, Entry{client, std::move(end), false, std::prev(unproven_.end())});
  Counts& counts = clients_[client];
  ++counts.total;
  ++counts.unproven;
  return {Refusal::kNone, id};
}

bool ConnectionTable::evict_oldest() {
  if (unproven_.empty()) return false;
  Id oldest = unproven_.front();
  Entry& entry = entries_.at(oldest);
  std::function<void()> end = std::move(entry.end);
  // It no longer takes a place; its own release later only forgets it.
  release(oldest);
  if (end) end();
  return true;
}

void ConnectionTable::prove(Id id) {
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.proven) return;
  it->second.proven = true;
  unproven_.erase(it->second.queued);
  --clients_[it->second.client].unproven;
}

bool ConnectionTable::set_end(Id id, std::function<void()> end) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  it->second.end = std::move(end);
  return true;
}

void ConnectionTable::release(Id id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  auto client = clients_.find(it->second.client);
  --client->second.total;
  if (!it->second.proven) {
    --client->second.unproven;
    unproven_.erase(it->second.queued);
  }
  if (client->second.total == 0) clients_.erase(client);
  entries_.erase(it);
}

}  // namespace qv::dispatch
