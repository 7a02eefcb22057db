// The radio's LCD: top line (tag, flags, version or error code), body and foot, drawn from
// the controller's screen state through the text model, with the knob overlay over it.
// No state of its own; the whole LCD is a polite live region for screen readers.

import type { CSSProperties } from "react";
import type { AdjustInfo, MenuRecord, ScreenState } from "../screen/screenState";
import { adjustOverlayAllowed } from "../screen/screenPredicates";
import { adjustText, splitSpeakers } from "../screen/lcdText";
import { ELLIPSIS } from "../screen/names";
import { MENU_LABELS, MENU_ROWS, menuRowValue } from "../screen/menuScreen";
import { FOOT_SIZE, FOOT_SPACING, fitFoot, fittedMainSize, fitTopLine } from "../screen/lcdFit";
import {
  MIC_LEVEL_LABEL,
  screenErrorCode,
  screenLayout,
  type FlagMark,
  type LcdBody,
  type LcdLayout,
} from "../screen/lcdLayout";

export interface ScreenProps {
  state: ScreenState;
  adjust?: AdjustInfo | null;
  version?: string | null;
  devOrigin?: boolean;
  deafened?: boolean;
}

export function Screen({ state, adjust = null, version = null, devOrigin = false, deafened = false }: ScreenProps) {
  const base = screenLayout(state);
  const lay = adjust !== null && adjustOverlayAllowed(state) ? adjustLayout(base, adjust) : base;
  const code = screenErrorCode(state);
  const top = fitTopLine({ tag: lay.tag, dev: devOrigin, deaf: deafened, mark: lay.flag, code, version });
  return (
    <div className={`rad-screen${lay.panelClass}`} role="status" aria-live="polite">
      <div className="rad-screen__inner">
        <div className="rad-lcd-top">
          <span className="rad-lcd-tag">{top.tag}</span>
          <span className="rad-lcd-flags">
            {top.dev && <span className="rad-lcd-dev">DEV</span>}
            {top.deaf && <span className="rad-lcd-deaf">DEAF</span>}
            {top.mark && <Flag flag={lay.flag} secureText={top.secureText} />}
            {top.more && <span>{ELLIPSIS}</span>}
          </span>
          {code !== null ? (
            <span className="rad-lcd-ver" aria-label={`Error code ${code}`}>
              {code}
            </span>
          ) : (
            version !== null &&
            top.version && (
              <span className="rad-lcd-ver" aria-label={`Version ${version}`}>
                {version}
              </span>
            )
          )}
        </div>
        <div className="rad-lcd-body">
          <Body body={lay.body} />
        </div>
        {typeof lay.foot === "string" ? (
          <Foot text={lay.foot} />
        ) : (
          <div className="rad-lcd-foot">
            <LcdBar value={lay.foot.bar} label={lay.foot.label} />
          </div>
        )}
      </div>
      <div className="rad-screen__grid" aria-hidden="true" />
    </div>
  );
}

/** The knob overlay keeps the tag and replaces everything else, the panel's look included. */
function adjustLayout(base: LcdLayout, adjust: AdjustInfo): LcdLayout {
  const t = adjustText(adjust);
  return {
    tag: base.tag,
    flag: null,
    body: { form: "mainSub", main: t.main, sub: t.sub, small: t.main.length > 6 },
    foot: adjust.kind === "vol" ? { bar: t.bar ?? 0, label: "Volume" } : t.foot,
    panelClass: "",
  };
}

/** The flag mark; the secure mark's text as it fits the top line. */
function Flag({ flag, secureText }: { flag: FlagMark; secureText: string }) {
  if (flag === null) return null;
  if (flag.kind === "emer") return <span className="rad-lcd-emer">EMER</span>;
  return (
    <>
      <LockGlyph />
      <span>{secureText}</span>
    </>
  );
}

/** A main line; a small one longer than 10 characters is shrunk to fit the LCD. */
function Main({ text, small }: { text: string; small: boolean }) {
  if (!small) return <div className="rad-lcd-main">{text}</div>;
  const style = text.length > 10 ? { fontSize: `${fittedMainSize(text.length)}px` } : undefined;
  return (
    <div className="rad-lcd-main rad-lcd-main--sm" style={style}>
      {text}
    </div>
  );
}

