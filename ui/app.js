// Tovalen main window. Talks to the program through window.tovalen.<op>(...) (each a Promise
// resolving with the JSON answer) and receives its pushes through the window.app* functions.
(function () {
  'use strict';

  const LANGS = [
    { code: 'yi', label: 'ייִדיש' },
    { code: 'he', label: 'עבֿרית' },
    { code: 'en', label: 'English', lang: 'en' },
  ];

  // How long the page waits for the program's bridge before it says it runs without one; after
  // that it keeps looking, more slowly, in case the bridge comes late.
  const BRIDGE_WAIT_MS = 1500;
  const BRIDGE_POLL_MS = 50;
  const BRIDGE_LATE_POLL_MS = 500;

  // A confirmation under a shortcut row goes away after this long; errors and warnings stay.
  const OK_NOTE_MS = 4000;

  const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

  // A shortcut held alone must not be a key that people type with: it needs a modifier, unless
  // it is a function key.
  const MODIFIER_KEYS = new Set(['ctrl', 'control', 'alt', 'shift', 'win', 'windows', 'cmd', 'super', 'meta']);
  const FUNCTION_KEY_RE = /^f([1-9]|1[0-2])$/;
  const ESCAPE_KEYS = new Set(['esc', 'escape']);


  const T = {
    noBridgeOp: 'דער פּראָגראַם ענטפֿערט ניט',
    badAnswer: 'אַן אומגעריכטער ענטפֿער פֿונעם פּראָגראַם',
    unknownError: 'עפּעס איז ניט געלונגען',
    notYet: 'די פֿונקציע איז נאָך ניט פֿאַראַן אין דער דאָזיקער ווערסיע',
    needEmail: 'שרײַבט אײַן אײַער אימעיל־אַדרעס',
    badEmail: 'דאָס זעט ניט אויס ווי אַן אימעיל־אַדרעס',
    needPin: 'שרײַבט אײַן דעם פּין',
    needNewPin: 'קלײַבט אויס אַ נײַעם פּין',
    needName: 'שרײַבט אײַן אײַער נאָמען',
    needPhone: 'שרײַבט אײַן אַ טעלעפֿאָן־נומער',
    needCode: 'שרײַבט אײַן דעם קאָד פֿונעם בריוו',
    noToken: 'דער סערווער האָט ניט געעפֿנט קיין סעסיע; פּרוּווט נאָכאַמאָל',
    titleEmail: 'אַרײַנלאָגירן',
    subEmail: 'שרײַבט אײַן אײַער אימעיל־אַדרעס. אַ נײַער באַניצער קען זיך גלײַך פֿאַרשרײַבן.',
    titleLogin: 'אַרײַנלאָגירן',
    titleLoginNamed: (name) => 'שלום, ' + name,
    subLogin: 'שרײַבט אײַן דעם פּין פֿון אײַער קאָנטע.',
    titleRegister: 'אַ נײַע קאָנטע',
    subRegister: 'דער אַדרעס איז נאָך ניט פֿאַרשריבן. פֿילט אויס די פּרטים כּדי צו שאַפֿן אַ קאָנטע.',
    titleResetSend: 'פֿאַרגעסן דעם פּין',
    subResetSend: 'מיר וועלן שיקן אַ באַשטעטיקונג־קאָד צו דעם דאָזיקן אַדרעס.',
    titleResetConfirm: 'אַ נײַער פּין',
    subResetConfirm: 'שרײַבט אײַן דעם קאָד וואָס איר האָט באַקומען, און קלײַבט אויס אַ נײַעם פּין.',
    codeSent: 'דער קאָד איז אָפּגעשיקט.',
    pinChanged: 'דער פּין איז געביטן. לאָגט זיך אַרײַן מיטן נײַעם פּין.',
    capture: 'בײַטן',
    captureLabel: (lang) => 'בײַטן די קלאַווישן פֿאַר ' + lang,
    captureTitle: 'דריקט די קלאַווישן פֿון דער נײַער שאָרטקאַט',
    listening: 'דריקט איצט די קלאַווישן…',
    cancel: 'אָפּזאָגן',
    cancelLabel: (lang) => 'אָפּזאָגן דאָס בײַטן פֿאַר ' + lang,
    captureEscape: 'אָפּגעשטעלט מיט Esc; די שאָרטקאַט בלײַבט ווי געווען.',
    captureCancelled: 'אָפּגעזאָגט; די שאָרטקאַט בלײַבט ווי געווען.',
    captureBare: (keys) => 'אַ שאָרטקאַט דאַרף האָבן Ctrl, Alt, Shift אָדער Win (אַחוץ F1–F12); ' + keys + ' אַליין איז ניט געשפּײַכלט.',
    captureStillWaiting: 'דער פּראָגראַם וואַרט נאָך אויף אַ קלאַוויש פֿון דער פֿריִערדיקער פּרוּוו; דריקט אַ קלאַוויש אין ערגעץ וווּ.',
    saving: 'שפּײַכלט…',
    presets: 'פֿון דער רשימה',
    presetsLabel: (lang) => 'אַ גרייטע שאָרטקאַט פֿאַר ' + lang,
    usedBy: (lang) => ' (' + lang + ')',
    none: 'ניט באַשטימט',
    saved: 'די שאָרטקאַט איז געשפּײַכלט.',
    emptyCombo: 'קיין קלאַוויש איז ניט דערקענט געוואָרן; פּרוּווט נאָכאַמאָל',
    statusReady: 'גרייט צו דיקטירן',
    statusNoShortcut: 'שטעלט אַ שאָרטקאַט כּדי אָנצוהייבן',
    lastEmpty: 'נאָך גאָרנישט געטיפּט',
    updateTitle: 'אַ נײַע ווערסיע איז גרייט',
    updateVersion: (v) => 'ווערסיע ' + v + ' — די אינסטאַלאַציע גייט שטיל, Tovalen עפֿנט זיך ווידער אַליין.',
    updateInstall: 'אינסטאַלירן',
    updateBusy: 'לאָדט אַראָפּ…',
    updateStarted: 'מע לאָדט אַראָפּ די נײַע ווערסיע; Tovalen וועט זיך באַלד פֿאַרמאַכן און ווידער עפֿענען.',
    updateRetry: 'פּרוּווט נאָכאַמאָל',
    updateFailedTitle: 'די דערהײַנטיקונג איז ניט געלונגען',
    updateNone: 'ס׳איז נישטאָ קיין נײַע ווערסיע צו אינסטאַלירן',
    logsBusy: 'עפֿנט…',
    logsOpened: 'דער לאָג איז געעפֿנט אין אַ באַזונדער פֿענצטער: ',
    logoutTitle: 'אַרויסלאָגירן?',
    logoutText: (waiting, done) => (waiting
      ? waiting + (waiting === 1 ? ' רעקאָרדירונג איז' : ' רעקאָרדירונגען זענען') + ' נאָך ניט טראַנסקריבירט. '
      : '') +
      'די היסטאָריע (' + (waiting + done) + ') בלײַבט אָפּגעהיט פֿאַר אײַער קאָנטע' +
      (waiting ? ', און די רעקאָרדירונגען ווערן ווידער פּרוּווט ווען איר לאָגט זיך אַרײַן.' : '.'),
    logoutKeep: 'אַרויסלאָגירן',
    logoutDelete: (n) => 'אַרויסלאָגירן און אויסמעקן די ' + n,
    back: 'צוריק',
  };

  const KEY_NAMES = {
    ctrl: 'Ctrl', control: 'Ctrl', alt: 'Alt', shift: 'Shift',
    win: 'Win', windows: 'Win', cmd: 'Win', super: 'Win', meta: 'Win',
    space: 'Space', enter: 'Enter', tab: 'Tab', esc: 'Esc', escape: 'Esc',
    up: '↑', down: '↓', left: '←', right: '→',
    insert: 'Ins', delete: 'Del', home: 'Home', end: 'End', pageup: 'PgUp', pagedown: 'PgDn',
  };

  // Where an account error goes: the fields each form shows, the field an error of that form
  // concerns when nothing in the answer says otherwise, and words that name a field.
  const FORM_FIELDS = {
    email: ['email'],
    login: ['email', 'pin'],
    register: ['email', 'name', 'phone', 'pin'],
    'reset-send': ['email'],
    'reset-confirm': ['email', 'code', 'newPin'],
  };
  const FORM_DEFAULT_FIELD = {
    email: 'email', login: 'pin', register: 'form', 'reset-send': 'email', 'reset-confirm': 'code',
  };
  const PIN_WORDS = /\bpin\b|פּין|פין/i;
  const FIELD_WORDS = [
    ['code', /\bcode\b|קאָד|קאד|קוד/i],
    ['pin', PIN_WORDS],
    ['newPin', PIN_WORDS],
    ['phone', /phone|טעלעפֿאָן|טעלעפאן/i],
    ['name', /\bname\b|נאָמען|נאמען/i],
    ['email', /mail|אימעיל/i],
  ];
  // The program's refusal of a combo that another language has: its text, then that language
  // named as the rest of the page names it.
  const DUPLICATE_RE = /^שוין געניצט פֿאַר (YI|HE|EN)$/;

  // Failures to reach the service, as opposed to the service's own refusal.
  const TRANSPORT_WORDS = /^server \d{3}$|timed? ?out|connect|resolve|network|\bssl\b|\btls\b|not available yet/i;

  // The account service's own refusals, in the page's language; any other text is shown as
  // the service wrote it.
  const SERVICE_TEXTS = [
    [/^wrong PIN$/i, () => 'דער פּין איז ניט ריכטיק'],
    [/^no account with this e-mail address$/i, () => 'ס׳איז נישטאָ קיין קאָנטע מיט דעם דאָזיקן אַדרעס'],
    [/^a valid e-mail address is needed$/i, () => T.badEmail],
    [/^an account with this e-mail address exists already$/i, () => 'מיט דעם דאָזיקן אַדרעס איז שוין פֿאַראַן אַ קאָנטע'],
    [/^a name is needed$/i, () => T.needName],
    [/^the phone number is too long$/i, () => 'דער טעלעפֿאָן־נומער איז צו לאַנג'],
    [/^the (new )?PIN must have (\d+) to (\d+) characters$/i, (m) => 'דער פּין דאַרף האָבן ' + m[2] + ' ביז ' + m[3] + ' צייכנס'],
    [/^no valid reset code; request a new one$/i, () => 'קיין גילטיקער קאָד איז נישטאָ; בעט אַ נײַעם'],
    [/^wrong reset code$/i, () => 'דער קאָד איז ניט ריכטיק'],
    [/^too many wrong attempts; try again in (\d+) minutes?$/i, (m) => 'צו פֿיל פֿאַלשע פּרוּוון; פּרוּווט ווידער אין ' + m[1] + ' מינוט'],
    [/^server (\d{3})$/, (m) => 'דער סערווער האָט ניט געענטפֿערט ווי געהעריק (' + m[1] + ')'],
    // Failures to reach the service, worded as the program words them for a dictation.
    [/timed? ?out/i, () => 'דער סערווער האָט ניט געענטפֿערט אין צײַט'],
    [/could not resolve|name not resolved|host not found/i, () => 'מע געפֿינט ניט דעם סערווער; קוקט איבער די אינטערנעט־פֿאַרבינדונג'],
    [/\bssl\b|\btls\b|certificate/i, () => 'קיין זיכערע פֿאַרבינדונג מיטן סערווער'],
    [/connect|network/i, () => 'קיין פֿאַרבינדונג מיטן סערווער'],
  ];

  const S = {
    connected: false,
    startAtLogin: false,
    noBridge: false,
    loaded: false,
    loadError: '',
    wasSignedIn: false,
    lastEmail: '',
    account: { email: '', name: '', token: '' },
    hotkeys: { yi: '', he: '', en: '' },
    presets: [],
    auth: { step: 'email', email: '', knownName: '', busy: false, notice: '', errors: {} },
    loggingOut: false,
    authShown: false,
    capturing: '',
    captureSeq: 0,
    captureIgnore: 0,
    captureOutstanding: false,
    tray: true,
    introSeen: true,
    introShown: false,
    rows: {},
    status: '',
    last: '',
    update: { shown: false, version: '', url: '', busy: false, started: false, error: '' },
    logs: { busy: false, open: false, path: '', text: '', msg: '', error: false },
  };
  for (const { code } of LANGS) S.rows[code] = { busy: false, kind: '', msg: '' };

  const $ = (id) => document.getElementById(id);
  const str = (v) => (typeof v === 'string' ? v : v == null ? '' : String(v));

  // ---------- bridge ----------

  function bridge() {
    const b = window.tovalen;
    return b && (typeof b === 'object' || typeof b === 'function') ? b : null;
  }

  function errorText(e) {
    if (e && typeof e.message === 'string' && e.message) return e.message;
    const s = str(e);
    return s || T.unknownError;
  }

  // Every call resolves: a missing operation or a rejected promise becomes an error record.
  async function call(op, ...args) {
    const b = bridge();
    if (!b || typeof b[op] !== 'function') return { ok: false, error: T.noBridgeOp };
    try {
      let answer = await b[op](...args);
      if (typeof answer === 'string') {
        try { answer = JSON.parse(answer); } catch (_) { /* keep the text */ }
      }
      return answer;
    } catch (e) {
      return { ok: false, error: errorText(e) };
    }
  }

  function record(answer) {
    return answer && typeof answer === 'object' && !Array.isArray(answer)
      ? answer : { ok: false, error: T.badAnswer };
  }

  // An element's text as one isolated run that takes its direction from its own words, so an
  // English error keeps its punctuation whatever the page's direction.
  function putText(el, value) {
    if (el.textContent === value && (el.firstChild || !value)) return;
    el.textContent = '';
    if (!value) return;
    const span = document.createElement('span');
    span.className = 'msg-text';
    span.dir = 'auto';
    span.textContent = value;
    el.appendChild(span);
  }

  function say(error) {
    const s = str(error).trim();
    if (!s) return T.unknownError;
    if (s === 'not available yet') return T.notYet;
    for (const [re, put] of SERVICE_TEXTS) {
      const m = re.exec(s);
      if (m) return put(m);
    }
    return s;
  }

  // ---------- state from the program ----------

  async function refresh() {
    const answer = await call('get_state');
    if (!answer || typeof answer !== 'object' || Array.isArray(answer) || !answer.account) {
      if (!S.loaded) S.loadError = say(answer && answer.error ? answer.error : T.badAnswer);
      render();
      return false;
    }
    const acc = typeof answer.account === 'object' ? answer.account : {};
    S.account = { email: str(acc.email), name: str(acc.name), token: str(acc.token) };
    const hk = answer.hotkeys && typeof answer.hotkeys === 'object' ? answer.hotkeys : {};
    for (const { code } of LANGS) S.hotkeys[code] = str(hk[code]);
    S.tray = answer.tray !== false;
    S.introSeen = answer.intro_seen === true;
    S.loaded = true;
    S.loadError = '';
    render();
    return true;
  }

  async function loadPresets() {
    const answer = await call('get_presets');
    S.presets = Array.isArray(answer) ? answer.filter((p) => typeof p === 'string' && p) : [];
    render();
  }

  // Start at login: what the system will do, off unless the user turned it on.
  async function loadStartAtLogin() {
    const answer = await call('start_at_login_get');
    S.startAtLogin = !!answer && answer.ok === true && answer.enabled === true;
    render();
  }

  async function setStartAtLogin(on) {
    const answer = await call('start_at_login_set', on);
    // A refused change leaves the switch where the system still is.
    S.startAtLogin = !!answer && answer.ok === true ? answer.enabled === true : !on;
    render();
  }

  async function connect() {
    S.connected = true;
    S.noBridge = false;
    render();
    await Promise.all([refresh(), loadPresets(), loadStartAtLogin()]);
  }

  function waitForBridge() {
    const since = Date.now();
    const look = () => {
      if (bridge()) { connect(); return; }
      if (!S.noBridge && Date.now() - since >= BRIDGE_WAIT_MS) { S.noBridge = true; render(); }
      setTimeout(look, S.noBridge ? BRIDGE_LATE_POLL_MS : BRIDGE_POLL_MS);
    };
    look();
  }

  // ---------- pushes from the program ----------

  window.appStatus = function (text) { S.status = str(text); render(); };
  // A dictation that failed and then landed on a retry: its error no longer holds.
  window.addEventListener('tovalen-history', (ev) => {
    if (isError(S.status) && ev.detail && ev.detail.recovered) { S.status = ''; render(); }
  });
  window.appLast = function (text) { S.last = str(text); render(); };
  window.appRefresh = function () { if (bridge()) refresh(); };
  window.appUpdate = function (versionCode, url) {
    S.update.shown = true;
    S.update.version = str(versionCode);
    S.update.url = str(url);
    // The announcement repeats while the build stays newer: a fresh one offers the install anew.
    if (!S.update.busy) S.update.error = '';
    render();
  };
  window.appUpdateFailed = function (error) {
    S.update.shown = true;
    S.update.busy = false;
    S.update.started = false;
    S.update.error = say(error);
    render();
  };

  // ---------- sign-in ----------

  function authInput(form, field) { return $('f-' + form + '-' + field); }

  function setError(form, field, text) {
    S.auth.errors[form + '.' + field] = text;
    render();
    const input = authInput(form, field);
    if (input && input.tagName === 'INPUT') { input.focus(); input.select(); }
  }

  function answerError(form, answer) {
    const fields = FORM_FIELDS[form];
    const text = str(answer.error);
    let field = '';
    if (typeof answer.field === 'string' && fields.includes(answer.field)) field = answer.field;
    else if (TRANSPORT_WORDS.test(text.trim())) field = 'form';
    else {
      for (const [f, re] of FIELD_WORDS) {
        if (fields.includes(f) && re.test(text)) { field = f; break; }
      }
    }
    setError(form, field || FORM_DEFAULT_FIELD[form], say(text));
  }

  // The step's first field has the focus; a step without one gives it to its button, so that
  // Enter sends it all the same.
  function focusStep() {
    const form = $('f-' + S.auth.step);
    const first = form.querySelector('input') || form.querySelector('button[type="submit"]');
    if (first) first.focus();
  }

  function goStep(step, notice) {
    S.auth.step = step;
    S.auth.errors = {};
    S.auth.notice = notice || '';
    render();
    focusStep();
  }

  async function busy(form, work) {
    S.auth.busy = true;
    S.auth.busyForm = form;
    render();
    try {
      return await work();
    } finally {
      S.auth.busy = false;
      S.auth.busyForm = '';
      render();
    }
  }

  function clearPins() {
    for (const id of ['f-login-pin', 'f-register-pin', 'f-reset-confirm-newPin', 'f-reset-confirm-code']) $(id).value = '';
  }

  // After a register or login answered ok, the program holds the account: read it back.
  async function afterSignIn(form) {
    clearPins();
    const ok = await refresh();
    if (ok && !S.account.token) S.auth.errors[form + '.form'] = T.noToken;
  }

  const submitters = {
    async email() {
      const email = authInput('email', 'email').value.trim();
      if (!email) return setError('email', 'email', T.needEmail);
      if (!EMAIL_RE.test(email)) return setError('email', 'email', T.badEmail);
      const r = record(await busy('email', () => call('account_lookup', email)));
      if (!r.ok) return answerError('email', r);
      S.auth.email = email;
      S.auth.knownName = r.exists ? str(r.name) : '';
      goStep(r.exists ? 'login' : 'register');
    },
    async login() {
      const pin = authInput('login', 'pin').value;
      if (!pin) return setError('login', 'pin', T.needPin);
      await busy('login', async () => {
        const r = record(await call('account_login', S.auth.email, pin));
        if (!r.ok) return answerError('login', r);
        await afterSignIn('login');
      });
    },
    async register() {
      const name = authInput('register', 'name').value.trim();
      const phone = authInput('register', 'phone').value.trim();
      const pin = authInput('register', 'pin').value;
      if (!name) return setError('register', 'name', T.needName);
      if (!phone) return setError('register', 'phone', T.needPhone);
      if (!pin) return setError('register', 'pin', T.needPin);
      await busy('register', async () => {
        const r = record(await call('account_register', S.auth.email, name, phone, pin));
        if (!r.ok) return answerError('register', r);
        await afterSignIn('register');
      });
    },
    async 'reset-send'() {
      const r = record(await busy('reset-send', () => call('account_reset_send', S.auth.email)));
      if (!r.ok) return answerError('reset-send', r);
      goStep('reset-confirm', T.codeSent);
    },
    async 'reset-confirm'() {
      const code = authInput('reset-confirm', 'code').value.trim();
      const newPin = authInput('reset-confirm', 'newPin').value;
      if (!code) return setError('reset-confirm', 'code', T.needCode);
      if (!newPin) return setError('reset-confirm', 'newPin', T.needNewPin);
      const r = record(await busy('reset-confirm', () => call('account_reset_confirm', S.auth.email, code, newPin)));
      if (!r.ok) return answerError('reset-confirm', r);
      clearPins();
      goStep('login', T.pinChanged);
    },
  };

  function submit(form) {
    if (S.auth.busy) return;
    S.auth.errors = {};
    S.auth.notice = form === 'reset-confirm' || form === 'login' ? S.auth.notice : '';
    render();
    submitters[form]();
  }

  const authActions = {
    'change-email'() {
      authInput('email', 'email').value = S.auth.email;
      clearPins();
      goStep('email');
    },
    forgot() { goStep('reset-send'); },
    'back-to-login'() { clearPins(); goStep('login'); },
    async resend() {
      if (S.auth.busy) return;
      S.auth.errors = {};
      const r = record(await busy('reset-confirm', () => call('account_reset_send', S.auth.email)));
      if (!r.ok) return answerError('reset-confirm', { ...r, field: 'email' });
      S.auth.notice = T.codeSent;
      render();
    },
  };

  // Signing out keeps the history for the account unless the user chooses to delete it, told
  // how many recordings still wait for their text.
  async function logout() {
    if (S.loggingOut) return;
    S.loggingOut = true;
    render();
    const list = record(await call('history_list'));
    const items = Array.isArray(list.items) ? list.items : [];
    const waiting = items.filter((i) => i && i.state !== 'done').length;
    let remove = false;
    if (items.length) {
      const choice = await window.tovalenAsk({
        title: T.logoutTitle,
        text: T.logoutText(waiting, items.length - waiting),
        choices: [
          { label: T.logoutKeep, value: 'keep', kind: 'primary' },
          { label: T.logoutDelete(items.length), value: 'delete', kind: 'danger' },
          { label: T.back, value: null, kind: 'secondary' },
        ],
      });
      if (!choice) { S.loggingOut = false; render(); return; }
      remove = choice === 'delete';
    }
    await call('logout', { delete_history: remove });
    await refresh();
    S.loggingOut = false;
    render();
  }

  // ---------- shortcuts ----------

  function keyLabel(part) {
    const p = part.trim().toLowerCase();
    if (KEY_NAMES[p]) return KEY_NAMES[p];
    if (/^f\d{1,2}$/.test(p)) return p.toUpperCase();
    if (p.length === 1) return p.toUpperCase();
    return p.charAt(0).toUpperCase() + p.slice(1);
  }

  function comboLabel(combo) {
    return combo.split('+').filter((p) => p.trim()).map(keyLabel).join(' + ');
  }

  function drawCombo(el, combo) {
    el.textContent = '';
    const parts = combo.split('+').filter((p) => p.trim());
    if (!parts.length) {
      const none = document.createElement('span');
      none.className = 'hk-none';
      none.lang = 'yi';
      none.textContent = T.none;
      el.appendChild(none);
      return;
    }
    parts.forEach((part, i) => {
      if (i) {
        const plus = document.createElement('span');
        plus.className = 'plus';
        plus.textContent = '+';
        el.appendChild(plus);
      }
      const k = document.createElement('kbd');
      k.textContent = keyLabel(part);
      el.appendChild(k);
    });
  }

  function setRow(lang, kind, msg) {
    S.rows[lang].kind = kind;
    S.rows[lang].msg = msg;
  }

  // What the page does with a captured combination: keep the old shortcut on Escape, refuse a
  // key that would fire while typing, commit the rest.
  function captureVerdict(combo) {
    const parts = combo.split('+').map((p) => p.trim().toLowerCase()).filter(Boolean);
    if (!parts.length) return 'commit'; // the program names an empty capture itself
    if (parts.length === 1 && ESCAPE_KEYS.has(parts[0])) return 'escape';
    if (parts.some((p) => MODIFIER_KEYS.has(p))) return 'commit';
    if (parts.length === 1 && FUNCTION_KEY_RE.test(parts[0])) return 'commit';
    return 'bare';
  }

  async function capture(lang) {
    if (S.capturing || S.captureOutstanding || S.rows[lang].busy || !S.account.token) return;
    const seq = ++S.captureSeq;
    S.capturing = lang;
    S.captureOutstanding = true;
    setRow(lang, '', '');
    render();
    focusRow(lang, '.hk-cancel');
    const r = record(await call('record_hotkey'));
    S.captureOutstanding = false;
    if (S.captureIgnore === seq) { render(); return; }
    S.capturing = '';
    render();
    focusRow(lang, '.hk-capture');
    if (!S.account.token) return;
    if (!r.ok) { setRow(lang, 'error', say(r.error)); render(); return; }
    const combo = typeof r.combo === 'string' ? r.combo : '';
    const verdict = captureVerdict(combo);
    if (verdict === 'escape') { setRow(lang, 'info', T.captureEscape); render(); return; }
    if (verdict === 'bare') { setRow(lang, 'error', T.captureBare(comboLabel(combo))); render(); return; }
    await commit(lang, combo);
  }

  // The capture itself waits on in the program; the page only stops listening for its answer.
  function cancelCapture() {
    const lang = S.capturing;
    if (!lang) return;
    S.captureIgnore = S.captureSeq;
    S.capturing = '';
    setRow(lang, 'info', T.captureCancelled);
    render();
    focusRow(lang, '.hk-capture');
  }

  function focusRow(lang, sel) {
    const el = document.querySelector('.hk-row[data-lang="' + lang + '"] ' + sel);
    if (el && !el.disabled) el.focus();
  }

  async function commit(lang, combo) {
    const row = S.rows[lang];
    if (row.busy) return;
    row.busy = true;
    setRow(lang, '', '');
    render();
    const r = record(await call('set_hotkey', lang, combo));
    if (r.ok) await refresh();
    row.busy = false;
    if (!r.ok) setRow(lang, 'error', shortcutError(str(r.error)));
    else if (str(r.warning)) setRow(lang, 'warning', str(r.warning));
    else {
      setRow(lang, 'ok', T.saved);
      const note = (row.note = (row.note || 0) + 1);
      setTimeout(() => {
        if (row.note === note && row.kind === 'ok') { setRow(lang, '', ''); render(); }
      }, OK_NOTE_MS);
    }
    render();
  }

  function shortcutError(error) {
    if (error === 'empty') return T.emptyCombo;
    const m = DUPLICATE_RE.exec(error);
    const other = m && LANGS.find((l) => l.code === m[1].toLowerCase());
    return other ? error + T.usedBy(other.label) : say(error);
  }

  function buildRows() {
    const list = $('hk-list');
    for (const { code, label, lang } of LANGS) {
      const row = document.createElement('div');
      row.className = 'hk-row';
      row.dataset.lang = code;
      row.innerHTML =
        '<div class="hk-lang"><span class="hk-name"></span><span class="hk-code"></span></div>' +
        '<div class="hk-combo" dir="ltr" lang="en"></div>' +
        '<div class="hk-actions">' +
        '<button type="button" class="btn secondary small hk-capture"></button>' +
        '<select class="hk-preset"></select>' +
        '<button type="button" class="btn ghost small hk-cancel" hidden></button>' +
        '</div>' +
        '<p class="hk-msg" role="status" hidden></p>';
      row.querySelector('.hk-name').textContent = label;
      if (lang) row.querySelector('.hk-name').lang = lang;
      row.querySelector('.hk-code').textContent = code.toUpperCase();
      row.querySelector('.hk-code').lang = 'en';
      const btn = row.querySelector('.hk-capture');
      btn.textContent = T.capture;
      btn.title = T.captureTitle;
      btn.setAttribute('aria-label', T.captureLabel(label));
      btn.addEventListener('click', () => capture(code));
      const cancel = row.querySelector('.hk-cancel');
      cancel.textContent = T.cancel;
      cancel.setAttribute('aria-label', T.cancelLabel(label));
      cancel.addEventListener('click', cancelCapture);
      const sel = row.querySelector('.hk-preset');
      sel.setAttribute('aria-label', T.presetsLabel(label));
      sel.addEventListener('change', () => {
        const combo = sel.value;
        sel.value = '';
        if (combo) commit(code, combo);
      });
      list.appendChild(row);
    }
  }

  function drawPresets(sel, lang) {
    const sig = JSON.stringify([S.presets, S.hotkeys]);
    if (sel.dataset.sig === sig) return;
    sel.dataset.sig = sig;
    sel.textContent = '';
    const head = document.createElement('option');
    head.value = '';
    head.textContent = T.presets;
    sel.appendChild(head);
    for (const combo of S.presets) {
      const opt = document.createElement('option');
      opt.value = combo;
      const owner = LANGS.find((l) => l.code !== lang && S.hotkeys[l.code] === combo);
      opt.textContent = comboLabel(combo) + (S.hotkeys[lang] === combo ? ' ✓' : owner ? T.usedBy(owner.label) : '');
      sel.appendChild(opt);
    }
    sel.value = '';
  }

  // ---------- update and logs ----------

  async function install() {
    if (S.update.busy) return;
    S.update.busy = true;
    S.update.started = false;
    S.update.error = '';
    render();
    const r = record(await call('do_update'));
    if (!S.update.busy) return; // appUpdateFailed came first
    if (r.ok) S.update.started = true;
    else {
      S.update.busy = false;
      S.update.error = r.error ? say(r.error) : T.updateNone;
    }
    render();
  }

  async function viewLogs() {
    if (S.logs.busy) return;
    S.logs.busy = true;
    S.logs.msg = '';
    render();
    const r = record(await call('view_logs'));
    S.logs.busy = false;
    if (!r.ok) {
      S.logs.open = false;
      S.logs.msg = say(r.error);
      S.logs.error = true;
    } else {
      S.logs.path = str(r.path);
      S.logs.text = typeof r.text === 'string' ? r.text : '';
      S.logs.open = !!S.logs.text;
      S.logs.msg = S.logs.text ? '' : T.logsOpened;
      S.logs.error = false;
    }
    render();
    if (S.logs.open) { const pre = $('logs-text'); pre.scrollTop = pre.scrollHeight; }
  }

  // ---------- drawing ----------

  function show(id, on) { $(id).hidden = !on; }

  function text(id, value) {
    const el = $(id);
    if (el.textContent !== value) el.textContent = value;
  }

  function renderAuth() {
    const a = S.auth;
    const titles = {
      email: [T.titleEmail, T.subEmail],
      login: [a.knownName ? T.titleLoginNamed(a.knownName) : T.titleLogin, T.subLogin],
      register: [T.titleRegister, T.subRegister],
      'reset-send': [T.titleResetSend, T.subResetSend],
      'reset-confirm': [T.titleResetConfirm, T.subResetConfirm],
    };
    text('auth-title', titles[a.step][0]);
    text('auth-sub', titles[a.step][1]);
    text('auth-notice', a.notice);
    show('auth-notice', !!a.notice);
    for (const el of document.querySelectorAll('[data-bind="email"]')) el.textContent = a.email;

    for (const form of Object.keys(FORM_FIELDS)) {
      const f = $('f-' + form);
      f.hidden = a.step !== form;
      const busyHere = a.busy && a.busyForm === form;
      f.setAttribute('aria-busy', busyHere ? 'true' : 'false');
      for (const b of f.querySelectorAll('button')) b.disabled = a.busy;
      const sub = f.querySelector('button[type="submit"]');
      sub.classList.toggle('is-busy', busyHere);
      for (const input of f.querySelectorAll('input')) input.readOnly = a.busy;
      for (const field of FORM_FIELDS[form].concat('form')) {
        const slot = $('f-' + form + '-' + field + '-error');
        const msg = a.errors[form + '.' + field] || '';
        putText(slot, msg);
        slot.hidden = !msg;
        const input = authInput(form, field);
        if (input && input.tagName === 'INPUT') input.setAttribute('aria-invalid', msg ? 'true' : 'false');
      }
    }
  }

  function renderRows() {
    for (const { code } of LANGS) {
      const row = document.querySelector('.hk-row[data-lang="' + code + '"]');
      const st = S.rows[code];
      const capturingHere = S.capturing === code;
      row.classList.toggle('is-capturing', capturingHere);
      const comboEl = row.querySelector('.hk-combo');
      if (capturingHere) {
        comboEl.textContent = '';
        const l = document.createElement('span');
        l.className = 'hk-listening';
        l.lang = 'yi';
        l.textContent = T.listening;
        comboEl.appendChild(l);
        comboEl.dataset.combo = '';
      } else if (comboEl.dataset.combo !== S.hotkeys[code] || !comboEl.firstChild) {
        drawCombo(comboEl, S.hotkeys[code]);
        comboEl.dataset.combo = S.hotkeys[code];
      }
      const btn = row.querySelector('.hk-capture');
      btn.disabled = !!S.capturing || S.captureOutstanding || st.busy;
      btn.title = S.captureOutstanding && !S.capturing ? T.captureStillWaiting : T.captureTitle;
      btn.classList.toggle('is-busy', st.busy);
      btn.textContent = st.busy ? T.saving : T.capture;
      const sel = row.querySelector('.hk-preset');
      drawPresets(sel, code);
      sel.disabled = !!S.capturing || st.busy || !S.presets.length;
      row.querySelector('.hk-cancel').hidden = !capturingHere;
      // The passing "saved" is a mark beside the keys, so the rows below do not move as it comes
      // and goes; its words are still read out.
      let mark = comboEl.querySelector('.hk-saved');
      const saved = st.kind === 'ok' && !capturingHere;
      if (saved && !mark) {
        mark = document.createElement('span');
        mark.className = 'hk-saved';
        mark.setAttribute('aria-hidden', 'true');
        mark.textContent = '✓';
        comboEl.appendChild(mark);
      } else if (!saved && mark) mark.remove();
      const msg = row.querySelector('.hk-msg');
      msg.className = 'hk-msg ' + st.kind + (st.kind === 'ok' ? ' vh' : '');
      putText(msg, st.msg);
      msg.hidden = !st.msg;
    }
  }

  function renderLive() {
    const anyShortcut = LANGS.some(({ code }) => S.hotkeys[code]);
    const status = S.status || (anyShortcut ? T.statusReady : T.statusNoShortcut);
    text('status', status);
    const dot = $('status-dot');
    dot.className = 'live-dot' + (/^●/.test(S.status) ? ' rec' : /^☁/.test(S.status) ? ' work' : isError(S.status) ? ' error' : '');
    const last = $('last');
    last.classList.toggle('empty', !S.last);
    text('last', S.last || T.lastEmpty);
    text('status-strip', S.status);
    show('status-strip', !!S.status);
  }

  function isError(status) { return /^\u26a0/.test(status); }

  // Once, after the first sign-in: how to dictate and where the window goes when closed.
  function renderIntro(signedIn) {
    const on = signedIn && S.introShown;
    show('intro', on);
    if (!on) return;
    show('intro-tray', S.tray);
    show('intro-no-tray', !S.tray);
  }

  function closeIntro() {
    S.introSeen = true;
    call('set_intro_seen');
    S.introShown = false;
    render();
    focusRow(LANGS[0].code, '.hk-capture');
  }

  function renderUpdate() {
    const u = S.update;
    show('update', u.shown);
    if (!u.shown) return;
    $('update').classList.toggle('failed', !!u.error);
    text('update-title', u.error ? T.updateFailedTitle : T.updateTitle);
    text('update-detail', u.error ? '' : u.started ? T.updateStarted : u.version ? T.updateVersion(u.version) : '');
    show('update-detail', !u.error);
    text('update-error', u.error);
    show('update-error', !!u.error);
    const btn = $('update-install');
    btn.disabled = u.busy;
    btn.classList.toggle('is-busy', u.busy);
    btn.textContent = u.busy ? T.updateBusy : u.error ? T.updateRetry : T.updateInstall;
  }

  function renderLogs() {
    const l = S.logs;
    $('view-logs').disabled = l.busy;
    const msg = $('logs-msg');
    const sig = JSON.stringify([l.msg, l.error ? '' : l.path]);
    if (msg.dataset.sig !== sig) {
      msg.dataset.sig = sig;
      msg.textContent = l.msg;
      // A path is a run of its own, left to right, so its slashes stay where they are.
      if (l.msg && !l.error && l.path) {
        const p = document.createElement('bdi');
        p.dir = 'ltr';
        p.className = 'path';
        p.textContent = l.path;
        msg.appendChild(p);
      }
    }
    $('logs-msg').classList.toggle('error', l.error);
    show('logs-msg', !!l.msg);
    show('logs-panel', l.open);
    if (l.open) {
      text('logs-path', l.path);
      text('logs-text', l.text);
    }
  }

  function render() {
    const signedIn = !!S.account.token;
    if (S.wasSignedIn && !signedIn) {
      // Signed out (here or by the program): start the sign-in afresh with the last address.
      authInput('email', 'email').value = S.lastEmail || S.auth.email;
      S.auth.step = 'email';
      S.auth.errors = {};
      S.auth.notice = '';
      // The last status concerned the user who left.
      S.status = '';
      for (const { code } of LANGS) setRow(code, '', '');
    } else if (!S.wasSignedIn && signedIn) {
      if (S.authShown) {
        // Signed in here and now: the first look once, the focus on the first control.
        S.introShown = !S.introSeen;
        focusAfterSignIn = true;
      }
      S.auth.step = 'email';
      S.auth.errors = {};
      S.auth.notice = '';
      clearPins();
    }
    S.wasSignedIn = signedIn;
    if (signedIn) S.lastEmail = S.account.email;

    show('no-bridge', S.noBridge && !S.connected);
    show('loading', S.connected && !S.loaded && !S.loadError);
    show('load-error', S.connected && !S.loaded && !!S.loadError);
    putText($('load-error-text'), S.loadError);
    show('signed-out', S.loaded && !signedIn);
    const authShown = S.loaded && !signedIn;
    const authOpened = authShown && !S.authShown;
    S.authShown = authShown;
    show('signed-in', S.loaded && signedIn);
    show('account', S.loaded && signedIn);
    document.querySelector('.top').classList.toggle('signed-in', S.loaded && signedIn);
    show('foot', S.connected);
    $('login-start').checked = !!S.startAtLogin;

    if (signedIn) {
      const name = S.account.name || S.account.email;
      text('account-name', name);
      text('account-email', S.account.name ? S.account.email : '');
      show('account-email', !!S.account.name);
      text('account-initial', (name.trim().charAt(0) || '?').toUpperCase());
      $('logout').disabled = S.loggingOut;
      renderRows();
    }
    renderAuth();
    renderIntro(signedIn);
    renderLive();
    renderUpdate();
    renderLogs();
    // A new screen always reports its height; pushes that only change a text report it when
    // it changed, so a stream of status lines does not resize the window again and again.
    const screen = [S.connected, S.noBridge, S.loaded, !!S.loadError, signedIn, S.auth.step,
      S.update.shown, S.logs.open].join();
    fitSoon(screen !== lastScreen);
    lastScreen = screen;
    // The sign-in screen opens ready for typing, its field already laid out.
    if (authOpened) focusStep();
    if (focusAfterSignIn && signedIn) {
      focusAfterSignIn = false;
      const first = S.introShown ? $('intro-done') : document.querySelector('.hk-row .hk-capture');
      if (first) first.focus();
    }
  }

  let focusAfterSignIn = false;

  // ---------- window height ----------

  let fitQueued = false;
  let fitForced = false;
  let lastFit = -1;
  let lastScreen = '';

  function contentHeight() {
    return Math.ceil($('app').getBoundingClientRect().height);
  }

  // Reports the content height once the current change has been laid out; unless forced, only
  // a height that differs from the last one reported.
  function fitSoon(force) {
    fitForced = fitForced || force;
    if (fitQueued) return;
    fitQueued = true;
    setTimeout(() => {
      fitQueued = false;
      const forced = fitForced;
      fitForced = false;
      if (!bridge()) return;
      const h = contentHeight();
      if (!forced && h === lastFit) return;
      lastFit = h;
      call('fit_height', h);
    }, 0);
  }

  // ---------- start ----------

  function closeLogs() {
    if (!S.logs.open) return;
    S.logs.open = false;
    render();
    $('view-logs').focus();
  }

  function wire() {
    for (const form of Object.keys(FORM_FIELDS)) {
      const f = $('f-' + form);
      f.addEventListener('submit', (ev) => { ev.preventDefault(); submit(form); });
      f.addEventListener('input', (ev) => {
        const field = ev.target.id.slice(('f-' + form + '-').length);
        if (S.auth.errors[form + '.' + field]) { delete S.auth.errors[form + '.' + field]; render(); }
      });
    }
    for (const el of document.querySelectorAll('[data-action]')) {
      el.addEventListener('click', () => { if (!S.auth.busy) authActions[el.dataset.action](); });
    }
    // Enter on a step whose form has no field (sending the reset code) still sends it.
    document.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Enter' || ev.defaultPrevented || !S.authShown) return;
      const form = $('f-' + S.auth.step);
      if (form.querySelector('input') || ev.target.closest('button, a, select, textarea')) return;
      ev.preventDefault();
      submit(S.auth.step);
    });
    $('logout').addEventListener('click', logout);
    $('update-install').addEventListener('click', install);
    $('view-logs').addEventListener('click', viewLogs);
    $('login-start').addEventListener('change', (ev) => setStartAtLogin(!!ev.target.checked));
    $('logs-close').addEventListener('click', closeLogs);
    $('intro-done').addEventListener('click', closeIntro);
    // Escape closes the log panel and gives the focus back to the button that opened it.
    document.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Escape' || ev.defaultPrevented) return;
      if (S.capturing) { ev.preventDefault(); cancelCapture(); return; }
      if (S.logs.open && !$('ask').open) { ev.preventDefault(); closeLogs(); }
    });
    $('load-retry').addEventListener('click', () => { S.loadError = ''; render(); refresh(); });
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => fitSoon(false)).observe($('app'));
  }

  buildRows();
  wire();
  render();
  waitForBridge();
})();
