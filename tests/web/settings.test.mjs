// The settings screen against the fake native side: every change goes out as
// the bridge call the app expects, and the screen shows what comes back.
// Also dictation from the editor's microphone button.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser, qlapp, calls, editorText, screenshot } from './harness.mjs';

const web = sharedBrowser();

async function settings(config = {}) {
  const r = await web.open({ config });
  await qlapp(r.page, 'openSettings');
  await r.page.waitForSelector('.engine.selected');
  return r;
}

const last = async (page, method) => (await calls(page, method)).at(-1);
const waitCall = (page, method, n = 1) => page.waitForFunction(
  ([m, k]) => window.__fake.calls.filter((c) => c.method === m).length >= k, [method, n]);
const msg = (page, section) => page.textContent(`.sec-msg[data-section=${section}]`);

describe('settings', () => {
  test('engine and languages: changes go out and the answer is shown', async () => {
    const { page, context, errors } = await settings({ supportedLocales: ['en-US'] });
    await page.click('label[for=engine-whisper]');
    await waitCall(page, 'setConfig');
    assert.deepEqual((await last(page, 'setConfig')).args, { engine: 'whisper' });
    await page.waitForSelector('#engine-whisper:checked');
    assert.match(await page.textContent('label[for=engine-whisper]'), /Download the Small model below to use Whisper\./);

    // Languages are tidied, capped at three, reordered and removed.
    await page.fill('#lang-input', 'de_de');
    await page.press('#lang-input', 'Enter');
    await page.waitForSelector('.chip[data-locale="de-DE"]');
    assert.deepEqual((await last(page, 'setConfig')).args, { locales: ['en-US', 'de-DE'] });
    assert.match(await page.textContent('.chip[data-locale="de-DE"]'), /German/);

    const before = (await calls(page, 'setConfig')).length;
    await page.fill('#lang-input', 'not a code');
    await page.click('#lang-add');
    assert.match(await msg(page, 'speech'), /not a language code/);
    await page.fill('#lang-input', 'DE-de');
    await page.click('#lang-add');
    assert.match(await msg(page, 'speech'), /already in the list/);
    assert.equal((await calls(page, 'setConfig')).length, before, 'nothing was sent for bad input');

    await page.fill('#lang-input', 'fr');
    await page.click('#lang-add');
    await page.waitForSelector('.chip[data-locale="fr"]');
    assert.equal(await page.isDisabled('#lang-input'), true, 'three languages fill the list');
    await page.click('button[aria-label="Move fr up"]');
    await page.waitForFunction(() => [...document.querySelectorAll('.chip')].map((c) => c.dataset.locale).join() === 'en-US,fr,de-DE');
    await page.click('button[aria-label="Remove en-US"]');
    await page.waitForFunction(() => [...document.querySelectorAll('.chip')].map((c) => c.dataset.locale).join() === 'fr,de-DE');
    assert.deepEqual((await last(page, 'setConfig')).args, { locales: ['fr', 'de-DE'] });
    // Only the built-in recognizer's own languages count as installed.
    await page.click('label[for=engine-apple]');
    await page.waitForSelector('.chip[data-locale="fr"] .chip-warn');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a build without local Whisper shows the engine and the downloads as unavailable, and why', async () => {
    const reason = /This build of Quillet has no local Whisper\. Build Quillet with whisper\.cpp to use it \(see the README\)\./;
    for (const engine of ['apple', 'whisper']) {
      const { page, context } = await settings({ whisperAvailable: false, downloaded: ['base'], speech: { engine } });
      assert.match(await page.textContent('label[for=engine-whisper]'), reason, engine);
      assert.equal(await page.isDisabled('#engine-whisper'), true, engine);
      assert.equal(await page.isChecked('#engine-whisper'), engine === 'whisper', 'the stored engine still shows');
      assert.equal(await page.isDisabled('#engine-openai'), false, 'the other engines stay open');

      assert.match(await page.textContent('#models-unavailable'), reason);
      for (const key of ['small', 'turbo']) {
        assert.equal(await page.isDisabled(`[data-model=${key}] button:has-text("Download")`), true, key);
        assert.equal(await page.isDisabled(`#model-${key}`), true, key);
      }
      assert.equal(await page.isDisabled('[data-model=base] button:has-text("Delete")'), false, 'a model on disk can go');
      assert.match(await page.textContent('#video-engine'), /transcribed with the engine chosen under Speech/);
      await page.click('label[for=engine-whisper]', { force: true });
      await page.click('[data-model=small] button:has-text("Download")', { force: true });
      assert.deepEqual([(await calls(page, 'setConfig')).length, (await calls(page, 'downloadModel')).length], [0, 0]);
      await context.close();
    }
  });

  test('pasting into other apps: entries are added, changed and removed through setMac', async () => {
    const { page, context, errors } = await settings({ mac: { deliveryMethods: { Emacs: 'shift+insert' }, lastTargetClass: 'kitty' } });
    const classes = () => page.$$eval('#delivery [data-window-class]', (li) => li.map((x) => x.dataset.windowClass).join());
    const sent = async () => (await last(page, 'setMac')).args;
    assert.equal(await page.inputValue('[data-window-class=Emacs] select'), 'shift+insert');
    assert.match(await page.textContent('#delivery'), /Terminals are recognised automatically/);

    // The last window dictated into is offered.
    await page.click('#delivery-last:has-text("Last used: kitty")');
    assert.equal(await page.inputValue('#delivery-class'), 'kitty');
    await page.selectOption('#delivery-method', 'type');
    await page.click('#delivery-add');
    await page.waitForFunction(() => document.querySelectorAll('#delivery [data-window-class]').length === 2);
    assert.deepEqual(await sent(), { deliveryMethods: { Emacs: 'shift+insert', kitty: 'type' } });
    assert.equal(await classes(), 'Emacs,kitty');
    assert.equal(await page.inputValue('#delivery-class'), '');
    assert.equal(await page.isHidden('#delivery-last'), true, 'kitty is in the list now');

    await page.selectOption('[data-window-class=Emacs] select', 'ctrl+v');
    await waitCall(page, 'setMac', 2);
    assert.deepEqual(await sent(), { deliveryMethods: { Emacs: 'ctrl+v', kitty: 'type' } });

    // Input the native side would not keep is caught here and nothing is sent.
    for (const [typed, message] of [
      ['  ', /Type a window class first/],
      ['KITTY', /KITTY is already in the list/],
      ['x'.repeat(257), /at most 256 bytes/],
    ]) {
      await page.fill('#delivery-class', typed);
      await page.press('#delivery-class', 'Enter');
      assert.match(await msg(page, 'delivery'), message, typed);
    }
    assert.equal((await calls(page, 'setMac')).length, 2);

    await page.click('button[aria-label="Remove kitty"]');
    await page.waitForFunction(() => document.querySelectorAll('#delivery [data-window-class]').length === 1);
    assert.deepEqual(await sent(), { deliveryMethods: { Emacs: 'ctrl+v' } });
    assert.equal(await page.isVisible('#delivery-last'), true, 'offered again');
    assert.deepEqual(await page.evaluate(() => window.__fake.mac.deliveryMethods), { Emacs: 'ctrl+v' });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('service keys go out once and only their hints are ever shown', async () => {
    const { page, context } = await settings();
    const secret = 'sk-proj-THISisAverySECRETkeyWXYZ';
    await page.fill('#key-openai', `  ${secret}\n`);
    await page.click('.key-row[data-provider=openai] button:has-text("Save")');
    await page.waitForFunction(() => document.querySelector('.key-row[data-provider=openai] .key-hint').textContent.includes('…'));
    assert.deepEqual((await last(page, 'setKey')).args, { provider: 'openai', key: secret });
    assert.equal(await page.textContent('.key-row[data-provider=openai] .key-hint'), 'Key saved: sk-…WXYZ');
    assert.equal(await page.inputValue('#key-openai'), '', 'the field is emptied');
    const everything = await page.evaluate(() => document.documentElement.outerHTML + JSON.stringify([...document.querySelectorAll('input')].map((i) => i.value)));
    assert.ok(!everything.includes('SECRET'), 'the key appears nowhere in the page');

    // A short key hints as "set"; an empty field sends nothing; Remove deletes.
    await page.fill('#key-gemini', 'AIza1234');
    await page.press('#key-gemini', 'Enter');
    await page.waitForFunction(() => document.querySelector('.key-row[data-provider=gemini] .key-hint').textContent === 'Key saved');
    const sent = (await calls(page, 'setKey')).length;
    await page.click('.key-row[data-provider=gemini] button:has-text("Save")');
    assert.match(await msg(page, 'speech'), /Paste your Gemini key first/);
    assert.equal((await calls(page, 'setKey')).length, sent);
    await page.click('.key-row[data-provider=gemini] button:has-text("Remove")');
    await page.waitForFunction(() => document.querySelector('.key-row[data-provider=gemini] .key-hint').textContent === 'Not set');
    assert.deepEqual((await last(page, 'setKey')).args, { provider: 'gemini', key: '' });
    // Where to get a key opens in the browser, through the app.
    await page.click('.key-row[data-provider=openai] button:has-text("Get a key")');
    await waitCall(page, 'openUrl');
    assert.deepEqual((await last(page, 'openUrl')).args, { url: 'https://platform.openai.com/api-keys' });
    await context.close();
  });

  test('service addresses are saved as typed and Check reports whether a key works', async () => {
    const { page, context } = await settings({ workingKey: 'sk-works' });
    assert.equal(await page.isHidden('#check-openai'), true, 'nothing to check without a key');
    await page.fill('#address-openai', ' http://127.0.0.1:8080 ');
    await page.press('#address-openai', 'Enter');
    await waitCall(page, 'setConfig');
    assert.deepEqual((await last(page, 'setConfig')).args, { addresses: { openai: 'http://127.0.0.1:8080' } });
    await page.waitForFunction(() => window.__fake.speech.addresses.openai === 'http://127.0.0.1:8080');

    await page.fill('#key-openai', 'sk-works');
    await page.click('.key-row[data-provider=openai] button:has-text("Save")');
    await page.waitForFunction(() => !document.querySelector('#check-openai').hidden);
    await page.click('#check-openai');
    await page.waitForFunction(() => /The OpenAI key works/.test(document.body.textContent));
    assert.deepEqual((await last(page, 'checkKey')).args, { provider: 'openai' }, 'the page never sends the key to check');
    await page.fill('#key-openai', 'sk-broken');
    await page.click('.key-row[data-provider=openai] button:has-text("Save")');
    await page.waitForFunction(() => !document.querySelector('#check-openai').disabled);
    await page.click('#check-openai');
    await page.waitForFunction(() => /OpenAI rejected the key\./.test(document.body.textContent));
    await context.close();
  });

  test('Whisper models: download with progress, cancel, failure, success, choose, delete', async () => {
    const { page, context } = await settings({ downloaded: ['base'] });
    const row = '[data-model=small]';
    await page.click(`${row} >> text=Download`);
    await waitCall(page, 'downloadModel');
    assert.deepEqual((await last(page, 'downloadModel')).args, { key: 'small' });
    await page.evaluate(() => window.__fake.progress('small', 0.25));
    await page.waitForFunction(() => document.querySelector('[data-model=small] .pct')?.textContent === '25%');
    assert.equal(await page.$eval(`${row} progress`, (p) => p.value), 0.25);

    await page.click(`${row} >> text=Cancel`);
    await waitCall(page, 'cancelDownload');
    assert.deepEqual((await last(page, 'cancelDownload')).args, { key: 'small' });
    await page.waitForSelector(`${row} >> text=Download`);

    // A failed download shows the downloader's message on the model.
    await page.click(`${row} >> text=Download`);
    await page.evaluate(() => window.__fake.progress('small', 0.5));
    await page.evaluate(() => window.__fake.finishDownload('small', 'Download interrupted: The network connection was lost. Click Download to continue.'));
    await page.waitForSelector(`${row} .model-error`);
    assert.match(await page.textContent(`${row} .model-error`), /Download interrupted/);

    await page.click(`${row} >> text=Download`);
    await page.evaluate(() => window.__fake.progress('small', 0.9));
    await page.evaluate(() => window.__fake.finishDownload('small'));
    await page.waitForSelector(`${row} >> text=Downloaded`);
    assert.equal(await page.$(`${row} .model-error`), null);

    // Choosing the model to use.
    await page.click('[data-model=base] label');
    await page.waitForSelector('#model-base:checked');
    assert.deepEqual((await last(page, 'setConfig')).args, { whisperModel: 'base' });

    // Deleting asks once more.
    await page.click('[data-model=base] >> text=Delete');
    assert.equal((await calls(page, 'deleteModel')).length, 0);
    await page.click('[data-model=base] >> text=/Delete 148 MB/');
    await waitCall(page, 'deleteModel');
    assert.deepEqual((await last(page, 'deleteModel')).args, { key: 'base' });
    await page.waitForSelector('[data-model=base] >> text=Download');
    await context.close();
  });

  test('Whisper first: the recommended model on a first run, then one line offering the switch', async () => {
    const { page, context, errors } = await settings({ speech: { recommendedModel: 'turbo' } });
    // Nothing on disk: the model that suits this computer leads the list, with its size and speed.
    const recommend = await page.textContent('#models-recommend');
    assert.match(recommend, /Recommended for this computer: Large v3 Turbo/);
    assert.match(recommend, /574 MB\. The best/);
    assert.equal(await page.isHidden('#engine-suggest'), true, 'nothing to switch to yet');
    await page.click('#models-recommend >> text=Download Large v3 Turbo');
    await waitCall(page, 'downloadModel');
    assert.deepEqual((await last(page, 'setConfig')).args, { whisperModel: 'turbo' }, 'the recommended model is the one used');
    assert.deepEqual((await last(page, 'downloadModel')).args, { key: 'turbo' });
    await page.waitForSelector('#models-recommend', { state: 'detached' });

    await page.evaluate(() => window.__fake.finishDownload('turbo'));
    await page.waitForSelector('#engine-suggest:not([hidden])');
    await page.click('#engine-suggest >> text=Use Whisper');
    await page.waitForSelector('#engine-whisper:checked');
    assert.deepEqual((await last(page, 'setConfig')).args, { engine: 'whisper' });
    await page.waitForSelector('#engine-suggest', { state: 'hidden' });
    assert.deepEqual(errors, []);
    await context.close();

    // Someone who picked the built-in recogniser on purpose is not asked, and a model on disk hides the recommendation.
    const chosen = await settings({ downloaded: ['small'], speech: { engineChosen: true } });
    assert.equal(await chosen.page.isHidden('#engine-suggest'), true);
    assert.equal(await chosen.page.$('#models-recommend'), null);
    await chosen.context.close();

    // A model on disk other than the chosen one: switching also picks the downloaded model.
    const other = await settings({ downloaded: ['base'] });
    await other.page.click('#engine-suggest >> text=Use Whisper');
    await waitCall(other.page, 'setConfig');
    assert.deepEqual((await last(other.page, 'setConfig')).args, { engine: 'whisper', whisperModel: 'base' });
    await other.context.close();
  });

  test('where the desktop binds the shortcuts, Settings shows what it gave and the two that replace the taps', async () => {
    const { page, context, errors } = await settings({
      mac: { desktopShortcuts: { record: 'Ctrl+Alt+R', editor: '', toggle: 'Super+D', live: '' } },
    });
    assert.match(await page.textContent('[data-hotkey=record]'), /The desktop gave it Ctrl\+Alt\+R\./);
    assert.match(await page.textContent('[data-hotkey=editor]'), /Not bound yet/);
    assert.equal(await page.textContent('#desktop-toggle'), 'Super+D');
    assert.equal(await page.textContent('#desktop-live'), '—');
    assert.match(await page.textContent('#control-taps-desc'), /cannot be seen on Wayland/);
    assert.deepEqual(errors, []);
    await context.close();

    // Where the app binds them (X11) none of that shows.
    const x11 = await settings();
    assert.equal(await x11.page.$('[data-desktop-shortcut]'), null);
    assert.doesNotMatch(await x11.page.textContent('#set-shortcuts'), /null|undefined/);
    assert.match(await x11.page.textContent('#control-taps-desc'), /Double-tap Control/);
    await x11.context.close();
  });

  test('shortcuts are captured from the keys pressed', async () => {
    const { page, context } = await settings({ takenLabels: ['Control+Alt+Space'] });
    assert.equal(await page.textContent('#hotkey-record'), 'Control+Alt+R');
    const cases = [
      // [keys pressed, row, keyCode, modifiers, label shown]
      ['Control+Alt+KeyK', 'record', 40, 0x1800, 'Control+Alt+K'],
      ['Control+Shift+Space', 'record', 49, 0x1200, 'Control+Shift+Space'],
      ['Meta+F5', 'editor', 96, 0x0100, 'Super+F5'],
      ['Alt+Shift+Digit1', 'editor', 18, 0x0a00, 'Alt+Shift+1'],
    ];
    for (const [keys, which, keyCode, modifiers, label] of cases) {
      const n = (await calls(page, 'setHotkey')).length;
      await page.click(`[data-hotkey=${which}] >> text=Change`);
      await page.waitForSelector(`#capture-${which}`);
      await waitCall(page, 'captureHotkey', n + 1);
      await page.keyboard.press(keys);
      await waitCall(page, 'setHotkey', n + 1);
      assert.deepEqual((await last(page, 'setHotkey')).args, { which, keyCode, modifiers }, keys);
      await page.waitForFunction(([w, l]) => document.querySelector(`#hotkey-${w}`)?.textContent === l, [which, label]);
    }
    assert.deepEqual((await calls(page, 'captureHotkey')).map((c) => c.args), [{ on: true }, { on: true }, { on: true }, { on: true }]);

    // A key without Control, Alt or Super is refused here; Escape gives the shortcuts back.
    const sent = (await calls(page, 'setHotkey')).length;
    await page.click('[data-hotkey=record] >> text=Change');
    await page.keyboard.press('Shift+KeyK');
    assert.equal(await msg(page, 'shortcuts'), 'A shortcut needs Control, Alt or Super.');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#hotkey-record');
    assert.deepEqual((await last(page, 'captureHotkey')).args, { on: false });
    assert.equal((await calls(page, 'setHotkey')).length, sent);
    assert.equal(await page.textContent('#hotkey-record'), 'Control+Shift+Space');
    assert.equal(await page.evaluate(() => window.__quillet.app.mode), 'settings', 'Escape while capturing stays in settings');

    // A shortcut another app holds: the message, and the old shortcut stays.
    await page.click('[data-hotkey=record] >> text=Change');
    await page.keyboard.press('Control+Alt+Space');
    await page.waitForFunction(() => document.querySelector('.sec-msg[data-section=shortcuts]').textContent.includes('used by another app'));
    assert.equal(await msg(page, 'shortcuts'), 'Control+Alt+Space is used by another app. Choose another.');
    assert.equal(await page.textContent('#hotkey-record'), 'Control+Shift+Space');

    await page.click('text=Reset shortcuts');
    await page.waitForFunction(() => document.querySelector('#hotkey-record').textContent === 'Control+Alt+R');
    assert.equal(await page.textContent('#hotkey-editor'), 'Control+Alt+E');
    await context.close();
  });

  test('Control taps, OBS, video folders, login and accessibility', async () => {
    const { page, context } = await settings({ mac: { accessibility: false }, fail: {} });
    await page.click('label[for=control-taps]');
    await waitCall(page, 'setMac');
    assert.deepEqual((await last(page, 'setMac')).args, { controlTaps: false });

    await page.click('label[for=obs-enabled]');
    await page.waitForFunction(() => document.querySelector('#obs-enabled').checked);
    assert.deepEqual((await last(page, 'setMac')).args, { obsEnabled: true });

    const setMacs = (await calls(page, 'setMac')).length;
    for (const bad of ['70000', '0', 'abc']) {
      await page.fill('#obs-port', bad);
      await page.press('#obs-port', 'Enter');
      assert.equal(await msg(page, 'obs'), 'The port is a number from 1 to 65535.', bad);
    }
    assert.equal((await calls(page, 'setMac')).length, setMacs);
    await page.fill('#obs-port', '4456');
    await page.press('#obs-port', 'Enter');
    await waitCall(page, 'setMac', setMacs + 1);
    assert.deepEqual((await last(page, 'setMac')).args, { obsPort: 4456 });

    await page.fill('#obs-password', 'hunter2-secret');
    await page.press('#obs-password', 'Enter');
    await page.waitForFunction(() => document.querySelector('#set-obs .key-hint').textContent === 'Password set');
    assert.deepEqual((await last(page, 'setMac')).args, { obsPassword: 'hunter2-secret' });
    assert.equal(await page.inputValue('#obs-password'), '');
    assert.ok(!(await page.content()).includes('hunter2'));
    await page.click('#set-obs >> text=Clear');
    await page.waitForFunction(() => document.querySelector('#set-obs .key-hint').textContent === 'No password');
    assert.deepEqual((await last(page, 'setMac')).args, { obsPassword: '' });

    await page.click('text=Test connection');
    await page.waitForFunction(() => document.querySelector('.obs-result').textContent === 'Connected to OBS 29.0.2');

    // The section names the engine new videos go to; the fake side has local Whisper.
    assert.equal(await page.$('#video-unavailable'), null);
    assert.match(await page.textContent('#video-engine'), /with Whisper on this computer/);

    // The folder chooser keeps the call open until the person picks.
    await page.click('text=Add folder…');
    await page.waitForSelector('text=Choose a folder in the dialog…');
    await page.evaluate(() => window.__fake.chooseFolder('/home/me/Videos/Screen recordings'));
    await page.waitForSelector('[data-path="/home/me/Videos/Screen recordings"]');
    await page.click('[data-path="/home/me/Videos/Screen recordings"] button:has-text("Remove")');
    await page.waitForSelector('text=No folders yet.');
    assert.deepEqual((await last(page, 'removeVideoFolder')).args, { path: '/home/me/Videos/Screen recordings' });

    assert.equal(await page.textContent('#accessibility-state'), 'Not allowed');
    await page.click('#set-system >> text=Open settings');
    await waitCall(page, 'openAccessibility');
    await page.click('label[for=login-item]');
    await waitCall(page, 'setLogin');
    assert.deepEqual((await last(page, 'setLogin')).args, { on: true });
    await page.waitForFunction(() => document.querySelector('#login-item').checked);
    await context.close();
  });

  test('a refused login change shows the reason and the real state', async () => {
    const message = 'Could not change Open at Login: the autostart folder is read-only.';
    const { page, context } = await settings({ fail: { setLogin: { code: 'login', message } } });
    await page.click('label[for=login-item]');
    await page.waitForFunction(() => document.querySelector('.sec-msg[data-section=system]').textContent !== '');
    assert.equal(await msg(page, 'system'), message);
    await page.waitForFunction(() => !document.querySelector('#login-item').checked);
    await context.close();
  });

  test('the desktop check runs on request and lists each line with its fix', async () => {
    const doctorReport = {
      ok: false,
      checks: [
        { name: 'Session', status: 'ok', detail: 'X11', fix: '' },
        { name: 'Microphone', status: 'problem', detail: 'No microphone input is available right now.', fix: 'Start the sound server.' },
        { name: 'Tray', status: 'warning', detail: 'Nothing hosts tray icons.', fix: 'Add a system tray to your panel.' },
      ],
    };
    const { page, context, errors } = await settings({ doctorReport });
    assert.equal((await calls(page, 'doctor')).length, 0, 'the check does not listen to the microphone unasked');
    await page.click('#doctor-run');
    await page.waitForSelector('#doctor-report');
    const rows = await page.$$eval('#doctor-report .doctor-check', (lis) => lis.map((li) => [li.className, li.textContent]));
    assert.deepEqual(rows.map(([c]) => c), ['doctor-check ok', 'doctor-check problem', 'doctor-check warning']);
    assert.match(rows[1][1], /Microphone: No microphone input is available right now\.Start the sound server\./);
    assert.match(await page.textContent('.doctor-verdict'), /Dictation cannot work yet/);
    assert.equal(await page.textContent('#doctor-run'), 'Check desktop');
    await page.evaluate(() => document.querySelector('#set-system').scrollIntoView());
    await screenshot(page, 'settings-doctor.png');
    assert.deepEqual(errors, []);
    await context.close();

    // A native side without the check says so in the section.
    const bare = await settings();
    await bare.page.click('#doctor-run');
    await bare.page.waitForFunction(() => document.querySelector('.sec-msg[data-section=system]').textContent !== '');
    assert.equal(await msg(bare.page, 'system'), 'The desktop check is not available here.');
    await bare.context.close();
  });

  test('screenshot: settings', async () => {
    const { page, context } = await settings({
      downloaded: ['base'],
      speech: { engine: 'whisper', locales: ['en-US', 'de-DE'], keys: { openai: 'sk-abcdefghijklmnop1234', gemini: '' } },
      mac: {
        videoFolders: ['/home/me/Videos/OBS'], obsEnabled: true, obsPassword: 'x',
        deliveryMethods: { Emacs: 'shift+insert', 'org.wezfurlong.wezterm': 'ctrl+shift+v' }, lastTargetClass: 'kitty',
      },
    });
    await page.evaluate(() => window.__fake.progress('small', 0.42));
    await page.waitForSelector('[data-model=small] progress');
    assert.equal(await page.$eval('[data-model=small] progress', (p) => p.value), 0.42);
    assert.equal(await page.textContent('.key-row[data-provider=openai] .key-hint'), 'Key saved: sk-…1234');
    assert.equal(await page.textContent('.key-row[data-provider=gemini] .key-hint'), 'Not set');
    await screenshot(page, 'settings.png');
    await page.evaluate(() => document.querySelector('#set-models').scrollIntoView());
    await page.waitForTimeout(400);
    await screenshot(page, 'settings-models.png');
    await page.evaluate(() => document.querySelector('#set-shortcuts').scrollIntoView());
    await page.waitForTimeout(400);
    await screenshot(page, 'settings-shortcuts.png');
    await page.evaluate(() => document.querySelector('#set-video').scrollIntoView());
    await page.waitForTimeout(400);
    await screenshot(page, 'settings-system.png');
    await context.close();
  });
});

describe('dictation from the editor', () => {
  test('the microphone records, shows partial text and level, and inserts the result', async () => {
    const { page, context, errors } = await web.open({ config: { stopText: 'and the second part' } });
    await qlapp(page, 'newNote');
    await page.keyboard.type('First part');
    await page.click('#mic');
    await page.waitForSelector('.dictation-bar:not([hidden])');
    await page.waitForFunction(() => document.querySelector('.dict-label').textContent === 'Listening · en-US');
    assert.deepEqual((await last(page, 'start')).args, {});
    await page.evaluate(() => {
      window.__fake.emit('partial', { text: 'and the sec' });
      window.__fake.emit('level', { level: 0.5 });
    });
    await page.waitForFunction(() => document.querySelector('.dict-partial').textContent === 'and the sec');
    assert.ok(await page.$$eval('.level span.on', (s) => s.length) > 0);
    await screenshot(page, 'dictating.png');
    await page.click('.dictation-bar >> text=Stop');
    await page.waitForSelector('.dictation-bar', { state: 'hidden' });
    assert.equal(await editorText(page), 'First part and the second part');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a recording that ends by itself is claimed once; start failures explain themselves', async () => {
    const { page, context } = await web.open({ config: { stopText: 'heard before the limit' } });
    await qlapp(page, 'newNote');
    await page.click('#mic');
    await page.waitForFunction(() => document.querySelector('.dict-label').textContent.startsWith('Listening'));
    await page.evaluate(() => {
      window.__fake.recording = false;
      window.__fake.unclaimed = true;
      window.__fake.emit('transcribing', {});
      window.__fake.emit('ended', { text: 'heard before the limit', reason: 'the 15-minute limit of one recording' });
    });
    await page.waitForSelector('.dictation-bar', { state: 'hidden' });
    assert.equal(await editorText(page), 'heard before the limit');
    assert.equal((await calls(page, 'stop')).length, 1);
    await page.waitForSelector('.toast >> text=/15-minute limit/');
    await context.close();

    const failing = await web.open({
      config: { fail: { start: { code: 'unavailable', message: 'Download the Whisper model first (Settings > Speech), or pick another engine.' } } },
    });
    await qlapp(failing.page, 'newNote');
    await failing.page.click('#mic');
    await failing.page.waitForSelector('.toast >> text=/Download the Whisper model first/');
    await failing.page.click('.toast-action:has-text("Speech settings")');
    await failing.page.waitForSelector('#settings-view:not([hidden])');
    assert.equal(await failing.page.isHidden('.dictation-bar'), true);
    await failing.context.close();
  });
});
