// The main window's page in headless Chromium, driven through a scripted bridge.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { pathToFileURL } = require('node:url');
const { chromium } = require('playwright-core');
const { installStub } = require('./stub-bridge');

const PAGE = pathToFileURL(path.join(__dirname, '..', 'index.html')).href;
const ARTIFACTS = path.join(__dirname, 'artifacts');
const WIDTH = 560;
// The window's height for a reported content height, as the program computes it; the page
// itself gets the window's height less its frame.
const FRAME = 52;
const windowHeight = (h) => Math.max(600, Math.min(h + FRAME, 980));

const EMAIL = 'sore@example.org';
const SIGNED_IN = { account: { email: EMAIL, name: 'שׂרה פּערלמאַן', token: 'tok-1' } };
const DUPLICATE = 'שוין געניצט פֿאַר YI';
const BUSY = 'די שאָרטקאַט איז אפֿשר שוין געניצט דורך אן אנדער פּראָגראם';
const DEFER = { $defer: true };

function chromiumPath() {
  try {
    return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim() || '/usr/bin/chromium';
  } catch (_) {
    return '/usr/bin/chromium';
  }
}

let browser;
before(async () => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  browser = await chromium.launch({ executablePath: chromiumPath(), headless: true });
});
after(async () => { if (browser) await browser.close(); });

