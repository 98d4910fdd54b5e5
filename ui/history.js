// The dictation history: the last dictations with their texts (or why they failed), copy,
// retry, delete, clear all, the switch that keeps texts, and pasting the last text again. Reads
// the program through window.tovalen; the program pushes window.appHistory() on every change.
(function () {
  'use strict';

  const LANG_NAMES = { yi: 'ייִדיש', he: 'עבֿרית', en: 'English' };
  const BRIDGE_POLL_MS = 100;
  const NOTE_MS = 3000;

  const T = {
    empty: 'נאָך קיין דיקטירונג ניט',
    copy: 'קאָפּירן',
    copied: 'קאָפּירט ✓',
    retry: 'פּרוּווט נאָכאַמאָל',
    retrying: 'פּרוּווט…',
    remove: 'אויסמעקן',
    failed: 'ניט געלונגען: ',
    working: 'ווערט טראַנסקריבירט…',
    noSpeech: '(קיין רעדע)',
    offNote: 'די טעקסטן ווערן ניט אָפּגעהיט; נאָר די רעקאָרדירונגען וואָס זענען ניט געלונגען.',
    failedAction: 'ניט געלונגען: ',
    pasted: 'אַרײַנגעשטעלט ✓',
  };

  const H = { items: [], enabled: true, note: '', noteError: false, busy: {} };
  let noteTimer = 0;
  const $ = (id) => document.getElementById(id);
  const str = (v) => (typeof v === 'string' ? v : v == null ? '' : String(v));

  function bridge() {
    const b = window.tovalen;
    return b && (typeof b === 'object' || typeof b === 'function') ? b : null;
  }

  async function call(op, ...args) {
    const b = bridge();
    if (!b || typeof b[op] !== 'function') return { ok: false, error: 'no bridge' };
    try {
      let answer = await b[op](...args);
      if (typeof answer === 'string') {
        try { answer = JSON.parse(answer); } catch (_) { /* keep the text */ }
      }
      return answer && typeof answer === 'object' ? answer : { ok: false, error: str(answer) };
    } catch (e) {
      return { ok: false, error: e && e.message ? e.message : str(e) };
    }
  }

  function pad(n) { return (n < 10 ? '0' : '') + n; }
  function when(ms) {
    const d = new Date(Number(ms) || 0);
    const today = new Date();
    const time = pad(d.getHours()) + ':' + pad(d.getMinutes());
    if (d.toDateString() === today.toDateString()) return time;
    return pad(d.getDate()) + '.' + pad(d.getMonth() + 1) + ' ' + time;
  }

  function note(text, error) {
    H.note = text;
    H.noteError = !!error;
    clearTimeout(noteTimer);
    if (text && !error) noteTimer = setTimeout(() => { H.note = ''; render(); }, NOTE_MS);
    render();
  }

  async function load() {
    const answer = await call('history_list');
    if (answer.ok !== true) return;
    H.items = Array.isArray(answer.items) ? answer.items : [];
    H.enabled = answer.enabled !== false;
    render();
  }

  async function act(op, id, done) {
    H.busy[id] = op;
    render();
    const answer = await call(op, id);
    delete H.busy[id];
    if (answer.ok === true) {
      if (done) note(done);
    } else {
      note(T.failedAction + str(answer.error), true);
    }
    await load();
  }

  function button(label, cls, onClick, disabled) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = cls;
    b.textContent = label;
    b.disabled = !!disabled;
    b.addEventListener('click', onClick);
    return b;
  }

  function row(item) {
    const id = str(item.id);
    const li = document.createElement('li');
    li.className = 'hist-item ' + str(item.state);
    li.dataset.id = id;

    const meta = document.createElement('div');
    meta.className = 'hist-meta';
    const time = document.createElement('span');
    time.className = 'hist-time';
    time.textContent = when(item.start_ms);
    const lang = document.createElement('span');
    lang.className = 'hist-lang';
    lang.textContent = LANG_NAMES[item.language] || str(item.language);
    meta.append(time, lang);

    const body = document.createElement('div');
    body.className = 'hist-text';
    body.dir = 'auto';
    if (item.state === 'done') body.textContent = str(item.text) || T.noSpeech;
    else if (item.state === 'failed') body.textContent = T.failed + str(item.error);
    else body.textContent = T.working;

    const actions = document.createElement('div');
    actions.className = 'hist-actions';
    const busy = H.busy[id];
    if (item.state === 'done' && str(item.text)) {
      actions.append(button(T.copy, 'btn ghost small hist-copy', () => act('history_copy', id, T.copied), !!busy));
    }
    if (item.state === 'failed') {
      actions.append(button(busy === 'history_retry' ? T.retrying : T.retry, 'btn secondary small hist-retry',
        () => act('history_retry', id, ''), !!busy));
    }
    actions.append(button(T.remove, 'link hist-delete', () => act('history_delete', id, ''), !!busy));
    li.append(meta, body, actions);
    return li;
  }

  function render() {
    const list = $('hist-list');
    if (!list) return;
    list.replaceChildren(...H.items.map(row));
    $('hist-empty').hidden = H.items.length > 0;
    $('hist-clear').disabled = H.items.length === 0;
    $('hist-paste').disabled = !H.items.some((i) => i.state === 'done' && str(i.text));
    $('hist-enabled').checked = H.enabled;
    $('hist-off-note').textContent = T.offNote;
    $('hist-off-note').hidden = H.enabled;
    const n = $('hist-note');
    n.textContent = H.note;
    n.hidden = !H.note;
    n.classList.toggle('error', H.noteError);
  }

  function wire() {
    $('hist-clear').addEventListener('click', async () => {
      const answer = await call('history_clear');
      if (answer.ok !== true) note(T.failedAction + str(answer.error), true);
      await load();
    });
    $('hist-paste').addEventListener('click', async () => {
      const answer = await call('paste_last');
      note(answer.ok === true ? T.pasted : T.failedAction + str(answer.error), answer.ok !== true);
    });
    $('hist-enabled').addEventListener('change', async (ev) => {
      const answer = await call('history_set', !!ev.target.checked);
      if (answer.ok !== true) note(T.failedAction + str(answer.error), true);
      await load();
    });
  }

  window.appHistory = function () { if (bridge()) load(); };

  function start() {
    if (!$('hist-list')) return;
    wire();
    render();
    const look = () => { if (bridge()) load(); else setTimeout(look, BRIDGE_POLL_MS); };
    look();
  }
  start();
})();
