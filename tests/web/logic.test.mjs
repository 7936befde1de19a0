// The page's pure rules, run straight in node: how dictated text is spaced,
// how language codes and key presses are read, and which copy of a note wins
// when the crash journal is replayed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spacedInsert, spacedAppend, noteTitle, notePreview } from '../../www/src/app/text.js';
import { interpretKey } from '../../www/src/app/hotkeys.js';
import { tidyLocale, addLocale, normSpeech, normMac } from '../../www/src/app/settings-model.js';
import { NotesStore } from '../../www/src/app/store.js';

test('dictated text gets a space only where words would run together', () => {
  const cases = [
    // [text before the cursor, dictated, inserted]
    ['', 'Hello', 'Hello'],
    ['Hello', 'world', ' world'],
    ['Hello ', 'world', 'world'],
    ['line\n', 'next', 'next'],
    ['Done.', 'Next one', ' Next one'],
    ['Hello', ', world', ', world'],
    ['Hello', '.', '.'],
    ['(', 'aside', 'aside'],
    ['said "', 'hi', 'hi'],
    ['said "hi"', 'and left', ' and left'],
    ["it's", 'fine', ' fine'],
  ];
  for (const [before, text, want] of cases) assert.equal(spacedInsert(before, text), want, JSON.stringify([before, text]));
  assert.equal(spacedAppend('', 'first'), 'first');
  assert.equal(spacedAppend('first', 'second'), ' second');
  assert.equal(spacedAppend('first\n', 'second'), 'second');
});

test('titles and previews read well without markdown marks', () => {
  assert.equal(noteTitle('\n\n## **Plan** for `May`\nbody'), 'Plan for May');
  assert.equal(noteTitle('- [ ] buy milk'), 'buy milk');
  assert.equal(noteTitle('   \n'), '');
  assert.equal(noteTitle('x'.repeat(200)).length, 80);
  assert.equal(notePreview('Title\n- one\n- **two**\n> quote'), 'one two quote');
});

test('language codes are tidied, and the list keeps three distinct ones', () => {
  const cases = [['en-us', 'en-US'], ['pt_BR', 'pt-BR'], ['DE', 'de'], ['zh-hant-tw', 'zh-Hant-TW'], ['english', ''], ['e', ''], ['en US', ''], ['', '']];
  for (const [raw, want] of cases) assert.equal(tidyLocale(raw), want, raw);
  assert.deepEqual(addLocale(['en-US'], 'EN-us'), ['en-US']);
  assert.deepEqual(addLocale(['en-US', 'de-DE', 'fr'], 'it'), ['en-US', 'de-DE', 'fr']);
});