// Opens the page with the stub (or without any bridge when config is null), runs body, and
// fails on any script error the page raised.
async function withPage(config, body) {
  const context = await browser.newContext({ viewport: { width: WIDTH, height: 760 - FRAME } });
  const page = await context.newPage();
  const faults = [];
  page.on('pageerror', (e) => faults.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') faults.push(m.text()); });
  try {
    if (config) await page.addInitScript(installStub, config);
    await page.goto(PAGE);
    await body(page);
    assert.deepEqual(faults, [], 'the page raised script errors');
  } finally {
    await context.close();
  }
}

const calls = (page, op) => page.evaluate((o) => window.__stub.calls.filter((c) => c.op === o).map((c) => c.args), op);
const waitCalls = (page, op, n) => page.waitForFunction(([o, k]) => window.__stub.calls.filter((c) => c.op === o).length >= k, [op, n]);
const release = (page, op, answer) => page.evaluate(([o, a]) => window.__stub.release(o, a), [op, answer]);
const lastFit = (page) => page.evaluate(() => {
  const fits = window.__stub ? window.__stub.calls.filter((c) => c.op === 'fit_height') : [];
  return fits.length ? fits[fits.length - 1].args[0] : null;
});

// Sizes the viewport as the program would size the window for the last reported height, then
// saves what the user sees; also checks that nothing spills out sideways at the window's width.
async function shot(page, name) {
  await page.evaluate(() => new Promise((r) => setTimeout(r, 20)));
  const h = await lastFit(page);
  if (typeof h === 'number') await page.setViewportSize({ width: WIDTH, height: windowHeight(h) - FRAME });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  assert.ok(overflow <= 0, `${name}: content is ${overflow}px wider than the window`);
  await page.screenshot({ path: path.join(ARTIFACTS, name + '.png') });
}

async function toEmailForm(page) {
  await page.locator('#f-email').waitFor();
}

async function submitEmail(page, email) {
  await toEmailForm(page);
  await page.fill('#f-email-email', email);
  await page.click('#f-email button[type=submit]');
}

const row = (page, lang) => page.locator(`.hk-row[data-lang="${lang}"]`);
const keysOf = (page, lang) => row(page, lang).locator('.hk-combo kbd').allTextContents();

// Each test has a browser context of its own, so they may run side by side.
describe('main window page', { concurrency: 4 }, () => {
  test('without the bridge the page explains itself and the pushes are harmless', async () => {
    await withPage(null, async (page) => {
      await page.locator('#no-bridge').waitFor();
      assert.equal(await page.locator('#signed-out').isVisible(), false);
      assert.equal(await page.locator('#signed-in').isVisible(), false);
      await page.screenshot({ path: path.join(ARTIFACTS, '01-no-bridge.png') });
      const kinds = await page.evaluate(() => {
        window.appStatus('● רעקאָרדירט…');
        window.appLast('x');
        window.appRefresh();
        window.appUpdate(3, 'https://example.org/s.exe');
        window.appUpdateFailed('nope');
        return ['appStatus', 'appLast', 'appRefresh', 'appUpdate', 'appUpdateFailed'].map((f) => typeof window[f]);
      });
      assert.deepEqual(kinds, Array(5).fill('function'));
    });
  });

  test('a new address registers with name, phone and PIN and lands on the shortcuts', async () => {
    const config = {
      queues: {
        account_lookup: [{ ok: true, exists: false }],
        account_register: [{ ok: true, name: 'שׂרה', token: 'tok-new' }],
      },
    };
    await withPage(config, async (page) => {
      await toEmailForm(page);
      await shot(page, '02-signin-email');
      await submitEmail(page, `  ${EMAIL} `);
      await page.locator('#f-register').waitFor();
      assert.equal(await page.locator('#f-register .chip').textContent(), EMAIL);
      await shot(page, '03-register');
      await page.fill('#f-register-name', 'שׂרה');
      await page.fill('#f-register-phone', '+1 718 555 0100');
      await page.fill('#f-register-pin', '2468');
      await page.click('#f-register button[type=submit]');
      await page.locator('#signed-in').waitFor();
      assert.deepEqual(await calls(page, 'account_lookup'), [[EMAIL]]);
      assert.deepEqual(await calls(page, 'account_register'), [[EMAIL, 'שׂרה', '+1 718 555 0100', '2468']]);
      assert.equal(await page.locator('#account-name').textContent(), 'שׂרה');
      assert.equal(await page.locator('#account-email').textContent(), EMAIL);
      assert.deepEqual(await keysOf(page, 'yi'), ['Ctrl', 'Alt', 'Y']);
      await shot(page, '04-signed-in');
    });
  });

  test('a known address signs in with its PIN', async () => {
    const config = {
      queues: {
        account_lookup: [{ ok: true, exists: true, name: 'Sore' }],
        account_login: [{ ok: true, name: 'Sore', token: 'tok-2' }],
      },
    };
    await withPage(config, async (page) => {
      await submitEmail(page, EMAIL);
      await page.locator('#f-login').waitFor();
      assert.equal(await page.locator('#auth-title').textContent(), 'שלום, Sore');
      await page.fill('#f-login-pin', '4321');
      await page.press('#f-login-pin', 'Enter');
      await page.locator('#signed-in').waitFor();
      assert.deepEqual(await calls(page, 'account_login'), [[EMAIL, '4321']]);
      assert.equal(await page.locator('#account-name').textContent(), 'Sore');
      // The PIN is not kept in the page once signed in.
      assert.equal(await page.inputValue('#f-login-pin'), '');
    });
  });

  // Each answer's error must show in the slot of the field it concerns, and nowhere else.
  const ERROR_CASES = [
    { name: 'wrong PIN', form: 'login', answer: { ok: false, error: 'wrong PIN' }, slot: 'pin', text: 'דער פּין איז ניט ריכטיק', shot: '05-wrong-pin' },
    { name: 'a refusal in words of the service', form: 'login', answer: { ok: false, error: 'Wrong PIN (attempt 2 of 5).' }, slot: 'pin', shot: '05-service-text' },
    { name: 'unknown address at sign-in', form: 'login', answer: { ok: false, error: 'no account with this e-mail address' }, slot: 'email', text: 'ס׳איז נישטאָ קיין קאָנטע מיט דעם דאָזיקן אַדרעס' },
    { name: 'plain refusal of a login', form: 'login', answer: { ok: false, error: 'denied' }, slot: 'pin' },
    { name: 'no connection to the service', form: 'login', answer: { ok: false, error: 'Connection refused (Failed to connect to 127.0.0.1 port 48700 after 0 ms)' }, slot: 'form', text: 'קיין פֿאַרבינדונג מיטן סערווער' },
    { name: 'the service too slow', form: 'email', answer: { ok: false, error: 'Operation timed out after 10001 milliseconds' }, slot: 'form', text: 'דער סערווער האָט ניט געענטפֿערט אין צײַט' },
    { name: 'no answer from the service', form: 'login', answer: { ok: false, error: 'server 502' }, slot: 'form', text: 'דער סערווער האָט ניט געענטפֿערט ווי געהעריק (502)' },
    { name: 'an operation the program lacks yet', form: 'email', answer: { ok: false, error: 'not available yet' }, slot: 'form', text: 'די פֿונקציע איז נאָך ניט פֿאַראַן אין דער דאָזיקער ווערסיע' },
    { name: 'refused address', form: 'email', answer: { ok: false, error: 'invalid email' }, slot: 'email' },
    { name: 'phone taken', form: 'register', answer: { ok: false, error: 'phone number already registered' }, slot: 'phone' },
    { name: 'short PIN', form: 'register', answer: { ok: false, error: 'the PIN must have 4 to 12 characters' }, slot: 'pin', text: 'דער פּין דאַרף האָבן 4 ביז 12 צייכנס' },
    { name: 'the service names the field', form: 'register', answer: { ok: false, error: 'too long', field: 'name' }, slot: 'name' },
    { name: 'unplaced register error', form: 'register', answer: { ok: false, error: 'rate limited' }, slot: 'form' },
  ];
  const SLOTS = { email: ['email', 'form'], login: ['email', 'pin', 'form'], register: ['email', 'name', 'phone', 'pin', 'form'] };

  for (const c of ERROR_CASES) {
    test(`account error beside its field: ${c.name}`, async () => {
      const queues = {};
      if (c.form === 'email') queues.account_lookup = [c.answer];
      else queues.account_lookup = [{ ok: true, exists: c.form === 'login' }];
      if (c.form === 'login') queues.account_login = [c.answer];
      if (c.form === 'register') queues.account_register = [c.answer];
      await withPage({ queues }, async (page) => {
        await submitEmail(page, EMAIL);
        if (c.form === 'login') {
          await page.locator('#f-login').waitFor();
          await page.fill('#f-login-pin', '1111');
          await page.click('#f-login button[type=submit]');
        } else if (c.form === 'register') {
          await page.locator('#f-register').waitFor();
          await page.fill('#f-register-name', 'Sore');
          await page.fill('#f-register-phone', '5550100');
          await page.fill('#f-register-pin', '12');
          await page.click('#f-register button[type=submit]');
        }
        const slot = page.locator(`#f-${c.form}-${c.slot}-error`);
        await slot.waitFor();
        assert.equal(await slot.textContent(), c.text || c.answer.error);
        for (const other of SLOTS[c.form].filter((s) => s !== c.slot)) {
          assert.equal(await page.locator(`#f-${c.form}-${other}-error`).isVisible(), false, `${other} slot shows an error`);
        }
        if (c.slot !== 'form' && (await page.locator(`#f-${c.form}-${c.slot}`).count())) {
          assert.equal(await page.getAttribute(`#f-${c.form}-${c.slot}`, 'aria-invalid'), 'true');
        }
        assert.equal(await page.locator('#signed-in').isVisible(), false);
        assert.equal(await page.locator(`#f-${c.form} button[type=submit]`).isDisabled(), false);
        if (c.shot) await shot(page, c.shot);
      });
    });
  }

  test('fields the service needs are asked for before anything is sent', async () => {
    await withPage({ queues: { account_lookup: [{ ok: true, exists: false }] } }, async (page) => {
      await submitEmail(page, 'not-an-address');
      await page.locator('#f-email-email-error').waitFor();
      await submitEmail(page, EMAIL);
      await page.locator('#f-register').waitFor();
      await page.fill('#f-register-name', 'Sore');
      await page.click('#f-register button[type=submit]');
      await page.locator('#f-register-phone-error').waitFor();
      assert.deepEqual(await calls(page, 'account_lookup'), [[EMAIL]]);
      assert.deepEqual(await calls(page, 'account_register'), []);
    });
  });

  test('a call under way disables its form and is never sent twice', async () => {
    await withPage({ queues: { account_lookup: [DEFER] } }, async (page) => {
      await submitEmail(page, EMAIL);
      await waitCalls(page, 'account_lookup', 1);
      const submitBtn = page.locator('#f-email button[type=submit]');
      assert.equal(await submitBtn.isDisabled(), true);
      assert.match(await submitBtn.getAttribute('class'), /is-busy/);
      assert.equal(await page.locator('#f-email-email').getAttribute('readonly'), '');
      await shot(page, '06-busy');
      // A second submission by any road while the first is under way.
      await page.evaluate(() => document.getElementById('f-email').requestSubmit());
      await page.press('#f-email-email', 'Enter');
      assert.equal((await calls(page, 'account_lookup')).length, 1);
      await release(page, 'account_lookup', { ok: true, exists: true });
      await page.locator('#f-login').waitFor();
      assert.equal(await page.locator('#f-login button[type=submit]').isDisabled(), false);
      assert.equal((await calls(page, 'account_lookup')).length, 1);
    });
  });

  test('the sign-in screen opens with the e-mail field focused, ready for typing', async () => {
    await withPage({ queues: { account_lookup: [{ ok: true, exists: true }] } }, async (page) => {
      await toEmailForm(page);
      await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'f-email-email');
      await page.keyboard.type(EMAIL);
      await page.keyboard.press('Enter');
      await page.locator('#f-login').waitFor();
      assert.deepEqual(await calls(page, 'account_lookup'), [[EMAIL]]);
    });
  });

  test('Enter on the step that sends the reset code sends it', async () => {
    const config = {
      queues: { account_lookup: [{ ok: true, exists: true }], account_reset_send: [{ ok: true }] },
    };
    await withPage(config, async (page) => {
      await submitEmail(page, EMAIL);
      await page.locator('#f-login').waitFor();
      await page.click('#f-login [data-action=forgot]');
      await page.locator('#f-reset-send').waitFor();
      await page.keyboard.press('Enter');
      await page.locator('#f-reset-confirm').waitFor();
      assert.deepEqual(await calls(page, 'account_reset_send'), [[EMAIL]]);
      // The next step's first field takes the focus.
      assert.equal(await page.evaluate(() => document.activeElement.id), 'f-reset-confirm-code');
    });
  });

  test('Enter with the focus nowhere on the reset-code step sends the code once', async () => {
    const config = {
      queues: { account_lookup: [{ ok: true, exists: true }], account_reset_send: [DEFER] },
    };
    await withPage(config, async (page) => {
      await submitEmail(page, EMAIL);
      await page.locator('#f-login').waitFor();
      await page.click('#f-login [data-action=forgot]');
      await page.locator('#f-reset-send').waitFor();
      await page.evaluate(() => document.activeElement.blur());
      await page.keyboard.press('Enter');
      await waitCalls(page, 'account_reset_send', 1);
      await page.keyboard.press('Enter');
      await release(page, 'account_reset_send', { ok: true });
      await page.locator('#f-reset-confirm').waitFor();
      assert.deepEqual(await calls(page, 'account_reset_send'), [[EMAIL]]);
    });
  });

  test('a forgotten PIN is reset in two steps: send the code, then code and new PIN', async () => {
    const config = {
      queues: {
        account_lookup: [{ ok: true, exists: true }],
        account_reset_send: [{ ok: true }],
        account_reset_confirm: [{ ok: false, error: 'invalid code' }, { ok: true }],
      },
    };
    await withPage(config, async (page) => {
      await submitEmail(page, EMAIL);
      await page.locator('#f-login').waitFor();
      await page.click('#f-login [data-action=forgot]');
      await page.locator('#f-reset-send').waitFor();
      assert.equal(await page.locator('#f-reset-send .chip').textContent(), EMAIL);
      await shot(page, '07-reset-send');
      await page.click('#f-reset-send button[type=submit]');
      await page.locator('#f-reset-confirm').waitFor();
      assert.equal(await page.locator('#auth-notice').isVisible(), true);
      assert.deepEqual(await calls(page, 'account_reset_send'), [[EMAIL]]);

      await page.fill('#f-reset-confirm-code', '111111');
      await page.fill('#f-reset-confirm-newPin', '9999');
      await page.click('#f-reset-confirm button[type=submit]');
      await page.locator('#f-reset-confirm-code-error').waitFor();
      assert.equal(await page.locator('#f-reset-confirm-code-error').textContent(), 'invalid code');
      await shot(page, '08-reset-confirm-error');

      await page.fill('#f-reset-confirm-code', '222222');
      await page.click('#f-reset-confirm button[type=submit]');
      await page.locator('#f-login').waitFor();
      assert.equal(await page.locator('#auth-notice').textContent(), 'דער פּין איז געביטן. לאָגט זיך אַרײַן מיטן נײַעם פּין.');
      assert.deepEqual(await calls(page, 'account_reset_confirm'), [[EMAIL, '111111', '9999'], [EMAIL, '222222', '9999']]);
      assert.deepEqual(await calls(page, 'account_login'), []);
    });
  });

  test('a capture waits for the keys, a duplicate is refused, a free combo is committed', async () => {
    const config = {
      ...SIGNED_IN,
      queues: {
        record_hotkey: [DEFER, DEFER, { ok: false, error: 'keyboard unavailable' }],
        set_hotkey: [{ ok: false, error: DUPLICATE }],
      },
    };
    await withPage(config, async (page) => {
      await page.locator('#signed-in').waitFor();
      await row(page, 'he').locator('.hk-capture').click();
      await waitCalls(page, 'record_hotkey', 1);
      await row(page, 'he').locator('.hk-listening').waitFor();
      assert.equal(await row(page, 'he').locator('.hk-listening').textContent(), 'דריקט איצט די קלאַווישן…');
      // Nothing cancels a capture, so nothing else may start one or commit meanwhile.
      for (const lang of ['yi', 'he', 'en']) {
        assert.equal(await row(page, lang).locator('.hk-capture').isDisabled(), true);
        assert.equal(await row(page, lang).locator('.hk-preset').isDisabled(), true);
      }
      await shot(page, '09-capturing');

      await release(page, 'record_hotkey', { ok: true, combo: 'ctrl+alt+y' });
      const msg = row(page, 'he').locator('.hk-msg');
      await msg.waitFor();
      // The program's text, and the language named as the rest of the page names it.
      assert.equal(await msg.textContent(), DUPLICATE + ' (ייִדיש)');
      assert.match(await msg.getAttribute('class'), /error/);
      assert.deepEqual(await keysOf(page, 'he'), ['Ctrl', 'Alt', 'H']);
      await shot(page, '10-duplicate');

      await row(page, 'he').locator('.hk-capture').click();
      await waitCalls(page, 'record_hotkey', 2);
      await release(page, 'record_hotkey', { ok: true, combo: 'ctrl+shift+h' });
      await page.waitForFunction(() => [...document.querySelectorAll('.hk-row[data-lang="he"] kbd')].map((k) => k.textContent).join() === 'Ctrl,Shift,H');
      assert.equal(await row(page, 'he').locator('.hk-msg.error').count(), 0, 'the duplicate error stays after a good commit');
      assert.deepEqual(await calls(page, 'set_hotkey'), [['he', 'ctrl+alt+y'], ['he', 'ctrl+shift+h']]);

      // A capture that fails says so in its row and commits nothing.
      await row(page, 'yi').locator('.hk-capture').click();
      await page.waitForFunction(() => /keyboard unavailable/.test(document.querySelector('.hk-row[data-lang="yi"] .hk-msg').textContent));
      assert.equal((await calls(page, 'set_hotkey')).length, 2);
      assert.equal(await row(page, 'yi').locator('.hk-capture').isDisabled(), false);
    });
  });

  test('a preset is committed from the list and the busy warning is shown', async () => {
    const config = { ...SIGNED_IN, queues: { set_hotkey: [{ ok: true, warning: BUSY }] } };
    await withPage(config, async (page) => {
      await page.locator('#signed-in').waitFor();
      const select = row(page, 'en').locator('.hk-preset');
      await page.waitForFunction(() => document.querySelectorAll('.hk-row[data-lang="en"] .hk-preset option').length === 12);
      const options = await select.locator('option').evaluateAll((os) => os.map((o) => [o.value, o.textContent]));
      assert.deepEqual(options.slice(1).map((o) => o[0]), [
        'alt+v', 'alt+b', 'alt+n', 'ctrl+alt+y', 'ctrl+alt+h', 'ctrl+alt+e',
        'ctrl+shift+y', 'ctrl+shift+h', 'ctrl+shift+e', 'ctrl+alt+space', 'win+alt+space',
      ]);
      assert.equal(options.find((o) => o[0] === 'ctrl+alt+y')[1], 'Ctrl + Alt + Y (ייִדיש)');
      await select.selectOption('win+alt+space');
      const msg = row(page, 'en').locator('.hk-msg.warning');
      await msg.waitFor();
      assert.equal(await msg.textContent(), BUSY);
      assert.deepEqual(await keysOf(page, 'en'), ['Win', 'Alt', 'Space']);
      assert.deepEqual(await calls(page, 'set_hotkey'), [['en', 'win+alt+space']]);
      assert.equal(await select.inputValue(), '');
      await shot(page, '11-busy-warning');
    });
  });

  test('an empty capture reads as a retry hint, not as the word empty', async () => {
    const config = { ...SIGNED_IN, queues: { record_hotkey: [{ ok: true, combo: '' }], set_hotkey: [{ ok: false, error: 'empty' }] } };
    await withPage(config, async (page) => {
      await page.locator('#signed-in').waitFor();
      await row(page, 'yi').locator('.hk-capture').click();
      const msg = row(page, 'yi').locator('.hk-msg.error');
      await msg.waitFor();
      assert.equal(await msg.textContent(), 'קיין קלאַוויש איז ניט דערקענט געוואָרן; פּרוּווט נאָכאַמאָל');
      assert.deepEqual(await calls(page, 'set_hotkey'), [['yi', '']]);
    });
  });

  test('signing out returns to the sign-in with the address filled in', async () => {
    await withPage(SIGNED_IN, async (page) => {
      await page.locator('#signed-in').waitFor();
      await page.evaluate(() => window.appStatus('געטיפּט ✓ — האלט אַ שאָרטקאַט נאכאמאל'));
      await page.click('#logout');
      await page.locator('#signed-out').waitFor();
      assert.equal(await page.locator('#f-email').isVisible(), true);
      assert.equal(await page.inputValue('#f-email-email'), EMAIL);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'f-email-email');
      // The signed-out user's last status is gone.
      assert.equal(await page.locator('#status-strip').isVisible(), false);
      assert.equal(await page.locator('#status-strip').textContent(), '');
      assert.equal(await page.locator('#account').isVisible(), false);
      // Nothing in the history: nothing to ask, and nothing to delete.
      assert.deepEqual(await calls(page, 'logout'), [[{ delete_history: false }]]);
    });
  });

  test('status, last text and refresh pushes redraw the page', async () => {
    await withPage(SIGNED_IN, async (page) => {
      await page.locator('#signed-in').waitFor();
      await page.evaluate(() => window.appStatus('● רעקאָרדירט…'));
      assert.equal(await page.locator('#status').textContent(), '● רעקאָרדירט…');
      assert.match(await page.locator('#status-dot').getAttribute('class'), /\brec\b/);
      await page.evaluate(() => window.appLast('Hello from the dictation, שלום'));
      assert.equal(await page.locator('#last').textContent(), 'Hello from the dictation, שלום');
      await page.evaluate(() => window.appStatus('געטיפּט ✓ — האלט אַ שאָרטקאַט נאכאמאל'));
      assert.equal(await page.locator('#status').textContent(), 'געטיפּט ✓ — האלט אַ שאָרטקאַט נאכאמאל');
      await shot(page, '12-live');

      const before = (await calls(page, 'get_state')).length;
      await page.evaluate(() => { window.__stub.state.account.name = 'Sore P.'; window.appRefresh(); });
      await page.waitForFunction(() => document.getElementById('account-name').textContent === 'Sore P.');
      assert.equal((await calls(page, 'get_state')).length, before + 1);

      // The service refused the token: the program emptied the account and asks for a redraw.
      await page.evaluate(() => { window.__stub.state.account = { email: '', name: '', token: '' }; window.appRefresh(); });
      await page.locator('#signed-out').waitFor();
      await page.evaluate(() => window.appStatus('✓ אפדעיטעד (v58)'));
      assert.equal(await page.locator('#status-strip').textContent(), '✓ אפדעיטעד (v58)');
    });
  });

  test('the content height is reported after each render and fits the window', async () => {
    await withPage({ queues: { account_lookup: [{ ok: true, exists: false }] } }, async (page) => {
      await toEmailForm(page);
      await waitCalls(page, 'fit_height', 1);
      const measure = () => page.evaluate(() => Math.ceil(document.getElementById('app').getBoundingClientRect().height));
      const first = await lastFit(page);
      assert.equal(typeof first, 'number');
      assert.ok(Number.isInteger(first) && first > 0);
      assert.equal(first, await measure());

      await submitEmail(page, EMAIL);
      await page.locator('#f-register').waitFor();
      await page.waitForFunction((h) => {
        const fits = window.__stub.calls.filter((c) => c.op === 'fit_height');
        return fits[fits.length - 1].args[0] !== h;
      }, first);
      const second = await lastFit(page);
      assert.ok(second > first, 'the register form is taller than the address form');
      assert.equal(second, await measure());
    });
    // The signed-in screen, the tallest everyday screen, fits the window without scrolling.
    await withPage(SIGNED_IN, async (page) => {
      await page.locator('#signed-in').waitFor();
      await page.evaluate(() => window.appUpdate(58, 'https://example.org/setup.exe'));
      await page.waitForFunction(() => !document.getElementById('update').hidden);
      await page.evaluate(() => new Promise((r) => setTimeout(r, 20)));
      const h = await lastFit(page);
      assert.ok(h + FRAME <= 980, `signed-in content of ${h}px does not fit the tallest window`);

      // Status lines that leave the height as it is do not resize the window again.
      const settled = (await calls(page, 'fit_height')).length;
      await page.evaluate(() => {
        for (const s of ['● רעקאָרדירט…', '☁️ טראַנסקריבירט אויפֿן סערווער…', 'געטיפּט ✓ — האלט אַ שאָרטקאַט נאכאמאל']) window.appStatus(s);
        return new Promise((r) => setTimeout(r, 50));
      });
      assert.equal((await calls(page, 'fit_height')).length, settled);
      // A long last text changes the height, and that is reported.
      await page.evaluate(() => window.appLast('word '.repeat(120)));
      await waitCalls(page, 'fit_height', settled + 1);
      assert.equal(await lastFit(page), await page.evaluate(() => Math.ceil(document.getElementById('app').getBoundingClientRect().height)));
    });
  });

  test('the update banner appears on appUpdate, installs through do_update and shows a failure', async () => {
    const config = { ...SIGNED_IN, queues: { do_update: [{ ok: true }, { ok: false }] } };
    await withPage(config, async (page) => {
      await page.locator('#signed-in').waitFor();
      assert.equal(await page.locator('#update').isVisible(), false);
      await page.evaluate(() => window.appUpdate(58, 'https://example.org/setup.exe'));
      await page.locator('#update').waitFor();
      assert.match(await page.locator('#update-detail').textContent(), /58/);
      await shot(page, '13-update');

      await page.click('#update-install');
      await waitCalls(page, 'do_update', 1);
      assert.deepEqual(await calls(page, 'do_update'), [[]]);
      await page.waitForFunction(() => document.getElementById('update-install').disabled);
      assert.equal(await page.locator('#update-install').textContent(), 'לאָדט אַראָפּ…');

      const failure = 'installer too small (12 bytes) — download incomplete';
      await page.evaluate((f) => window.appUpdateFailed(f), failure);
      assert.equal(await page.locator('#update-error').textContent(), failure);
      assert.match(await page.locator('#update').getAttribute('class'), /failed/);
      assert.equal(await page.locator('#update-install').isDisabled(), false);
      await shot(page, '14-update-failed');

      // Offered again; this time the program knows of no installer.
      await page.click('#update-install');
      await waitCalls(page, 'do_update', 2);
      await page.waitForFunction(() => document.getElementById('update-error').textContent === 'ס׳איז נישטאָ קיין נײַע ווערסיע צו אינסטאַלירן');
      assert.equal(await page.locator('#update-install').isDisabled(), false);
    });
  });

  test('the log shows in the page when the system cannot open it', async () => {
    const logText = Array.from({ length: 40 }, (_, i) => `12:00:${String(i).padStart(2, '0')}.123  line ${i}`).join('\n');
    const config = {
      queues: {
        view_logs: [
          { ok: true, path: '/home/u/.local/share/tovalen/startup.log', text: logText },
          { ok: true, path: '/home/u/.local/share/tovalen/startup.log' },
          { ok: false, error: 'no log yet' },
        ],
      },
    };
    await withPage(config, async (page) => {
      await toEmailForm(page);
      await page.click('#view-logs');
      await page.locator('#logs-panel').waitFor();
      assert.equal(await page.locator('#logs-text').textContent(), logText);
      assert.equal(await page.locator('#logs-path').textContent(), '/home/u/.local/share/tovalen/startup.log');
      const scrolls = await page.evaluate(() => { const p = document.getElementById('logs-text'); return p.scrollHeight > p.clientHeight; });
      assert.ok(scrolls, 'a long log scrolls inside its box');
      await shot(page, '15-logs');

      await page.click('#logs-close');
      await page.click('#view-logs');
      await page.waitForFunction(() => /startup\.log/.test(document.getElementById('logs-msg').textContent));
      assert.equal(await page.locator('#logs-panel').isVisible(), false);

      await page.click('#view-logs');
      await page.waitForFunction(() => document.getElementById('logs-msg').textContent === 'no log yet');
      assert.equal((await calls(page, 'view_logs')).length, 3);
    });
  });

  test('a failing bridge call becomes a message, never a stuck form', async () => {
    await withPage({ queues: { account_lookup: [{ $reject: 'bridge gone' }] } }, async (page) => {
      await submitEmail(page, EMAIL);
      await page.locator('#f-email-email-error, #f-email-form-error').first().waitFor();
      const shown = await page.locator('#f-email [role=alert]:not([hidden])').allTextContents();
      assert.deepEqual(shown, ['bridge gone']);
      assert.equal(await page.locator('#f-email button[type=submit]').isDisabled(), false);
    });
  });
  test('the start-at-login switch shows what the system does and a refusal leaves it there', async () => {
    const config = { ...SIGNED_IN, startAtLogin: true, queues: { start_at_login_set: [{ ok: true, enabled: false }, { ok: false, error: 'cannot change the Run key' }] } };
    await withPage(config, async (page) => {
      await waitCalls(page, 'start_at_login_get', 1);
      await page.waitForFunction(() => document.getElementById('login-start').checked === true);
      await page.click('#login-start');
      await waitCalls(page, 'start_at_login_set', 1);
      await page.waitForFunction(() => document.getElementById('login-start').checked === false);
      // Refused: the switch goes back to off, where the system still is.
      await page.click('#login-start');
      await waitCalls(page, 'start_at_login_set', 2);
      assert.deepEqual(await calls(page, 'start_at_login_set'), [[false], [true]]);
      await page.waitForFunction(() => document.getElementById('login-start').checked === false);
    });
  });
  test('the page runs no inline script and loads nothing from elsewhere', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    try {
      await page.addInitScript(installStub, {});
      await page.goto(PAGE);
      await toEmailForm(page);  // its own script and style did load under the policy
      await page.evaluate(() => {
        window.__seen = [];
        document.addEventListener('securitypolicyviolation', (e) => window.__seen.push(e.effectiveDirective));
        const inline = document.createElement('script');
        inline.textContent = 'window.__ran = "inline";';
        document.body.appendChild(inline);
        const remote = document.createElement('script');
        remote.src = 'http://127.0.0.1:9/x.js';
        document.body.appendChild(remote);
        const img = new Image();
        img.src = 'https://127.0.0.1:9/x.png';
        document.body.appendChild(img);
        const box = document.createElement('div');
        box.innerHTML = '<img src="no-such.png" onerror="window.__ran = \'handler\'">';
        document.body.appendChild(box);
      });
      await page.waitForFunction(() => window.__seen.length >= 4);
      const got = await page.evaluate(() => ({ ran: window.__ran, seen: window.__seen.slice().sort() }));
      assert.deepEqual(got, { ran: undefined, seen: ['img-src', 'script-src-attr', 'script-src-elem', 'script-src-elem'] });
    } finally {
      await context.close();
    }
  });
});

