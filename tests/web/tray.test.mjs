// The tray page: the editor's items reach it unchanged through the app, jobs
// show their progress, and every action posts the call the tray handler knows.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser, qlapp, trayItems, screenshot } from './harness.mjs';

const web = sharedBrowser();

const trayCalls = (page) => page.evaluate(() => window.__fakeTray.calls);
const waitTray = (page, method, n = 1) => page.waitForFunction(
  ([m, k]) => window.__fakeTray.calls.filter((c) => c.method === m).length >= k, [method, n]);

const JOBS = [
  { id: 'j1', name: 'interview.m4a', status: 'Transcribing', progress: 0.42, elapsed: 30, eta: '~41s left', done: false, error: '' },
  { id: 'j2', name: 'lecture.mp4', status: 'Done, copied', progress: 1, elapsed: 80, eta: '', done: true, error: '' },
  { id: 'j3', name: 'broken.wav', status: 'Reading the audio', progress: 0, elapsed: 1, eta: '', done: true, error: 'No speech found' },
];

async function notesFromEditor() {
  const editor = await web.open();
  await qlapp(editor.page, 'addNote', 'Recording-1700000000001', 'Pick up the parcel\nbefore six at the post office');
  await qlapp(editor.page, 'addNote', 'Upload-1700000000002', 'Podcast episode 12\nWe talk about gardens.');
  await qlapp(editor.page, 'liveChunk', 'LiveSession-1700000000003', 'Standup notes', false);
  const items = await trayItems(editor.page);
  await editor.context.close();
  return items;
}

describe('tray page', () => {
  test('shows the editor\'s notes and the jobs, and acts on them', async () => {
    const items = await notesFromEditor();
    const { page, context, errors } = await web.open({
      page: 'tray.html', config: { trayItems: items, trayJobs: JOBS },
    });
    await page.waitForSelector('.note');
    assert.deepEqual(await page.$$eval('.note-title', (e) => e.map((x) => x.textContent)), ['Standup notes', 'Podcast episode 12', 'Pick up the parcel']);
    assert.equal(await page.textContent('#t-hint'), 'Hold Control+Alt+R anywhere to dictate.');
    assert.equal(await page.textContent('#t-version'), 'Version 0.1.0');
    assert.deepEqual(await page.$$eval('.job .job-status', (e) => e.map((x) => x.textContent)), ['Transcribing · ~41s left', 'Done, copied', 'No speech found']);
    assert.equal(await page.$eval('[data-job=j1] .bar span', (s) => s.style.width), '42%');

    const row = '.note[data-id="Upload-1700000000002"]';
    await page.hover(row);
    await page.click(`${row} [data-act=copy]`);
    await page.waitForSelector('#t-flash:not([hidden])');
    await page.click(`${row} [data-act=edit]`);
    await page.click(`${row} .note-title`);
    await waitTray(page, 'open');
    // Delete asks once more, then the list is fetched again.
    await page.click(`${row} [data-act=delete]`);
    assert.equal((await trayCalls(page)).filter((c) => c.method === 'delete').length, 0);
    await page.click(`${row} [data-act=delete]`);
    await waitTray(page, 'items', 2);
    await page.waitForSelector(row, { state: 'detached' });
    for (const id of ['t-editor', 't-settings', 't-upload']) await page.click(`#${id}`);
    await page.click('#t-quit');
    const sent = (await trayCalls(page)).map((c) => [c.method, c.args.id ?? null]);
    assert.deepEqual(sent, [
      ['items', null],
      ['copy', 'Upload-1700000000002'],
      ['edit', 'Upload-1700000000002'],
      ['open', 'Upload-1700000000002'],
      ['delete', 'Upload-1700000000002'],
      ['items', null],
      ['editor', null],
      ['settings', null],
      ['upload', null],
      ['quit', null],
    ]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the app\'s refresh, drag highlight and keyboard work; bad items are skipped', async () => {
    const { page, context, errors } = await web.open({
      page: 'tray.html',
      config: { trayItems: [null, 7, { title: 'no id' }, { id: 'Note-1', title: 'Kept', updated: 'soon' }], trayJobs: 'nope', trayHotkey: '' },
    });
    await page.waitForSelector('.note');
    assert.deepEqual(await page.$$eval('.note-title', (e) => e.map((x) => x.textContent)), ['Kept']);
    assert.equal(await page.isHidden('#t-jobs'), true);
    assert.equal(await page.isHidden('#t-hint'), true);

    await page.evaluate(() => { window.__fakeTray.items = []; window.__trayUpdate(); });
    await page.waitForSelector('#t-empty:not([hidden])');
    await page.evaluate(() => { window.__fakeTray.items = [{ id: 'A-1', title: 'One' }, { id: 'B-2', title: 'Two' }]; window.__trayUpdate(); });
    await page.waitForSelector('.note[data-id="B-2"]');

    await page.evaluate(() => window.__trayDrag(true));
    assert.equal(await page.isVisible('#t-drop'), true);
    await screenshot(page, 'tray-drop.png');
    await page.evaluate(() => window.__trayDrag(false));
    assert.equal(await page.isVisible('#t-drop'), false);

    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await waitTray(page, 'open');
    assert.deepEqual((await trayCalls(page)).at(-1), { method: 'open', args: { id: 'B-2' } });
    // Answers for calls the page never made are ignored.
    await page.evaluate(() => window.__trayResolve(999, { items: 'x' }));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('screenshot: tray', async () => {
    const items = await notesFromEditor();
    const { page, context } = await web.open({
      page: 'tray.html', config: { trayItems: items, trayJobs: JOBS.slice(0, 2) }, viewport: { width: 340, height: 420 },
    });
    await page.waitForSelector('.note');
    await page.hover('.note:nth-child(2)');
    assert.equal(await page.$$eval('.note', (n) => n.length), items.length);
    assert.deepEqual(await page.$$eval('.job .job-status', (e) => e.map((x) => x.textContent)), ['Transcribing · ~41s left', 'Done, copied']);
    await screenshot(page, 'tray.png');
    await context.close();
  });
});
