// The front end's host bridge, settings, update check and diagnostics text as one script for
// the desktop suite: evaluated in the host's page, it puts them under window.__qvBridge.
import * as hostBridge from "../../../web/src/host/hostBridge";
import * as diagnostics from "../../../web/src/host/diagnostics";
import * as updates from "../../../web/src/host/updates";
import * as talkKey from "../../../web/src/host/talkKey";
import * as settings from "../../../web/src/settings/settings";

Object.defineProperty(globalThis, "__qvBridge", {
  value: { ...hostBridge, ...diagnostics, ...updates, ...talkKey, ...settings },
  configurable: true,
});