describe('dictation history', { concurrency: 4 }, () => {
  const NOW = Date.now();
  const ITEMS = [
    { id: '3-3', start_ms: NOW, language: 'en', seconds: 2, state: 'failed', text: '', error: 'HTTP Error 500: Internal Server Error' },
    { id: '2-2', start_ms: NOW - 60000, language: 'yi', seconds: 1, state: 'done', text: '<img src=x onerror="window.__ran=1">שלום', error: '' },
    { id: '1-1', start_ms: NOW - 120000, language: 'he', seconds: 1, state: 'transcribing', text: '', error: '' },
  ];
  const config = (extra) => Object.assign({}, SIGNED_IN, { history: { enabled: true, items: ITEMS } }, extra || {});
  const items = (page) => page.locator('#hist-list .hist-item');
  const texts = (page) => page.locator('#hist-list .hist-text').allTextContents();

  test('lists the dictations newest first with time, language, text or failure', async () => {
    await withPage(config(), async (page) => {
      await page.locator('#history').waitFor();
      await page.waitForFunction(() => document.querySelectorAll('#hist-list .hist-item').length === 3);
      assert.deepEqual(await items(page).evaluateAll((els) => els.map((e) => e.dataset.id)), ['3-3', '2-2', '1-1']);
      assert.deepEqual(await texts(page), [
        'ניט געלונגען: HTTP Error 500: Internal Server Error',
        '<img src=x onerror="window.__ran=1">שלום',
        'ווערט טראַנסקריבירט…',
      ]);
      assert.deepEqual(await page.locator('#hist-list .hist-lang').allTextContents(), ['English', 'ייִדיש', 'עבֿרית']);
      const pad = (n) => String(n).padStart(2, '0');
      const d = new Date(NOW);
      assert.equal(await page.locator('#hist-list .hist-time').first().textContent(), pad(d.getHours()) + ':' + pad(d.getMinutes()));
      // Outside text stays text: no element made of it, no handler run.
      assert.equal(await page.locator('#hist-list img').count(), 0);
      assert.equal(await page.evaluate(() => window.__ran), undefined);
      // Retry only for the failed one, copy only where there is a text, delete everywhere.
      assert.equal(await items(page).nth(0).locator('.hist-retry').count(), 1);
      assert.equal(await items(page).nth(0).locator('.hist-copy').count(), 0);
      assert.equal(await items(page).nth(1).locator('.hist-copy').count(), 1);
      assert.equal(await items(page).nth(2).locator('.hist-retry, .hist-copy').count(), 0);
      assert.equal(await page.locator('#hist-list .hist-delete').count(), 3);
      assert.equal(await page.locator('html').getAttribute('dir'), 'rtl');
      await shot(page, '30-history');
    });
  });

  test('copy, retry, delete, clear all and the switch call the program and redraw', async () => {
    const done = Object.assign({}, ITEMS[0], { state: 'done', text: 'back again', error: '' });
    await withPage(config({ queues: { history_retry: [{ ok: false, error: 'Connection refused' }, DEFER] } }), async (page) => {
      await page.waitForFunction(() => document.querySelectorAll('#hist-list .hist-item').length === 3);
      await items(page).nth(1).locator('.hist-copy').click();
      await waitCalls(page, 'history_copy', 1);
      assert.deepEqual(await calls(page, 'history_copy'), [['2-2']]);
      await page.locator('#hist-note:not([hidden])').waitFor();
      assert.equal(await page.locator('#hist-note').textContent(), 'קאָפּירט ✓');

      // A retry that fails says why; one under way disables its row; its success redraws.
      await items(page).nth(0).locator('.hist-retry').click();
      await page.waitForFunction(() => /Connection refused/.test(document.getElementById('hist-note').textContent));
      await items(page).nth(0).locator('.hist-retry').click();
      await waitCalls(page, 'history_retry', 2);
      assert.equal(await items(page).nth(0).locator('.hist-retry').isDisabled(), true);
      await page.evaluate((d) => { window.__stub.state.history.items[0] = d; }, done);
      await release(page, 'history_retry', { ok: true, text: 'back again' });
      await page.waitForFunction(() => document.querySelector('#hist-list .hist-text').textContent === 'back again');
      assert.deepEqual(await calls(page, 'history_retry'), [['3-3'], ['3-3']]);

      await items(page).nth(2).locator('.hist-delete').click();
      await page.waitForFunction(() => document.querySelectorAll('#hist-list .hist-item').length === 2);
      assert.deepEqual(await calls(page, 'history_delete'), [['1-1']]);

      await page.click('#hist-enabled');
      await page.locator('#ask[open]').waitFor();
      await page.click('#ask-choices button[data-value="keep"]');
      await waitCalls(page, 'history_set', 1);
      assert.deepEqual(await calls(page, 'history_set'), [[false, { delete_texts: false }]]);
      await page.locator('#hist-off-note:not([hidden])').waitFor();

      await page.click('#hist-paste');
      await waitCalls(page, 'paste_last', 1);

      await page.click('#hist-clear');
      await page.click('#ask-choices button[data-value="clear"]');
      await page.locator('#hist-empty:not([hidden])').waitFor();
      assert.equal(await items(page).count(), 0);
      assert.equal(await page.locator('#hist-clear').isDisabled(), true);
      assert.equal(await page.locator('#hist-paste').isDisabled(), true);
    });
  });

  test('a push from the program reloads the list', async () => {
    await withPage(config({ history: { enabled: true, items: [] } }), async (page) => {
      await page.locator('#hist-empty:not([hidden])').waitFor();
      await page.evaluate((i) => { window.__stub.state.history.items = [i]; window.appHistory(); }, ITEMS[1]);
      await page.waitForFunction(() => document.querySelectorAll('#hist-list .hist-item').length === 1);
      assert.equal(await page.locator('#hist-empty').isHidden(), true);
    });
  });
});

