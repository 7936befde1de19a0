// The notes editor: notes made by the user and by the app, search, delete,
// persistence, and the functions the app calls in the page.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  sharedBrowser, qlapp, trayItems, editorText, reload, screenshot, waitReady, calls,
} from './harness.mjs';

const web = sharedBrowser();

async function fresh(opts) {
  const r = await web.open(opts);
  return r;
}

const saveState = (page) => page.$eval('#save-state', (el) => el.textContent);
const listTitles = (page) => page.$$eval('#note-list .note-item .ni-title', (els) => els.map((e) => e.textContent));

/** Reads a note straight from IndexedDB, to see what really was saved. */
const fromDb = (page, id) => page.evaluate((nid) => new Promise((resolve, reject) => {
  const req = indexedDB.open('quillet');
  req.onsuccess = () => {
    const get = req.result.transaction('notes').objectStore('notes').get(nid);
    get.onsuccess = () => { resolve(get.result ? get.result.text : null); req.result.close(); };
    get.onerror = () => reject(get.error);
  };
  req.onerror = () => reject(req.error);
}), id);

describe('notes', () => {
  test('typing creates, autosaves and keeps notes across a reload', async () => {
    const { page, context, errors } = await fresh();
    await page.click('#empty-new');
    await page.keyboard.type('Shopping\nbread and cheese');
    await page.click('#new-note');
    await page.keyboard.type('Ideas for the talk');
    await page.click('#new-note');
    // An untouched new note disappears when the user moves on.
    await page.click('#note-list .note-item:has-text("Shopping")');
    assert.deepEqual(await listTitles(page), ['Ideas for the talk', 'Shopping']);
    // Autosave, without any flush: wait for the quiet period to pass.
    await page.waitForFunction(() => document.querySelector('#save-state').textContent === 'Saved');
    await reload(page);
    assert.deepEqual(await listTitles(page), ['Ideas for the talk', 'Shopping']);
    // The last open note opens again, with its text.
    assert.equal(await editorText(page), 'Shopping\nbread and cheese');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('"Saved" shows only once the app has confirmed the typed text, sent at once', async () => {
    const { page, context, errors } = await fresh({ config: { holdDrafts: true } });
    await qlapp(page, 'newNote');
    const id = await page.evaluate(() => window.__quillet.app.currentId);
    await page.keyboard.type('kept by the app');
    // The first change goes to the app's journal at once, without the autosave pause.
    assert.equal((await calls(page, 'saveDraft'))[0].args.id, id);
    // Past the pause the database has the note; the app has not confirmed its write yet.
    await page.waitForFunction((nid) => {
      const { store } = window.__quillet.app;
      return store.get(nid)?.text === 'kept by the app' && store.unsaved === 0;
    }, id);
    assert.equal(await fromDb(page, id), 'kept by the app');
    assert.equal(await saveState(page), 'Saving…');
    await page.evaluate(() => window.__fake.releaseDrafts());
    await page.waitForFunction(() => document.querySelector('#save-state').textContent === 'Saved');
    const saves = await calls(page, 'saveDraft');
    assert.equal(saves.at(-1).args.text, 'kept by the app', 'the latest text is sent last');
    assert.ok(saves.length < 'kept by the app'.length, 'changes made during a write follow together');
    // Once the store holds the text, the draft goes.
    await page.waitForFunction(() => window.__fake.drafts.size === 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('after the page\'s process died, text only the journal kept is offered back', async () => {
    const { page, context, errors } = await fresh();
    await qlapp(page, 'addNote', 'Note-5', 'Groceries');
    await qlapp(page, 'addNote', 'Note-6', 'Stored in full');
    await page.evaluate(() => QLApp.flush());
    // The journal on disk as the process left it: text typed after the store's
    // last write, and an older text (a quit that cut the journal's last write short).
    await context.addInitScript(() => {
      window.__fake.drafts.set('Note-5', { text: 'Groceries\nmilk, eggs', at: Date.now() + 60000 });
      window.__fake.drafts.set('Note-6', { text: 'Stored in', at: 1 });
    });
    await reload(page);
    assert.equal(await editorText(page), 'Groceries');
    assert.equal(await saveState(page), 'Not saved', 'nothing says saved while typed text is missing');
    await page.waitForFunction(() => !window.__fake.drafts.has('Note-6'));
    assert.equal(await page.locator('.toast').count(), 1, 'only the draft the store lacks is offered');

    await page.click('.toast:has-text("Groceries") .toast-action');
    assert.equal(await editorText(page), 'Groceries\nmilk, eggs');
    await page.waitForFunction(() => document.querySelector('#save-state').textContent === 'Saved');
    assert.equal(await fromDb(page, 'Note-5'), 'Groceries\nmilk, eggs');
    await page.waitForFunction(() => window.__fake.drafts.get('Note-5') === undefined);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('flush resolves once the open note is in the database', async () => {
    const { page, context } = await fresh();
    await qlapp(page, 'newNote');
    await page.keyboard.type('written just before quitting');
    const id = await page.evaluate(() => window.__quillet.app.currentId);
    // flush() is called right after typing, well inside the autosave delay.
    const flushed = await page.evaluate(() => QLApp.flush().then(() => true));
    assert.equal(flushed, true);
    assert.equal(await fromDb(page, id), 'written just before quitting');
    await context.close();
  });

  test('dictation goes to the cursor of the open note and is stored at once', async () => {
    const { page, context } = await fresh();
    await qlapp(page, 'newNote');
    await page.keyboard.type('Dear team, thanks.');
    await page.keyboard.press('ArrowLeft'); // before the final full stop
    for (let i = 0; i < 7; i++) await page.keyboard.press('ArrowLeft');
    const id = await page.evaluate(() => window.__quillet.app.currentId);
    // Quotes, backslashes and line breaks arrive unchanged through the app's JSON encoding.
    // Stored before anything else: the crash journal holds the dictation when the app's
    // call returns, in the same task, before IndexedDB could have taken it.
    const journalKey = JSON.stringify('ql.journal:' + id);
    const journaled = await page.evaluate(
      `window.QLApp && QLApp.insertDictation(${JSON.stringify('we shipped "v2" \\o/')}); localStorage.getItem(${journalKey})`);
    assert.notEqual(journaled, null, 'the journal has the dictation as soon as the call returns');
    assert.equal(JSON.parse(journaled).text, 'Dear team, we shipped "v2" \\o/ thanks.');
    assert.equal(await editorText(page), 'Dear team, we shipped "v2" \\o/ thanks.');
    assert.equal(await qlapp(page, 'noteText', id), 'Dear team, we shipped "v2" \\o/ thanks.');
    // Once the database has it, the journal lets go of it.
    await qlapp(page, 'flush');
    assert.equal(await fromDb(page, id), 'Dear team, we shipped "v2" \\o/ thanks.');
    assert.equal(await page.evaluate(`localStorage.getItem(${journalKey})`), null);
    // The cursor ends after the inserted words, so the next dictation continues there.
    await qlapp(page, 'insertDictation', 'Line two\nand three');
    assert.equal(await editorText(page), 'Dear team, we shipped "v2" \\o/ Line two\nand three thanks.');
    await qlapp(page, 'flush');
    await reload(page);
    assert.equal(await qlapp(page, 'noteText', id), 'Dear team, we shipped "v2" \\o/ Line two\nand three thanks.');
    await context.close();
  });

  test('dictation with no note open becomes a new note', async () => {
    const { page, context } = await fresh();
    await qlapp(page, 'insertDictation', 'remember the dentist');
    const items = await trayItems(page);
    assert.equal(items.length, 1);
    assert.match(items[0].id, /^Recording-\d{13}/);
    assert.equal(await qlapp(page, 'noteText', items[0].id), 'remember the dentist');
    await context.close();
  });

  test('addNote makes a note with the given id and leaves the open note alone', async () => {
    const { page, context } = await fresh();
    await qlapp(page, 'newNote');
    await page.keyboard.type('my draft');
    const draft = await page.evaluate(() => window.__quillet.app.currentId);
    await qlapp(page, 'addNote', 'Upload-1712345678901', 'Transcript of interview.m4a');
    await qlapp(page, 'addNote', 'Recording-1712345679000', 'Call the bank');
    assert.equal(await page.evaluate(() => window.__quillet.app.currentId), draft);
    assert.equal(await editorText(page), 'my draft');
    assert.equal(await qlapp(page, 'noteText', 'Upload-1712345678901'), 'Transcript of interview.m4a');
    // The same call twice (a retried script) adds nothing; a clashing id keeps both texts.
    await qlapp(page, 'addNote', 'Recording-1712345679000', 'Call the bank');
    await qlapp(page, 'addNote', 'Recording-1712345679000', 'and the landlord');
    assert.equal(await qlapp(page, 'noteText', 'Recording-1712345679000'), 'Call the bank\n\nand the landlord');
    assert.equal((await trayItems(page)).length, 3);
    await context.close();
  });

  test('live chunks grow their note, or go to the cursor when the window has focus', async () => {
    const { page, context } = await fresh();
    await qlapp(page, 'newNote');
    await page.keyboard.type('Agenda: ');
    const open = await page.evaluate(() => window.__quillet.app.currentId);
    const live = 'LiveSession-1712345600000';
    const cases = [
      // [text, atCursor, live note after, open note after]
      ['first point', false, 'first point', 'Agenda: '],
      ['second point.', false, 'first point second point.', 'Agenda: '],
      ['budget', true, 'first point second point.', 'Agenda: budget'],
      ['and hiring', true, 'first point second point.', 'Agenda: budget and hiring'],
      ['Closing words', false, 'first point second point. Closing words', 'Agenda: budget and hiring'],
    ];
    for (const [text, atCursor, liveAfter, openAfter] of cases) {
      await qlapp(page, 'liveChunk', live, text, atCursor);
      assert.equal(await qlapp(page, 'noteText', live), liveAfter, `live note after "${text}"`);
      assert.equal(await editorText(page), openAfter, `open note after "${text}"`);
    }
    // The live note grows in place while it is the open note, too.
    await qlapp(page, 'openNote', live);
    await qlapp(page, 'liveChunk', live, 'More.', false);
    assert.equal(await editorText(page), 'first point second point. Closing words More.');
    assert.equal(await qlapp(page, 'noteText', open), 'Agenda: budget and hiring');
    await context.close();
  });

  test('delete from the toolbar with undo, and from the app by id', async () => {
    const { page, context } = await fresh();
    await qlapp(page, 'addNote', 'Recording-1700000000001', 'Alpha note');
    await qlapp(page, 'addNote', 'Recording-1700000000002', 'Beta note');
    await qlapp(page, 'openNote', 'Recording-1700000000001');
    await page.click('#delete-note');
    assert.deepEqual(await listTitles(page), ['Beta note']);
    assert.equal(await editorText(page), 'Beta note', 'the next note opens');
    await page.click('.toast-action:has-text("Undo")');
    assert.deepEqual((await listTitles(page)).sort(), ['Alpha note', 'Beta note']);

    assert.equal(await qlapp(page, 'deleteNote', 'Recording-1700000000002'), true);
    assert.equal(await qlapp(page, 'deleteNote', 'no-such-note'), false);
    assert.equal(await qlapp(page, 'noteText', 'Recording-1700000000002'), '');
    await qlapp(page, 'flush');
    await reload(page);
    assert.deepEqual(await listTitles(page), ['Alpha note']);
    await context.close();
  });

  test('search in all notes filters the list and opens the match; search in a note uses the find panel', async () => {
    const { page, context } = await fresh();
    await qlapp(page, 'addNote', 'Recording-1700000000001', 'Budget review\nThe quarterly budget is tight. Budget again.');
    await qlapp(page, 'addNote', 'Recording-1700000000002', 'Travel\nBook the train to Lyon.');
    await qlapp(page, 'addNote', 'Recording-1700000000003', 'Team lunch\nAsk about the train budget for the offsite.');
    await qlapp(page, 'openNote', 'Recording-1700000000002');

    await qlapp(page, 'openSearch', 'all');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search-all');
    await page.keyboard.type('budget');
    assert.deepEqual((await listTitles(page)).sort(), ['Budget review', 'Team lunch']);
    assert.equal(await page.textContent('#search-summary'), '4 matches in 2 notes');
    assert.ok((await page.$$eval('#note-list mark', (m) => m.map((x) => x.textContent.toLowerCase()))).every((t) => t === 'budget'));

    // Every word must occur, in any order.
    await page.fill('#search-all', 'train offsite');
    assert.deepEqual(await listTitles(page), ['Team lunch']);
    await page.fill('#search-all', 'nothing like this');
    assert.equal(await page.textContent('#search-summary'), 'No matches');

    // Enter opens the first result with the match selected.
    await page.fill('#search-all', 'lyon');
    await page.keyboard.press('Enter');
    const sel = await page.evaluate(() => {
      const v = window.__quillet.app.view;
      const s = v.state.selection.main;
      return v.state.sliceDoc(s.from, s.to);
    });
    assert.equal(sel, 'Lyon');
    assert.equal(await page.evaluate(() => window.__quillet.app.currentId), 'Recording-1700000000002');

    // Escape in the search field brings the full list back.
    await page.focus('#search-all');
    await page.keyboard.press('Escape');
    assert.equal((await listTitles(page)).length, 3);

    // Search in the open note: the editor's find panel, with its matches marked.
    await qlapp(page, 'openNote', 'Recording-1700000000001');
    await qlapp(page, 'openSearch', 'note');
    await page.waitForSelector('.cm-search input[name=search]');
    await page.type('.cm-search input[name=search]', 'budget');
    await page.waitForFunction(() => document.querySelectorAll('.cm-searchMatch').length === 3);
    await context.close();
  });

  test('trayItems and noteText give plain data the tray can use', async () => {
    const { page, context } = await fresh();
    assert.deepEqual(await trayItems(page), []);
    for (let i = 1; i <= 4; i++) await qlapp(page, 'addNote', `Recording-170000000000${i}`, `Note ${i}\nbody ${i}`);
    await qlapp(page, 'newNote');
    await page.keyboard.type('Draft **not saved yet**');
    const items = await trayItems(page, 3);
    assert.equal(items.length, 3);
    // Newest first; every field a plain value.
    assert.equal(items[0].title, 'Draft not saved yet');
    for (const it of items) {
      assert.deepEqual(Object.keys(it).sort(), ['created', 'id', 'kind', 'open', 'preview', 'title', 'updated', 'words']);
      assert.equal(typeof it.id, 'string');
      assert.equal(typeof it.updated, 'number');
    }
    assert.deepEqual(items.map((x) => x.updated), items.map((x) => x.updated).sort((a, b) => b - a));
    assert.deepEqual(items.slice(1).map((x) => [x.title, x.preview, x.kind]), [['Note 4', 'body 4', 'dictation'], ['Note 3', 'body 3', 'dictation']]);
    assert.equal((await trayItems(page, 50)).length, 5);
    // noteText sees the open note's latest text, saved or not.
    const draft = await page.evaluate(() => window.__quillet.app.currentId);
    assert.equal(await qlapp(page, 'noteText', draft), 'Draft **not saved yet**');
    assert.equal(await qlapp(page, 'noteText', 'missing'), '');
    await context.close();
  });

  test('malformed calls keep their text and never throw into the app', async () => {
    const { page, context, errors } = await fresh();
    const results = await page.evaluate(() => {
      const r = [];
      r.push(QLApp.addNote(null, 'text whose id was lost'));
      r.push(QLApp.liveChunk(42, { not: 'text' }, 'yes'));
      r.push(QLApp.insertDictation(undefined));
      r.push(QLApp.openNote({}));
      r.push(QLApp.trayItems('many').length >= 0);
      r.push(QLApp.noteText(7));
      return r;
    });
    // addNote and insertDictation answer true once the text is stored.
    assert.deepEqual(results, [true, undefined, true, false, true, '']);
    const texts = (await trayItems(page)).map((x) => [x.id.split('-')[0], x.title]).sort();
    assert.deepEqual(texts, [['LiveSession', '{"not":"text"}'], ['Recording', 'text whose id was lost']]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('calls made while the notes load, and journaled writes, survive', async () => {
    const { page, context } = await fresh();
    // A write the database never confirmed (the window went away first) is in the journal.
    await page.evaluate(() => {
      localStorage.setItem('ql.journal:Recording-1700000000009', JSON.stringify({
        id: 'Recording-1700000000009', text: 'recovered from the journal', created: 1, updated: 2, rev: 1,
      }));
      // A dictation that came in before the notes had loaded, last time.
      localStorage.setItem('ql.inbox', JSON.stringify([{ op: 'addNote', id: 'Recording-1700000000010', text: 'from the inbox', seq: 1 }]));
    });
    // And calls arriving the moment the page's script has run, before the database is open.
    await context.addInitScript(() => {
      document.addEventListener('DOMContentLoaded', () => {
        QLApp.addNote('Recording-1700000000011', 'early note');
        QLApp.openNote('Recording-1700000000011');
        QLApp.insertDictation(' and more');
      });
    });
    await page.reload();
    await waitReady(page);
    assert.equal(await qlapp(page, 'noteText', 'Recording-1700000000009'), 'recovered from the journal');
    assert.equal(await qlapp(page, 'noteText', 'Recording-1700000000010'), 'from the inbox');
    assert.equal(await page.evaluate(() => window.__quillet.app.currentId), 'Recording-1700000000011');
    assert.equal(await editorText(page), 'early note and more');
    await qlapp(page, 'flush');
    assert.equal(await fromDb(page, 'Recording-1700000000009'), 'recovered from the journal');
    assert.equal(await page.evaluate(() => localStorage.getItem('ql.inbox')), null);
    await context.close();
  });

  test('screenshot: editor with notes', async () => {
    const { page, context } = await fresh();
    const notes = [
      ['Recording-1700000000001', 'Call with Dana\nShe wants the draft by Friday. Send the numbers first and ask about the venue.'],
      ['Upload-1700000000002', 'Interview with the founders\nThey started in a garage, like everyone, but the first product was a weather radio.'],
      ['LiveSession-1700000000003', 'Standup\nBackend is green. Mobile waits on the login fix. Design review moved to Thursday.'],
    ];
    for (const [id, text] of notes) await qlapp(page, 'addNote', id, text);
    await qlapp(page, 'newNote');
    await page.keyboard.insertText('# Trip to Lisbon\n\nFlights are booked for **May 12**. Still to do:\n\n- find a place near Alfama\n- ask Marta about the tram pass\n- pack the good camera\n\nDictated ideas go right here, at the cursor.');
    await qlapp(page, 'flush');
    // The list redraws on the next frame after the store changes.
    await page.waitForFunction(() => [...document.querySelectorAll('#note-list .ni-title')].some((e) => e.textContent === 'Trip to Lisbon'));
    const titles = await listTitles(page);
    assert.equal(titles.length, 4);
    assert.ok(titles.includes('Trip to Lisbon') && titles.includes('Call with Dana'), titles.join(', '));
    assert.match(await editorText(page), /^# Trip to Lisbon/);
    await screenshot(page, 'editor.png');
    await page.setViewportSize({ width: 420, height: 700 });
    await page.waitForTimeout(300); // the list slides away
    assert.match(await editorText(page), /^# Trip to Lisbon/, 'the open note stays in a narrow window');
    await screenshot(page, 'editor-narrow.png');
    await context.close();
  });
});
