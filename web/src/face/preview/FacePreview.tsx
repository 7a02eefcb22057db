// The radio face fed by fixtures: which screen and which flags come from the page's address
// fragment ("#screen=rx&emergency=1&deaf=1&hidden=1&locked=1&adjust=vol&dev=1"); the controls
// change a few local values so that every gesture shows (typed digits, the knob overlay).

import { useEffect, useState } from "react";
import { formatKhz, type AdjustInfo } from "../../screen/screenState";
import { createAdjustOverlay } from "../../screen/adjustOverlay";
import type { HitRect } from "../hitRect";
import { RadioFace } from "../RadioFace";
import { FIXTURE_ADJUST, FIXTURE_SCREENS, fixtureActions, type FixtureName } from "./fixtures";

export interface FacePreviewProps {
  onHitRect: (rect: HitRect) => void;
  onQuit: () => Promise<boolean>;
}

function readFragment(): URLSearchParams {
  return new URLSearchParams(window.location.hash.replace(/^#/, ""));
}

export function FacePreview({ onHitRect, onQuit }: FacePreviewProps) {
  const [params, setParams] = useState(readFragment);
  const [entry, setEntry] = useState("");
  const [volume, setVolume] = useState(0.8);
  const [presetIndex, setPresetIndex] = useState(0);
  const [ptt, setPtt] = useState(false);
  const [emergency, setEmergency] = useState(false);
  const [deafened, setDeafened] = useState(false);
  const [adjust, setAdjust] = useState<AdjustInfo | null>(null);
  const [overlay] = useState(() => createAdjustOverlay(() => setAdjust(null)));

  useEffect(() => {
    const onHash = () => setParams(readFragment());
    window.addEventListener("hashchange", onHash);
    return () => {
      window.removeEventListener("hashchange", onHash);
      overlay.dispose();
    };
  }, [overlay]);

  const name = (params.get("screen") ?? "idle") as FixtureName;
  const fixture = FIXTURE_SCREENS[name] ?? FIXTURE_SCREENS.idle;
  const screen = entry ? { kind: "entry" as const, digits: entry, error: null } : fixture;
  const presets = FIXTURE_SCREENS.idle.presets;
  const changed = (info: AdjustInfo) => {
    setAdjust(info);
    overlay.changed();
  };
  const flag = (key: string) => params.get(key) === "1";
  const actions = fixtureActions({
    onEntryChange: setEntry,
    onTune: () => setEntry(""),
    onPttPress: () => setPtt(true),
    onPttRelease: () => setPtt(false),
    onEmergencyActivate: () => setEmergency(true),
    onEmergencyCancel: () => setEmergency(false),
    onVolumeChange: (v) => {
      setVolume(v);
      changed({ kind: "vol", pct: Math.round(v * 100) });
    },
    onPresetSelect: (i) => {
      setPresetIndex(i);
      const p = presets[i]!;
      changed({ kind: "ch", label: p.label, freq: formatKhz(p.freqKhz), index: i + 1, count: presets.length });
    },
    onAdjustStart: overlay.start,
    onAdjustEnd: overlay.end,
    onDeafenToggle: () => setDeafened((d) => !d),
    onQuit,
    onHitRect,
  });

  return (
    <RadioFace
      screen={screen}
      entry={entry}
      volume={volume}
      presets={presets}
      presetIndex={presetIndex}
      ptt={ptt}
      emergencyActive={emergency || flag("emergency")}
      micLive={screen.kind !== "nomic"}
      hidden={flag("hidden")}
      locked={flag("locked")}
      adjust={adjust ?? FIXTURE_ADJUST[params.get("adjust") ?? ""] ?? null}
      version="0.1.0"
      devOrigin={flag("dev")}
      deafened={deafened || flag("deaf")}
      actions={actions}
    />
  );
}