describe('shortcut capture without a trap', { concurrency: 4 }, () => {
  // What the capture answered, and what the page makes of it: committed, or kept with a line.
  const CAPTURES = [
    { combo: 'esc', commit: false, kind: 'info', text: 'אָפּגעשטעלט מיט Esc; די שאָרטקאַט בלײַבט ווי געווען.' },
    { combo: 'escape', commit: false, kind: 'info' },
    { combo: 'a', commit: false, kind: 'error', text: 'אַ שאָרטקאַט דאַרף האָבן Ctrl, Alt, Shift אָדער Win (אַחוץ F1–F12); A אַליין איז ניט געשפּײַכלט.' },
    { combo: 'space', commit: false, kind: 'error' },
    { combo: 'f13', commit: false, kind: 'error' },
    { combo: 'f9', commit: true },
    { combo: 'f12', commit: true },
    { combo: 'ctrl+esc', commit: true },
    { combo: 'shift+q', commit: true },
  ];

  test('Escape keeps the old shortcut, bare keys are refused, the rest is committed', async () => {
    const config = { ...SIGNED_IN, queues: { record_hotkey: CAPTURES.map((c) => ({ ok: true, combo: c.combo })) } };
    await withPage(config, async (page) => {
      await page.locator('#signed-in').waitFor();
      for (const c of CAPTURES) {
        const before = (await calls(page, 'set_hotkey')).length;
        const keysBefore = await keysOf(page, 'yi');
        await row(page, 'yi').locator('.hk-capture').click();
        if (c.commit) {
          await waitCalls(page, 'set_hotkey', before + 1);
          assert.deepEqual((await calls(page, 'set_hotkey'))[before], ['yi', c.combo], c.combo);
          await row(page, 'yi').locator('.hk-saved').waitFor();
          assert.equal(await row(page, 'yi').locator('.hk-msg.ok').textContent(), 'די שאָרטקאַט איז געשפּײַכלט.');
          continue;
        }
        const msg = row(page, 'yi').locator(`.hk-msg.${c.kind}`);
        await msg.waitFor();
        if (c.text) assert.equal(await msg.textContent(), c.text);
        assert.equal((await calls(page, 'set_hotkey')).length, before, `${c.combo} was committed`);
        assert.deepEqual(await keysOf(page, 'yi'), keysBefore, `${c.combo} changed the shortcut shown`);
      }
    });
  });

  test('a visible cancel ends the wait on the page and its answer is ignored', async () => {
    const config = { ...SIGNED_IN, queues: { record_hotkey: [DEFER, { ok: true, combo: 'ctrl+shift+y' }] } };
    await withPage(config, async (page) => {
      await page.locator('#signed-in').waitFor();
      const capture = row(page, 'yi').locator('.hk-capture');
      assert.equal(await capture.textContent(), 'בײַטן');
      assert.equal(await capture.getAttribute('aria-label'), 'בײַטן די קלאַווישן פֿאַר ייִדיש');
      await capture.click();
      await waitCalls(page, 'record_hotkey', 1);
      const cancel = row(page, 'yi').locator('.hk-cancel');
      assert.equal(await cancel.isVisible(), true);
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains('hk-cancel')), true);
      await shot(page, '40-capture-cancel');
      await cancel.click();
      assert.deepEqual(await keysOf(page, 'yi'), ['Ctrl', 'Alt', 'Y']);
      assert.equal(await row(page, 'yi').locator('.hk-msg.info').textContent(), 'אָפּגעזאָגט; די שאָרטקאַט בלײַבט ווי געווען.');
      // The program still waits for its combination: no second capture until it answers.
      assert.equal(await capture.isDisabled(), true);
      await release(page, 'record_hotkey', { ok: true, combo: 'ctrl+q' });
      await page.waitForFunction(() => !document.querySelector('.hk-row[data-lang="yi"] .hk-capture').disabled);
      assert.deepEqual(await calls(page, 'set_hotkey'), [], 'the ignored answer was committed');
      assert.deepEqual(await keysOf(page, 'yi'), ['Ctrl', 'Alt', 'Y']);
      // The next capture is heard again.
      await capture.click();
      await waitCalls(page, 'set_hotkey', 1);
      assert.deepEqual(await calls(page, 'set_hotkey'), [['yi', 'ctrl+shift+y']]);
    });
  });
});

