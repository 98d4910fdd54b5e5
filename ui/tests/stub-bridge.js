// A scripted stand-in for the program's bridge, installed into the page before its own script
// runs. It records every call, answers from per-operation queues (else with what the program
// itself answers locally), and keeps the little state the program would keep: the account after
// a register or login that the service accepted, the shortcuts after a commit, the sign-out.
//
// Queue entries are plain answers, or {$defer: true} for a call that stays pending until the
// test releases it (__stub.release(op, answer)), or {$reject: text} for a failing call.
// Runs inside the page: it must not use anything from this module's scope.
function installStub(config) {
  const OPS = [
    'get_state', 'get_presets', 'set_intro_seen', 'set_mode', 'fit_height',
    'account_lookup', 'account_register', 'account_login', 'account_reset_send',
    'account_reset_confirm', 'logout', 'record_hotkey', 'set_hotkey', 'view_logs', 'do_update',
    'history_list', 'history_retry', 'history_copy', 'history_delete', 'history_clear',
    'history_set', 'paste_last', 'start_at_login_get', 'start_at_login_set',
  ];
  const PRESETS = [
    'alt+v', 'alt+b', 'alt+n', 'ctrl+alt+y', 'ctrl+alt+h', 'ctrl+alt+e',
    'ctrl+shift+y', 'ctrl+shift+h', 'ctrl+shift+e', 'ctrl+alt+space', 'win+alt+space',
  ];
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const empty = () => ({ email: '', name: '', token: '' });
  const cfg = config || {};
  const state = {
    account: Object.assign(empty(), clone(cfg.account) || {}),
    tray: cfg.tray !== false,
    intro_seen: cfg.intro_seen === true,
    mode: 'cloud',
    hotkeys: Object.assign({ yi: 'ctrl+alt+y', he: 'ctrl+alt+h', en: 'ctrl+alt+e' }, clone(cfg.hotkeys) || {}),
  };
  state.history = Object.assign({ enabled: true, items: [] }, clone(cfg.history) || {});
  state.startAtLogin = !!cfg.startAtLogin;
  const stub = { calls: [], pending: [], state, queues: clone(cfg.queues) || {} };

  // What the program answers without asking anyone.
  const local = {
    get_state: () => stub.state,
    get_presets: () => PRESETS,
    set_mode: () => ({ ok: true, mode: 'cloud' }),
    set_intro_seen: () => { stub.state.intro_seen = true; return { ok: true }; },
    fit_height: () => null,
    logout: (opts) => {
      stub.state.account = empty();
      if (opts && opts.delete_history === true) stub.state.history.items = [];
      return { ok: true };
    },
    set_hotkey: () => ({ ok: true, warning: '' }),
    history_list: () => ({ ok: true, enabled: stub.state.history.enabled, items: stub.state.history.items }),
    history_copy: () => ({ ok: true }),
    history_delete: (id) => {
      const h = stub.state.history;
      const before = h.items.length;
      h.items = h.items.filter((i) => i.id !== id);
      return h.items.length < before ? { ok: true } : { ok: false, error: 'no such dictation' };
    },
    history_clear: () => { stub.state.history.items = []; return { ok: true }; },
    history_set: (on, opts) => {
      const h = stub.state.history;
      h.enabled = on;
      if (!on && opts && opts.delete_texts === true) h.items = h.items.filter((i) => i.state !== 'done');
      return { ok: true, enabled: on };
    },
    paste_last: () => ({ ok: true }),
    start_at_login_get: () => ({ ok: true, enabled: stub.state.startAtLogin }),
    start_at_login_set: (on) => { stub.state.startAtLogin = on; return { ok: true, enabled: on }; },
  };
  // What the program does with an answer before the page sees it.
  const signIn = (answer, [email]) => {
    if (answer && answer.ok === true) {
      stub.state.account = { email, name: answer.name || '', token: answer.token || '' };
    }
  };
  const effects = {
    account_register: signIn,
    account_login: signIn,
    set_hotkey: (answer, [lang, combo]) => {
      if (answer && answer.ok === true) stub.state.hotkeys[lang] = String(combo).trim().toLowerCase();
    },
  };

  function next(op, args) {
    const q = stub.queues[op];
    if (q && q.length) return q.shift();
    if (local[op]) return local[op](...args);
    return { ok: false, error: 'not available yet' };
  }

  const bridge = {};
  for (const op of OPS) {
    bridge[op] = (...args) => {
      stub.calls.push({ op, args: clone(args) });
      const answer = next(op, args);
      if (answer && answer.$reject) return Promise.reject(new Error(answer.$reject));
      if (answer && answer.$defer) {
        return new Promise((resolve) => {
          stub.pending.push({
            op,
            resolve: (value) => {
              if (effects[op]) effects[op](value, args);
              resolve(clone(value));
            },
          });
        });
      }
      if (effects[op]) effects[op](answer, args);
      return Promise.resolve(clone(answer === undefined ? null : answer));
    };
  }
  stub.release = (op, value) => {
    const i = stub.pending.findIndex((p) => p.op === op);
    if (i < 0) throw new Error('no pending call of ' + op);
    stub.pending.splice(i, 1)[0].resolve(value);
  };
  window.tovalen = bridge;
  window.__stub = stub;
}

module.exports = { installStub };
