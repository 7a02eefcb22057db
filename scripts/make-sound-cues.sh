#!/usr/bin/env bash
# Makes the radio's recorded sound cues with sox (repeatable mode, so a rerun gives the same
# files): the transmit-granted chirp, the emergency alarm and a short beep, as 48 kHz mono MP3
# at 128 kbit/s in web/src/audio/cues. The results are committed; run this only to remake them.
# Needs sox with MP3 support (the packages sox and libsox-fmt-mp3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/web/src/audio/cues"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

tone() { # file, seconds, synth arguments...
  local file="$1" seconds="$2"
  shift 2
  sox -R -n -r 48000 -c 1 -b 16 "$tmp/$file.wav" synth "$seconds" "$@" fade q 0.004 "$seconds" 0.012
}
silence() { # file, seconds
  sox -R -n -r 48000 -c 1 -b 16 "$tmp/$1.wav" trim 0 "$2"
}
mp3() { # name, parts...
  local name="$1"
  shift
  local parts=()
  for p in "$@"; do parts+=("$tmp/$p.wav"); done
  sox -R "${parts[@]}" -C 128 "$out/$name.mp3" norm -3
}

# Transmit-granted chirp: a rising two-tone blip, then room for the voice to start (0.72 s).
tone chirp_lo 0.09 sine 1250 vol 0.7
tone chirp_hi 0.11 sine 1850 vol 0.7
silence gap 0.03
silence tail 0.49
mp3 radio_transmission chirp_lo gap chirp_hi tail

# Emergency alarm: a two-tone siren, four rounds of high and low (2.0 s).
tone alarm_hi 0.25 square 960 vol 0.5 lowpass 4000
tone alarm_lo 0.25 square 740 vol 0.5 lowpass 4000
mp3 panic alarm_hi alarm_lo alarm_hi alarm_lo alarm_hi alarm_lo alarm_hi alarm_lo

# A short beep (0.3 s).
tone beep 0.18 sine 880 vol 0.7
silence beep_tail 0.12
mp3 beep1 beep beep_tail

for f in radio_transmission panic beep1; do
  printf '%s.mp3: %s s\n' "$f" "$(soxi -D "$out/$f.mp3")"
done