describe('asking before deleting', { concurrency: 4 }, () => {
  const NOW = Date.now();
  const item = (id, state, text) => ({ id, start_ms: NOW - Number(id[0]) * 1000, language: 'yi', seconds: 1, state, text: text || '', error: state === 'failed' ? 'x' : '' });
  const HISTORY = { enabled: true, items: [item('1-1', 'failed'), item('2-2', 'failed'), item('3-3', 'done', 'a'), item('4-4', 'transcribing')] };
  const start = async (page) => {
    await page.locator('#signed-in').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('#hist-list .hist-item').length === 4);
  };
  const choose = async (page, value) => {
    await page.locator('#ask[open]').waitFor();
    const text = await page.locator('#ask-text').textContent();
    await page.click(value ? `#ask-choices button[data-value="${value}"]` : '#ask-choices button[data-value=""]');
    await page.waitForFunction(() => !document.getElementById('ask').open);
    return text;
  };

  // Each row: what the user does, what is asked (its counts), the choice, and what the program
  // is then told (or nothing).
  const CASES = [
    { act: '#logout', choice: 'keep', asks: /^3 רעקאָרדירונגען זענען נאָך ניט טראַנסקריבירט\. די היסטאָריע \(4\)/, op: 'logout', args: [{ delete_history: false }], left: 4 },
    { act: '#logout', choice: 'delete', asks: /^3 /, op: 'logout', args: [{ delete_history: true }], left: 0 },
    { act: '#logout', choice: null, asks: /^3 /, op: 'logout', args: null, left: 4 },
    { act: '#hist-enabled', choice: 'keep', asks: /1 טעקסט איז שוין אָפּגעהיט/, op: 'history_set', args: [false, { delete_texts: false }], left: 4 },
    { act: '#hist-enabled', choice: 'delete', asks: /1 טעקסט/, op: 'history_set', args: [false, { delete_texts: true }], left: 3 },
    { act: '#hist-enabled', choice: null, asks: /1 טעקסט/, op: 'history_set', args: null, left: 4, checked: true },
    { act: '#hist-clear', choice: 'clear', asks: /^אַלע 4 דיקטירונגען .* 3 רעקאָרדירונגען וואָס זענען נאָך ניט טראַנסקריבירט/, op: 'history_clear', args: [], left: 0 },
    { act: '#hist-clear', choice: null, asks: /^אַלע 4 /, op: 'history_clear', args: null, left: 4 },
  ];
  for (const c of CASES) {
    test(`${c.act} asks first, naming how many; choice ${c.choice}`, async () => {
      await withPage({ ...SIGNED_IN, history: HISTORY }, async (page) => {
        await start(page);
        await page.click(c.act);
        const asked = await choose(page, c.choice);
        assert.match(asked, c.asks);
        if (c.args) {
          await waitCalls(page, c.op, 1);
          assert.deepEqual(await calls(page, c.op), [c.args]);
        } else {
          await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
          assert.deepEqual(await calls(page, c.op), [], 'dismissed, yet the program was told');
        }
        assert.equal(await page.evaluate(() => window.__stub.state.history.items.length), c.left);
        if (c.checked) assert.equal(await page.isChecked('#hist-enabled'), true);
        if (c.op === 'logout' && c.args) await page.locator('#signed-out').waitFor();
        if (c.op === 'logout' && !c.args) assert.equal(await page.locator('#signed-in').isVisible(), true);
      });
    });
  }

  test('Escape dismisses the question and the focus goes back', async () => {
    await withPage({ ...SIGNED_IN, history: HISTORY }, async (page) => {
      await start(page);
      await page.focus('#hist-clear');
      await page.keyboard.press('Enter');
      await page.locator('#ask[open]').waitFor();
      await shot(page, '41-ask-clear');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.getElementById('ask').open);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'hist-clear');
      assert.deepEqual(await calls(page, 'history_clear'), []);
    });
  });
});

