// The diagnostics text that the host copies to the clipboard. The device token is handed in
// with the rest of the radio's state but never written.

export interface DiagnosticsInput {
  version: string | null;
  platform: string;
  cadOrigin: string;
  devOrigin: boolean;
  paired: boolean;
  screenKind: string;
  errorCode: string | null;
  micLabel: string;
  pttLabel: string;
  toggleShortcut: string;
  positionLocked: boolean;
  autostart: boolean;
  token: string | null;
}

const yesNo = (value: boolean): string => (value ? "yes" : "no");

export function diagnosticsText(input: DiagnosticsInput, now: Date = new Date()): string {
  return [
    `version: ${input.version ?? "unknown"}`,
    `platform: ${input.platform}`,
    `cadOrigin: ${input.cadOrigin}${input.devOrigin ? " (override)" : ""}`,
    `paired: ${yesNo(input.paired)}`,
    `screen: ${input.screenKind}`,
    `error: ${input.errorCode ?? "-"}`,
    `mic: ${input.micLabel}`,
    `ptt: ${input.pttLabel}`,
    `toggle: ${input.toggleShortcut}`,
    `positionLocked: ${yesNo(input.positionLocked)}`,
    `autostart: ${yesNo(input.autostart)}`,
    `time: ${now.toISOString()}`,
  ].join("\n");
}
