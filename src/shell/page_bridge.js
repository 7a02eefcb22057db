// The page side of the script bridge, run in every document before the page's own scripts. The
// host passes the application's origin and the name of its web engine's transport; only a
// document of that origin gets the bridge. It gives the page one frozen, non-writable global,
// `window.__QUENVALE_SHELL__`:
//   invoke(name, args = {}) -> Promise of the command's JSON reply, rejected with the error text
//   listen(event, handler)  -> Promise of an unlisten function; handler gets { event, id, payload }
//   unlisten(event, id)     -> Promise; drops one listener
// Messages to the host: { id, cmd, args } with args as JSON text. From the host:
// { id, ok: true, value } or { id, ok: false, error } answering call `id`, and
// { event, payload } for an event.
(origin, transportName) => {
  if (window.__QUENVALE_SHELL__ || `${location.protocol}//${location.host}` !== origin) return;
  // Each engine's way between the page and the host: `send` hands a message to the host,
  // `receive` gives the host's messages to a handler. None where the engine offers none.
  const transports = {
    // WebView2: web messages.
    webview2: () => {
      const view = window.chrome && window.chrome.webview;
      return view && {
        send: (message) => view.postMessage(message),
        receive: (handler) => view.addEventListener('message', (e) => handler(e.data)),
      };
    },
    // WebKitGTK: the host's script message handler "quenvale" one way; the other way the host
    // runs a function of the page's with the message's JSON text.
    webkit: () => {
      const handlers = window.webkit && window.webkit.messageHandlers;
      const channel = handlers && handlers.quenvale;
      return channel && {
        send: (message) => {
          Promise.resolve(channel.postMessage(message)).catch(() => {});
        },
        receive: (handler) => Object.defineProperty(window, '__QUENVALE_SHELL_RECEIVE__', {
          value: (text) => handler(JSON.parse(text)),
          enumerable: false,
        }),
      };
    },
  };
  const make = Object.prototype.hasOwnProperty.call(transports, transportName) && transports[transportName];
  const transport = make && make();
  if (!transport) return;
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
        transport.send({ id, cmd: String(name), args: text === undefined ? '{}' : text });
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
  transport.receive((m) => {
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
  // (not on something inside it) moves the whole window. The second press of a double press
  // does nothing more.
  window.addEventListener('mousedown', (e) => {
    const t = e.target;
    if (e.button !== 0 || !(t instanceof Element) || t.getAttribute('data-shell-drag-region') !== 'true') return;
    e.preventDefault();
    if (e.detail !== 2) invoke('window:start_dragging').catch(() => {});
  });
  // The overlay offers no menu of the web view on a right-click. The default is refused in the
  // page too, so the view is not asked for a menu at all: while WebKitGTK waits for one it drops
  // the pointer's events, and a lost release of the right button left the page taking the
  // button as held, so the next press made no pointerdown. The page's own listeners still hear
  // the event.
  window.addEventListener('contextmenu', (e) => e.preventDefault());
  const shell = Object.freeze({ invoke, listen, unlisten });
  Object.defineProperty(window, '__QUENVALE_SHELL__', { value: shell, enumerable: false });
}
