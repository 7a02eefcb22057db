// The page side of the script bridge on WebView2, run in every document before the page's own
// scripts. The host passes the application's origin; only a document of that origin gets the
// bridge. It gives the page one frozen, non-writable global, `window.__QUENVALE_SHELL__`:
//   invoke(name, args = {}) -> Promise of the command's JSON reply, rejected with the error text
//   listen(event, handler)  -> Promise of an unlisten function; handler gets { event, id, payload }
//   unlisten(event, id)     -> Promise; drops one listener
// Messages to the host: { id, cmd, args } with args as JSON text. From the host:
// { id, ok: true, value } or { id, ok: false, error } answering call `id`, and
// { event, payload } for an event.
(origin) => {
  if (window.__QUENVALE_SHELL__ || location.origin !== origin) return;
  const view = window.chrome && window.chrome.webview;
  if (!view) return;
  const reason = (e) => String(e && e.message ? e.message : e);
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;
  const invoke = (name, args) => {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(reason(e));
    }
    const id = nextCall++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        view.postMessage({ id, cmd: String(name), args: text === undefined ? '{}' : text });
      } catch (e) {
        pending.delete(id);
        reject(reason(e));
      }
    });
  };
  const unlisten = (event, id) => {
    const set = listeners.get(event);
    if (set) set.delete(id);
    return invoke('event:unlisten', { event, eventId: id });
  };
  const listen = (event, handler) => {
    const id = nextListener++;
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Map()));
    set.set(id, handler);
    return invoke('event:listen', { event, handler: id }).then(
      () => () => unlisten(event, id),
      (e) => { set.delete(id); throw e; });
  };
  view.addEventListener('message', (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object') return;
    if (typeof m.id === 'number') {
      const call = pending.get(m.id);
      if (!call) return;
      pending.delete(m.id);
      if (m.ok === true) call.resolve(m.value);
      else call.reject(typeof m.error === 'string' ? m.error : 'invalid reply');
    } else if (typeof m.event === 'string') {
      const set = listeners.get(m.event);
      if (!set) return;
      for (const [id, handler] of [...set]) {
        try { handler({ event: m.event, id, payload: m.payload }); } catch (err) { console.error(err); }
      }
    }
  });
  // Drag regions: a primary press on an element that itself carries data-shell-drag-region="true"
  // (not on something inside it) moves the whole window; a double press toggles maximise.
  window.addEventListener('mousedown', (e) => {
    const t = e.target;
    if (e.button !== 0 || !(t instanceof Element) || t.getAttribute('data-shell-drag-region') !== 'true') return;
    e.preventDefault();
    invoke(e.detail === 2 ? 'window:toggle_maximize' : 'window:start_dragging').catch(() => {});
  });
  const shell = Object.freeze({ invoke, listen, unlisten });
  Object.defineProperty(window, '__QUENVALE_SHELL__', { value: shell, enumerable: false });
}