describe('status and first look', { concurrency: 4 }, () => {
  test('the dot shows an error, and a retry that lands clears it', async () => {
    const failed = { id: '1-1', start_ms: Date.now(), language: 'yi', seconds: 1, state: 'failed', text: '', error: 'קיין פֿאַרבינדונג' };
    await withPage({ ...SIGNED_IN, history: { enabled: true, items: [failed] } }, async (page) => {
      await page.locator('#signed-in').waitFor();
      await page.waitForFunction(() => document.querySelectorAll('#hist-list .hist-item').length === 1);
      await page.evaluate(() => window.appStatus('⚠️ קיין פֿאַרבינדונג מיטן סערווער'));
      assert.match(await page.locator('#status-dot').getAttribute('class'), /\berror\b/);
      // A list push that changes nothing for the failed one keeps the error.
      await page.evaluate(() => window.appHistory());
      await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
      assert.equal(await page.locator('#status').textContent(), '⚠️ קיין פֿאַרבינדונג מיטן סערווער');
      await page.evaluate((d) => { window.__stub.state.history.items = [d]; window.appHistory(); }, { ...failed, state: 'done', text: 'שלום' });
      await page.waitForFunction(() => document.getElementById('status').textContent === 'גרייט צו דיקטירן');
      assert.doesNotMatch(await page.locator('#status-dot').getAttribute('class'), /\berror\b/);
    });
  });

  for (const tray of [true, false]) {
    test(`a first look once after the first sign-in (tray ${tray ? 'there' : 'missing'})`, async () => {
      const config = { tray, queues: { account_lookup: [{ ok: true, exists: true, name: 'Sore' }, { ok: true, exists: true, name: 'Sore' }], account_login: [{ ok: true, name: 'Sore', token: 't' }, { ok: true, name: 'Sore', token: 't' }] } };
      await withPage(config, async (page) => {
        const signIn = async () => {
          await submitEmail(page, EMAIL);
          await page.locator('#f-login').waitFor();
          await page.fill('#f-login-pin', '1234');
          await page.click('#f-login button[type=submit]');
          await page.locator('#signed-in').waitFor();
        };
        await signIn();
        await page.locator('#intro').waitFor();
        assert.equal(await page.locator('#intro-tray').isVisible(), tray);
        assert.equal(await page.locator('#intro-no-tray').isVisible(), !tray);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'intro-done');
        await shot(page, tray ? '42-first-look' : '43-first-look-no-tray');
        await page.click('#intro-done');
        assert.equal(await page.locator('#intro').isVisible(), false);
        // Remembered by the program, so a later start does not show it either.
        assert.deepEqual(await calls(page, 'set_intro_seen'), [[]]);
        assert.equal(await page.evaluate(() => document.activeElement.closest('.hk-row').dataset.lang), 'yi');
        // Signed out and in again: straight to the first control, no first look.
        await page.click('#logout');
        await signIn();
        assert.equal(await page.locator('#intro').isVisible(), false);
        assert.equal(await page.evaluate(() => document.activeElement.classList.contains('hk-capture')), true);
      });
    });
  }

  test('Escape closes the log panel and the focus returns to its button', async () => {
    const config = { queues: { view_logs: [{ ok: true, path: '/tmp/t/startup.log', text: 'a\nb' }, { ok: true, path: '/tmp/t/startup.log' }] } };
    await withPage(config, async (page) => {
      await toEmailForm(page);
      await page.click('#view-logs');
      await page.locator('#logs-panel').waitFor();
      await page.focus('#logs-text');
      await page.keyboard.press('Escape');
      await page.locator('#logs-panel').waitFor({ state: 'hidden' });
      assert.equal(await page.evaluate(() => document.activeElement.id), 'view-logs');
      // The path of a log opened elsewhere is one isolated left-to-right run.
      await page.click('#view-logs');
      await page.locator('#logs-msg bdi[dir="ltr"]').waitFor();
      assert.equal(await page.locator('#logs-msg bdi').textContent(), '/tmp/t/startup.log');
    });
  });
});