test('key presses become shortcuts with virtual key codes and modifier bits', () => {
  const key = (code, mods = {}, key = code) => ({ code, key, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });
  const cases = [
    [key('KeyR', { ctrlKey: true, altKey: true }), { kind: 'shortcut', keyCode: 15, modifiers: 0x1800 }],
    [key('KeyA', { metaKey: true }), { kind: 'shortcut', keyCode: 0, modifiers: 0x0100 }],
    [key('F12', { ctrlKey: true, shiftKey: true }), { kind: 'shortcut', keyCode: 111, modifiers: 0x1200 }],
    [key('ArrowUp', { altKey: true }), { kind: 'shortcut', keyCode: 126, modifiers: 0x0800 }],
    [key('Numpad5', { ctrlKey: true }, '5'), { kind: 'shortcut', keyCode: 87, modifiers: 0x1000 }],
    [key('KeyR', { shiftKey: true }), { kind: 'invalid' }],
    [key('KeyR'), { kind: 'invalid' }],
    [key('MediaPlayPause', { ctrlKey: true }), { kind: 'invalid' }],
    [key('ControlLeft', { ctrlKey: true }, 'Control'), { kind: 'modifiers' }],
    [key('Escape'), { kind: 'cancel' }],
    // Latin letters and digits by the character typed, so Dvorak's O key typing r is R; other keys by position.
    [key('KeyO', { ctrlKey: true, altKey: true }, 'r'), { kind: 'shortcut', keyCode: 15, modifiers: 0x1800, preview: 'Control+Alt+R' }],
    [key('Digit1', { ctrlKey: true }, '&'), { kind: 'shortcut', keyCode: 18, preview: 'Control+1' }],
    [key('KeyR', { ctrlKey: true }, 'к'), { kind: 'shortcut', keyCode: 15, preview: 'Control+R' }],
    [key('Semicolon', { metaKey: true }, 'ö'), { kind: 'shortcut', keyCode: 41, modifiers: 0x0100 }],
  ];
  for (const [event, want] of cases) {
    const got = interpretKey(event);
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${event.code} ${k}`);
  }
  assert.equal(interpretKey(key('KeyK', { ctrlKey: true, altKey: true })).preview, 'Control+Alt+K');
});

test('snapshots with missing or mistyped fields read as safe defaults', () => {
  const s = normSpeech({ engine: 'Apple', locales: ['en-US', 3, '', 'de', 'fr', 'it'], models: [{ key: 'base', downloading: true, progress: 7 }, { label: 'no key' }], keys: null });
  assert.equal(s.engine, 'apple');
  assert.deepEqual(s.locales, ['en-US', 'de', 'fr']);
  assert.deepEqual(s.models.map((m) => [m.key, m.progress]), [['base', 1]]);
  assert.deepEqual(s.keys, { openai: '', gemini: '' });
  assert.equal(s.whisperAvailable, true);
  assert.equal(normSpeech({ whisperAvailable: false }).whisperAvailable, false);
  const m = normMac({
    recordHotkey: 'x', obsPort: '80', controlTaps: 'no', videoFolders: ['/a', 1],
    deliveryMethods: { kitty: 'type', xterm: 'Ctrl+V', Emacs: 3 }, lastTargetClass: 7,
  });
  assert.deepEqual([m.recordHotkey.label, m.obsPort, m.controlTaps, m.videoFolders], ['—', 4455, true, ['/a']]);
  assert.deepEqual([m.deliveryMethods, m.lastTargetClass], [{ kitty: 'type' }, '']);
  assert.deepEqual(normMac({ deliveryMethods: ['kitty'] }).deliveryMethods, {});
});

test('replaying the journal keeps the newest copy of each note', async () => {
  const ls = new Map();
  const storage = {
    get length() { return ls.size; },
    key: (i) => [...ls.keys()][i] ?? null,
    getItem: (k) => (ls.has(k) ? ls.get(k) : null),
    setItem: (k, v) => ls.set(k, String(v)),
    removeItem: (k) => ls.delete(k),
  };
  const put = (id, v) => ls.set('ql.journal:' + id, typeof v === 'string' ? v : JSON.stringify(v));
  put('a', { id: 'a', text: 'from journal', rev: 1, updated: 5 });
  put('b', { id: 'b', deleted: true, rev: 9 });
  put('c', 'not json');
  put('d', { id: 'other', text: 'wrong id', rev: 1 });
  const store = new NotesStore({ indexedDB: null, localStorage: storage, now: () => 100 });
  store.onProblem = () => {};
  await store.open();
  assert.equal(store.get('a').text, 'from journal');
  assert.equal(store.has('b'), false);
  assert.equal(store.has('c'), false);
  assert.equal(store.has('d'), false);
  assert.ok(ls.has('ql.journal:c'), 'an unreadable entry is left for recovery, not erased');
  // Without a database the journal is the store: changes stay there.
  store.put('e', 'new note');
  await store.idle();
  assert.equal(JSON.parse(ls.get('ql.journal:e')).text, 'new note');
  assert.match(store.problem, /backup store/);
});

test('search snippets show words around the match', async () => {
  const { snippet } = await import('../../www/src/app/text.js');
  const text = 'Alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma tau';
  const from = text.indexOf('kappa');
  const parts = snippet(text, from, from + 5, 20);
  assert.deepEqual(parts.map((p) => p.hit), [false, true, false]);
  assert.equal(parts[1].text, 'kappa');
  assert.equal(parts[0].text, '…eta theta iota ');
  assert.equal(parts[2].text, ' lambda mu nu xi…');
  assert.deepEqual(snippet('short budget', 6, 12).map((p) => p.text), ['short ', 'budget', '']);
});