/** The foot line: a text too long for its spacing and size gets narrower ones of its own. */
function Foot({ text }: { text: string }) {
  const fit = fitFoot(text.length);
  let style: CSSProperties | undefined;
  if (fit.letterSpacing !== FOOT_SPACING || fit.fontSize !== FOOT_SIZE) {
    style = { letterSpacing: `${fit.letterSpacing}px` };
    if (fit.fontSize !== FOOT_SIZE) style.fontSize = `${fit.fontSize}px`;
  }
  return (
    <div className="rad-lcd-foot" style={style}>
      {text}
    </div>
  );
}

function Sub({ text }: { text: string }) {
  return <div className="rad-lcd-sub">{text}</div>;
}

function Body({ body }: { body: LcdBody }) {
  switch (body.form) {
    case "main":
      return <Main text={body.main} small={body.small} />;
    case "mainSub":
      return (
        <>
          <Main text={body.main} small={body.small} />
          <Sub text={body.sub} />
        </>
      );
    case "speakers":
      return <SpeakerList main={body.main} speakers={body.speakers} />;
    case "menu":
      return <MenuRows menu={body.menu} />;
    case "pairingCode":
      return body.url === null ? (
        <>
          <Main text={body.code} small />
          <Sub text="APPROVE IN" />
        </>
      ) : (
        <>
          <a className="rad-lcd-link" href={body.url} target="_blank" rel="noopener noreferrer">
            <Main text={body.code} small />
          </a>
          {body.address !== null && <div className="rad-lcd-addr">{body.address}</div>}
        </>
      );
    case "setup":
      return (
        <>
          <FitText text={body.main} />
          {body.sub !== "" && <Sub text={body.sub} />}
          {body.bar !== null && <LcdBar value={body.bar} label={MIC_LEVEL_LABEL} />}
        </>
      );
  }
}

/** A single digit large, any other text small (shrunk to fit when long). */
function FitText({ text }: { text: string }) {
  return <Main text={text} small={!/^[0-9]$/.test(text)} />;
}

function SpeakerList({ main, speakers }: { main: string; speakers: readonly string[] }) {
  if (speakers.length <= 1) {
    return (
      <>
        <Main text={main} small={false} />
        <Sub text={speakers[0] ?? ""} />
      </>
    );
  }
  const { shown, overflow } = splitSpeakers(speakers);
  return (
    <>
      <Main text={main} small={false} />
      <ul className="rad-lcd-speakers">
        {shown.map((callsign, i) => (
          <li key={i} className="rad-lcd-speaker">
            {callsign}
          </li>
        ))}
        {overflow > 0 && <li className="rad-lcd-speaker rad-lcd-speaker--more">{`+${overflow} MORE`}</li>}
      </ul>
    </>
  );
}

function MenuRows({ menu }: { menu: MenuRecord }) {
  const level = menu.micLevelPct;
  return (
    <>
      <ul className="rad-lcd-rows">
        {MENU_ROWS.map((row) => {
          const selected = row === menu.selected;
          return (
            <li key={row} className={selected ? "rad-lcd-row is-selected" : "rad-lcd-row"}>
              <span className="rad-lcd-row__mark">{selected ? ">" : " "}</span>
              <span className="rad-lcd-row__key">{MENU_LABELS[row]}</span>
              <span className="rad-lcd-row__val">{menuRowValue(menu, row)}</span>
            </li>
          );
        })}
      </ul>
      {menu.selected === "device" && typeof level === "number" && (
        <div style={{ marginTop: 4 }}>
          <LcdBar value={level} label={MIC_LEVEL_LABEL} />
        </div>
      )}
    </>
  );
}

function LcdBar({ value, label }: { value: number; label: string }) {
  return (
    <div
      className="rad-lcd-bar"
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={value}
    >
      <span style={{ width: `${value}%` }} />
    </div>
  );
}

function LockGlyph() {
  return (
    <svg className="rad-lock" viewBox="0 0 10 12" aria-hidden="true" focusable="false">
      <path d="M3 5.2V3.6a2 2 0 0 1 4 0v1.6" stroke="currentColor" strokeWidth={1.2} fill="none" />
      <rect x={1.4} y={5.2} width={7.2} height={5.6} rx={1} fill="currentColor" />
    </svg>
  );
}