describe('accessibility audit', { concurrency: 4 }, () => {
  const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  const ITEMS = [
    { id: '2-2', start_ms: Date.now(), language: 'en', seconds: 2, state: 'failed', text: '', error: 'קיין פֿאַרבינדונג מיטן סערווער' },
    { id: '1-1', start_ms: Date.now() - 60000, language: 'yi', seconds: 1, state: 'done', text: 'a text', error: '' },
  ];
  const LOG = { ok: true, path: '/tmp/t/startup.log', text: 'line one\nline two' };
  // Each state: the stub's configuration and what brings the page there.
  const STATES = [
    { name: 'without the bridge', config: null, ready: '#no-bridge' },
    { name: 'loading', config: { queues: { get_state: [DEFER] } }, ready: '#loading' },
    { name: 'load error', config: { queues: { get_state: [{ ok: false, error: 'broken' }] } }, ready: '#load-error' },
    { name: 'sign-in', config: {}, ready: '#f-email' },
    {
      name: 'sign-in error', config: { queues: { account_lookup: [{ ok: false, error: 'server 502' }] } },
      go: (page) => submitEmail(page, EMAIL), ready: '#f-email-form-error',
    },
    { name: 'register', config: { queues: { account_lookup: [{ ok: true, exists: false }] } }, go: (page) => submitEmail(page, EMAIL), ready: '#f-register' },
    { name: 'signed in with history', config: { ...SIGNED_IN, history: { enabled: true, items: ITEMS } }, ready: '#hist-list .hist-item' },
    { name: 'history off', config: { ...SIGNED_IN, history: { enabled: false, items: [] } }, ready: '#hist-off-note' },
    {
      name: 'capturing', config: { ...SIGNED_IN, queues: { record_hotkey: [DEFER] } },
      go: (page) => row(page, 'he').locator('.hk-capture').click(), ready: '.hk-cancel:not([hidden])',
    },
    {
      name: 'shortcut refused', config: { ...SIGNED_IN, queues: { record_hotkey: [{ ok: true, combo: 'a' }] } },
      go: (page) => row(page, 'yi').locator('.hk-capture').click(), ready: '.hk-msg.error',
    },
    {
      name: 'status error', config: SIGNED_IN,
      go: (page) => page.evaluate(() => window.appStatus('⚠️ קיין פֿאַרבינדונג מיטן סערווער')), ready: '#status-dot.error',
    },
    { name: 'logs', config: { ...SIGNED_IN, queues: { view_logs: [LOG] } }, go: (page) => page.click('#view-logs'), ready: '#logs-panel' },
    {
      name: 'update banner', config: SIGNED_IN,
      go: (page) => page.evaluate(() => window.appUpdate('58', 'https://example.org/s.exe')), ready: '#update',
    },
    {
      name: 'update failed', config: SIGNED_IN,
      go: (page) => page.evaluate(() => window.appUpdateFailed('the download broke off')), ready: '#update-error',
    },
    {
      name: 'asking before clearing', config: { ...SIGNED_IN, history: { enabled: true, items: ITEMS } },
      go: async (page) => { await page.locator('#hist-list .hist-item').first().waitFor(); await page.click('#hist-clear'); }, ready: '#ask[open]',
    },
    {
      name: 'first look',
      config: { queues: { account_lookup: [{ ok: true, exists: false }], account_register: [{ ok: true, name: 'S', token: 't' }] } },
      go: async (page) => {
        await submitEmail(page, EMAIL);
        await page.locator('#f-register').waitFor();
        await page.fill('#f-register-name', 'S');
        await page.fill('#f-register-phone', '1');
        await page.fill('#f-register-pin', '1234');
        await page.click('#f-register button[type=submit]');
      },
      ready: '#intro',
    },
  ];

  for (const s of STATES) {
    test(`no violation: ${s.name}`, async () => {
      await withPage(s.config, async (page) => {
        if (s.go) {
          if (s.config) await page.locator('#foot').waitFor();
          await s.go(page);
        }
        await page.locator(s.ready).first().waitFor();
        // Transitions (the focus ring, the pulse) at rest before colours are read.
        await page.evaluate(() => new Promise((r) => setTimeout(r, 250)));
        await page.evaluate(AXE);
        const violations = await page.evaluate(async () => {
          const r = await window.axe.run(document, { resultTypes: ['violations'], preload: false });
          return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ') + ' — ' + n.failureSummary) }));
        });
        assert.deepEqual(violations, [], JSON.stringify(violations, null, 1));
      });
    });
  }
});

