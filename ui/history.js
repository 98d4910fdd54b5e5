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
    named: (action, item) => action + ': ' + when(item.start_ms) + ' ' + (LANG_NAMES[item.language] || str(item.language)),
    offTitle: 'מער ניט היטן די טעקסטן?',
    offText: (n) => 'נײַע טעקסטן וועלן מער ניט ווערן אָפּגעהיט. ' + n + (n === 1 ? ' טעקסט איז' : ' טעקסטן זענען') +
      ' שוין אָפּגעהיט: זאָלן זיי בלײַבן?',
    offKeep: 'זיי זאָלן בלײַבן',
    offDelete: (n) => 'אויסמעקן די ' + n,
    clearTitle: 'אַלץ אויסמעקן?',
    clearText: (n, waiting) => 'אַלע ' + n + ' דיקטירונגען ווערן אויסגעמעקט' +
      (waiting ? ', אַרײַנגערעכנט ' + waiting + (waiting === 1 ? ' רעקאָרדירונג' : ' רעקאָרדירונגען') + ' וואָס זענען נאָך ניט טראַנסקריבירט' : '') +
      '. מע קען דאָס ניט צוריקמאַכן.',
    clearYes: (n) => 'אויסמעקן אַלע ' + n,
    back: 'צוריק',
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
    const before = new Map(H.items.map((i) => [str(i.id), str(i.state)]));
    H.items = Array.isArray(answer.items) ? answer.items : [];
    // Tells the rest of the page when a dictation that had failed now has its text.
    const recovered = H.items.some((i) => i.state === 'done' && before.get(str(i.id)) === 'failed');
    window.dispatchEvent(new CustomEvent('tovalen-history', { detail: { recovered } }));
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

  function button(label, cls, onClick, disabled, name) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = cls;
    b.textContent = label;
    if (name) b.setAttribute('aria-label', name);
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
    if (item.language === 'en') lang.lang = 'en';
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
      actions.append(button(T.copy, 'btn ghost small hist-copy', () => act('history_copy', id, T.copied), !!busy,
        T.named(T.copy, item)));
    }
    if (item.state === 'failed') {
      actions.append(button(busy === 'history_retry' ? T.retrying : T.retry, 'btn secondary small hist-retry',
        () => act('history_retry', id, ''), !!busy, T.named(T.retry, item)));
    }
    actions.append(button(T.remove, 'link hist-delete', () => act('history_delete', id, ''), !!busy,
      T.named(T.remove, item)));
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
    // The note keeps its line when empty, so nothing below it moves as it comes and goes.
    const n = $('hist-note');
    n.textContent = H.note;
    n.classList.toggle('empty', !H.note);
    n.classList.toggle('error', H.noteError);
  }

  const waitingCount = () => H.items.filter((i) => i.state !== 'done').length;
  const textCount = () => H.items.filter((i) => i.state === 'done').length;

  function wire() {
    $('hist-clear').addEventListener('click', async () => {
      const n = H.items.length;
      if (!n) return;
      const yes = await window.tovalenAsk({
        title: T.clearTitle,
        text: T.clearText(n, waitingCount()),
        choices: [{ label: T.clearYes(n), value: 'clear', kind: 'danger' }, { label: T.back, value: null }],
      });
      if (yes !== 'clear') return;
      const answer = await call('history_clear');
      if (answer.ok !== true) note(T.failedAction + str(answer.error), true);
      await load();
    });
    $('hist-paste').addEventListener('click', async () => {
      const answer = await call('paste_last');
      note(answer.ok === true ? T.pasted : T.failedAction + str(answer.error), answer.ok !== true);
    });
    // Turning the switch off stops keeping new texts; the kept ones go only when the user says so.
    $('hist-enabled').addEventListener('change', async (ev) => {
      const on = !!ev.target.checked;
      let remove = false;
      const n = textCount();
      if (!on && n) {
        const choice = await window.tovalenAsk({
          title: T.offTitle,
          text: T.offText(n),
          choices: [
            { label: T.offKeep, value: 'keep', kind: 'primary' },
            { label: T.offDelete(n), value: 'delete', kind: 'danger' },
            { label: T.back, value: null },
          ],
        });
        if (!choice) { ev.target.checked = true; return; }
        remove = choice === 'delete';
      }
      const answer = await call('history_set', on, { delete_texts: remove });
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
