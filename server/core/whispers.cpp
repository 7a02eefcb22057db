/*
 * Keeps each whisper as a two-way link, the dispatcher's whisper_to and the radio's whisperers
 * list. Beginning, ending and losing a whisper change both sides together, so that they agree.
 */
#include "core/whispers.h"

#include <algorithm>

namespace qv::dispatch {
namespace {

Json whisper_json(const DispatcherSession& d) {
  return Json{{"speaker_id", d.speaker_id}, {"callsign", d.callsign}};
}

}  // namespace

void whisper_begin(DispatcherSession& d, RadioSession& radio) {
  // Ends the earlier whisper even when it goes to the same radio, or d would be listed there
  // twice.
  whisper_end(d, "ended");
  d.whisper_to = &radio;
  radio.whisperers.push_back(&d);
  radio.send("whisper_begin", whisper_json(d));
}

void whisper_end(DispatcherSession& d, std::string_view reason) {
  RadioSession* radio = d.whisper_to;
  if (!radio) return;
  d.whisper_to = nullptr;
  std::erase(radio->whisperers, &d);
  radio->send("whisper_end", Json{{"reason", reason}, {"speaker_id", d.speaker_id}});
}

void whispers_lost(RadioSession& radio) {
  // Not done through whisper_end, which would erase from the list this loop is walking.
  for (DispatcherSession* d : radio.whisperers) {
    d->whisper_to = nullptr;
    d->send("whisper_end", Json{{"device", radio.device_id}, {"reason", "disconnect"}});
  }
  radio.whisperers.clear();
}

void retell_whispers(const RadioSession& radio) {
  for (const DispatcherSession* d : radio.whisperers) radio.send("whisper_begin", whisper_json(*d));
}

}  // namespace qv::dispatch