test('the focus ring stands out at least 3:1 from what is behind it', async () => {
  const done = { id: '1-1', start_ms: Date.now(), language: 'yi', seconds: 1, state: 'done', text: 'a', error: '' };
  await withPage({ ...SIGNED_IN, history: { enabled: true, items: [done] } }, async (page) => {
    await page.locator('#hist-list .hist-item').waitFor();
    await page.keyboard.press('Tab');
    const lum = (rgb) => {
      const c = rgb.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => v / 255)
        .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
      return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    };
    for (const sel of ['.hk-row .hk-capture', '.hk-row .hk-preset', '#hist-enabled', '#hist-paste', '#hist-clear', '.hist-copy', '#view-logs', '#logout']) {
      await page.focus(sel);
      const ring = await page.evaluate((s) => {
        const el = document.querySelector(s);
        const cs = getComputedStyle(el);
        // The colour the ring is painted on: the nearest ancestor with a background.
        let p = el.parentElement;
        while (p && /rgba\(0, 0, 0, 0\)|transparent/.test(getComputedStyle(p).backgroundColor)) p = p.parentElement;
        return { style: cs.outlineStyle, width: parseFloat(cs.outlineWidth), color: cs.outlineColor, behind: p ? getComputedStyle(p).backgroundColor : 'rgb(255, 255, 255)' };
      }, sel);
      assert.notEqual(ring.style, 'none', `${sel} shows no focus ring`);
      assert.ok(ring.width >= 2, `${sel}: ring ${ring.width}px`);
      const [a, b] = [lum(ring.color), lum(ring.behind)].sort((x, y) => y - x);
      const ratio = (a + 0.05) / (b + 0.05);
      assert.ok(ratio >= 3, `${sel}: ring ${ring.color} on ${ring.behind} is ${ratio.toFixed(2)}:1`);
    }
  });
});

test('every button of the signed-in screen has a name of its own', async () => {
  const item = (id, state, language) => ({ id, start_ms: Date.now() - Number(id[0]) * 60000, language, seconds: 1, state, text: state === 'done' ? 'a' : '', error: state === 'failed' ? 'x' : '' });
  const items = [item('1-1', 'done', 'yi'), item('2-2', 'done', 'en'), item('3-3', 'failed', 'he'), item('4-4', 'failed', 'yi')];
  await withPage({ ...SIGNED_IN, history: { enabled: true, items } }, async (page) => {
    await page.waitForFunction(() => document.querySelectorAll('#hist-list .hist-item').length === 4);
    const names = await page.evaluate(() => [...document.querySelectorAll('#signed-in button, #signed-in select')]
      .filter((b) => b.offsetParent !== null)
      .map((b) => (b.getAttribute('aria-label') || b.textContent).trim()));
    const twice = names.filter((n, i) => names.indexOf(n) !== i);
    assert.deepEqual(twice, [], 'buttons that read the same: ' + JSON.stringify(twice));
    assert.ok(names.length >= 3 + 3 + 2 + 2 + 4, names.join(' | '));
  });
});

test('Enter on a question to delete keeps everything', async () => {
  const done = { id: '1-1', start_ms: Date.now(), language: 'yi', seconds: 1, state: 'done', text: 'a', error: '' };
  await withPage({ ...SIGNED_IN, history: { enabled: true, items: [done] } }, async (page) => {
    await page.locator('#hist-list .hist-item').waitFor();
    await page.click('#hist-clear');
    await page.locator('#ask[open]').waitFor();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.getElementById('ask').open);
    assert.deepEqual(await calls(page, 'history_clear'), []);
    assert.equal(await page.locator('#hist-list .hist-item').count(), 1);
  });
});
