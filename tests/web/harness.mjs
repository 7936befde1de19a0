// Shared plumbing for the web tests: a static server for the built pages,
// Debian's Chromium driven by playwright-core, a fresh browser context per
// test with a fake native side and the app's own bridge script injected, and
// helpers that call the page the way the app does (a script string with
// JSON-encoded arguments).
import { before, after } from 'node:test';
import http from 'node:http';
import { createRequire } from 'node:module';
import { mkdir, readFile, stat } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../www/package.json'));
const { chromium } = require('playwright-core');

export const WWW = path.resolve(process.env.QUILLET_WWW_DIR || path.join(here, '../../www/dist'));
export const ARTIFACTS = path.resolve(
  process.env.QUILLET_ARTIFACTS
    || (process.env.QUILLET_BUILD_DIR ? path.join(process.env.QUILLET_BUILD_DIR, 'artifacts') : path.join(WWW, '..', 'artifacts')),
);
const FAKE_NATIVE = path.join(here, 'fake_native.js');
// The script the app injects, as the build prints it (bridge_script_dump).
const BRIDGE_SCRIPT = path.resolve(
  process.env.QUILLET_BRIDGE_SCRIPT
    || path.join(process.env.QUILLET_BUILD_DIR || path.join(here, '../../build'), 'tests/web/bridge_script.js'),
);
// The tray's call table, as the build prints it (bridge_script_dump --tray-methods).
const TRAY_METHODS = path.resolve(process.env.QUILLET_TRAY_METHODS || path.join(path.dirname(BRIDGE_SCRIPT), 'tray_methods.js'));
const CHROMIUM = process.env.QUILLET_CHROMIUM || '/usr/bin/chromium';

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

/** Serves `root` on 127.0.0.1 at an ephemeral port; only files inside it. */
// One static server and one browser for a whole test file; `open(options)`
// opens a page of the built interface on them.
export function sharedBrowser() {
  const shared = {};
  before(async () => {
    shared.server = await startServer();
    shared.browser = await launch();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  shared.open = (options) => openPage(shared.browser, shared.server.url, options);
  return shared;
}

export async function startServer(root = WWW) {
  await stat(TRAY_METHODS).catch(() => {
    throw new Error(`No tray call table at ${TRAY_METHODS}: build the web_bridge_script target.`);
  });
  await stat(BRIDGE_SCRIPT).catch(() => {
    throw new Error(`No bridge script at ${BRIDGE_SCRIPT}: build the web_bridge_script target (or set QUILLET_BRIDGE_SCRIPT).`);
  });
  await stat(path.join(root, 'index.html')).catch(() => {
    throw new Error(`No built pages in ${root}: run "npm run build" in www/ (or build the www_bundle target).`);
  });
  const server = http.createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://127.0.0.1');
      const rel = decodeURIComponent(url.pathname).replace(/^\/+/, '') || 'index.html';
      const file = path.resolve(root, rel);
      if (!file.startsWith(root + path.sep)) throw new Error('outside');
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': MIME[path.extname(file).toLowerCase()] || 'application/octet-stream', 'Cache-Control': 'no-cache' });
      res.end(body);
    } catch {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) };
}

/** One Chromium for a test file; Playwright gives it a throwaway profile. */
export async function launch() {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
    ],
  });
  return browser;
}

/**
 * Opens a page with the fake native side behind the app's bridge script.
 * @returns {{page, context, errors: string[]}}
 */
export async function openPage(browser, baseUrl, { page: name = 'index.html', config = {}, viewport = { width: 1100, height: 760 } } = {}) {
  const context = await browser.newContext({ viewport, colorScheme: 'dark', deviceScaleFactor: 1 });
  await context.addInitScript({ content: `window.__fakeConfig = ${JSON.stringify(config)};` });
  await context.addInitScript({ path: TRAY_METHODS });
  await context.addInitScript({ path: FAKE_NATIVE });
  await context.addInitScript({ path: BRIDGE_SCRIPT });
  const page = await context.newPage();
  // Everything here is local; the limit only has to survive a machine busy
  // with other test suites, and still fail well before CTest's timeout.
  page.setDefaultTimeout(20000);
  const errors = [];
  page.on('pageerror', (err) => errors.push(String(err && err.stack ? err.stack : err)));
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(msg.text());
  });
  await page.goto(baseUrl + name);
  if (name === 'index.html') await waitReady(page);
  return { page, context, errors };
}

export async function waitReady(page) {
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
}

export async function reload(page) {
  await page.reload();
  await waitReady(page);
}

const lit = (v) => (typeof v === 'boolean' ? String(v) : JSON.stringify(v));

/**
 * Calls QLApp the way the app does: "window.QLApp && QLApp.fn(<json args>)".
 * Booleans go in as bare words (liveChunk's atCursor).
 */
export function qlapp(page, fn, ...args) {
  return page.evaluate(`window.QLApp && QLApp.${fn}(${args.map(lit).join(', ')})`);
}

/** What the tray gets: the page's items through JSON, as the app reads them. */
export async function trayItems(page, limit = 50) {
  const json = await page.evaluate(`window.QLApp && QLApp.trayItems ? JSON.stringify(QLApp.trayItems(${limit})) : '[]'`);
  return JSON.parse(json);
}

export function editorText(page) {
  return page.evaluate(() => window.__quillet.app.view.state.doc.toString());
}

export function calls(page, method) {
  return page.evaluate((m) => window.__fake.calls.filter((c) => !m || c.method === m), method);
}

export async function screenshot(page, name) {
  await mkdir(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name);
  await page.screenshot({ path: file });
  return file;
}
