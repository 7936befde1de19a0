// The tray page: recent notes and running file jobs, with copy, open,
// delete, the editor, settings, file upload and quit. It talks to the app
// only through the "tray" message handler: {id, method, args} out, and
// window.__trayResolve(id, result) back.
import '../styles/tray.css';
import { h, clear, icon } from '../app/dom.js';
import { relativeTime, KIND_LABEL } from '../app/text.js';

const CALL_TIMEOUT = 15000;
const pending = new Map();
let seq = 0;

function handler() {
  const w = window.webkit;
  return w && w.messageHandlers && w.messageHandlers.tray ? w.messageHandlers.tray : null;
}

/** Posts one call; resolves with the app's answer, rejects when it never comes. */
function call(method, args = {}, { timeout = CALL_TIMEOUT } = {}) {
  const hd = handler();
  if (!hd) return Promise.reject(new Error('This page needs the Quillet tray.'));
  const id = ++seq;
  return new Promise((resolve, reject) => {
    const timer = timeout ? setTimeout(() => {
      pending.delete(id);
      reject(new Error('Quillet did not answer.'));
    }, timeout) : null;
    pending.set(id, { resolve, timer });
    try {
      hd.postMessage({ id, method, args });
    } catch (err) {
      clearTimeout(timer);
      pending.delete(id);
      reject(err);
    }
  });
}

window.__trayResolve = (id, result) => {
  const p = pending.get(id);
  if (!p) return;
  pending.delete(id);
  clearTimeout(p.timer);
  p.resolve(result);
};

window.__trayUpdate = () => {
  refresh();
};

window.__trayDrag = (active) => {
  document.body.classList.toggle('dragging', active === true);
};

// ------------------------------------------------------------------ state

const el = {
  notes: document.getElementById('t-notes'),
  jobs: document.getElementById('t-jobs'),
  empty: document.getElementById('t-empty'),
  error: document.getElementById('t-error'),
  hint: document.getElementById('t-hint'),
  version: document.getElementById('t-version'),
  flash: document.getElementById('t-flash'),
};

let items = [];
let selected = null; // note id with the keyboard selection
let confirmDelete = null;
let refreshing = null;
let again = false;

function cleanItems(raw) {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((x) => x && typeof x === 'object' && typeof x.id === 'string' && x.id)
    .map((x) => ({
      id: x.id,
      title: typeof x.title === 'string' && x.title ? x.title : 'New note',
      preview: typeof x.preview === 'string' ? x.preview : '',
      kind: typeof x.kind === 'string' ? x.kind : 'note',
      updated: Number(x.updated) || 0,
    }));
}

function cleanJobs(raw) {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((x) => x && typeof x === 'object' && typeof x.id === 'string')
    .map((x) => ({
      id: x.id,
      name: typeof x.name === 'string' ? x.name : 'File',
      status: typeof x.status === 'string' ? x.status : '',
      progress: Math.max(0, Math.min(1, Number(x.progress) || 0)),
      eta: typeof x.eta === 'string' ? x.eta : '',
      done: x.done === true,
      error: typeof x.error === 'string' ? x.error : '',
    }));
}

/** Asks for items again; calls that overlap collapse into one more round. */
async function refresh() {
  if (refreshing) {
    again = true;
    return refreshing;
  }
  refreshing = (async () => {
    do {
      again = false;
      try {
        const r = await call('items');
        const data = r && typeof r === 'object' ? r : {};
        items = cleanItems(data.items);
        render(data, cleanJobs(data.jobs));
        el.error.hidden = true;
      } catch (err) {
        el.error.textContent = err.message;
        el.error.hidden = false;
      }
    } while (again);
  })();
  try {
    await refreshing;
  } finally {
    refreshing = null;
  }
}

// ---------------------------------------------------------------- render

function render(data, jobs) {
  const hotkey = typeof data.hotkey === 'string' ? data.hotkey : '';
  el.hint.textContent = hotkey ? `Hold ${hotkey} anywhere to dictate.` : '';
  el.hint.hidden = !hotkey;
  el.version.textContent = typeof data.version === 'string' && data.version ? `Version ${data.version}` : '';
  renderJobs(jobs);
  renderNotes();
}

function renderJobs(jobs) {
  clear(el.jobs);
  el.jobs.hidden = jobs.length === 0;
  if (!jobs.length) return;
  el.jobs.append(h('h2', { class: 'section-title' }, 'Transcriptions'));
  for (const j of jobs) {
    const state = j.error ? 'failed' : j.done ? 'done' : 'running';
    const line = j.error
      ? j.error
      : [j.status, !j.done && j.eta ? j.eta : ''].filter(Boolean).join(' · ');
    if (j.done) {
      // A finished job takes one line.
      el.jobs.append(h('div', { class: `job ${state} finished`, dataset: { job: j.id } },
        h('div', { class: 'job-head' },
          j.error ? null : icon('check', 'job-ok'),
          h('span', { class: 'job-name', title: j.name }, j.name),
          h('span', { class: 'job-status', title: line }, line))));
      continue;
    }
    el.jobs.append(h('div', { class: `job ${state}`, dataset: { job: j.id } },
      h('div', { class: 'job-head' },
        h('span', { class: 'job-name', title: j.name }, j.name),
        h('span', { class: 'job-pct' }, `${Math.floor(j.progress * 100)}%`)),
      h('div', { class: 'bar' }, h('span', { style: { width: `${Math.round(j.progress * 1000) / 10}%` } })),
      h('div', { class: 'job-status' }, line)));
  }
}

function renderNotes() {
  clear(el.notes);
  if (selected && !items.some((n) => n.id === selected)) selected = null;
  el.empty.hidden = items.length > 0;
  el.empty.textContent = 'No notes yet. Your dictations will show up here.';
  const now = Date.now();
  for (const n of items) {
    const confirming = confirmDelete === n.id;
    const li = h('li', {
      class: 'note' + (n.id === selected ? ' selected' : ''),
      role: 'option',
      tabindex: n.id === selected || (!selected && n === items[0]) ? '0' : '-1',
      'aria-selected': n.id === selected ? 'true' : 'false',
      dataset: { id: n.id },
    },
    h('div', { class: 'note-main' },
      h('div', { class: 'note-title' }, n.title),
      n.preview ? h('div', { class: 'note-preview' }, n.preview) : null,
      h('div', { class: 'note-meta' },
        KIND_LABEL[n.kind] ? h('span', { class: `badge kind-${n.kind}` }, KIND_LABEL[n.kind]) : null,
        h('span', null, relativeTime(n.updated, now)))),
    h('div', { class: 'note-actions' },
      h('button', { class: 'act', dataset: { act: 'copy' }, title: 'Copy text', 'aria-label': 'Copy text' }, icon('copy')),
      h('button', { class: 'act', dataset: { act: 'edit' }, title: 'Show in editor', 'aria-label': 'Show in editor' }, icon('edit')),
      h('button', {
        class: 'act danger' + (confirming ? ' confirm' : ''), dataset: { act: 'delete' },
        title: confirming ? 'Click again to delete' : 'Delete', 'aria-label': confirming ? 'Confirm delete' : 'Delete',
      }, confirming ? 'Delete?' : icon('trash'))));
    el.notes.append(li);
  }
}

function flash(message) {
  el.flash.textContent = message;
  el.flash.hidden = false;
  clearTimeout(flash.timer);
  flash.timer = setTimeout(() => { el.flash.hidden = true; }, 1400);
}

// --------------------------------------------------------------- actions

async function act(kind, id) {
  try {
    if (kind === 'copy') {
      await call('copy', { id });
      flash('Copied');
    } else if (kind === 'open') {
      await call('open', { id });
    } else if (kind === 'edit') {
      await call('edit', { id });
    } else if (kind === 'delete') {
      if (confirmDelete !== id) {
        confirmDelete = id;
        renderNotes();
        focusRow(id);
        clearTimeout(act.timer);
        act.timer = setTimeout(() => { confirmDelete = null; renderNotes(); }, 3000);
        return;
      }
      confirmDelete = null;
      clearTimeout(act.timer);
      const i = items.findIndex((n) => n.id === id);
      await call('delete', { id });
      await refresh();
      const next = items[Math.min(i, items.length - 1)];
      if (next) select(next.id);
    }
  } catch (err) {
    el.error.textContent = err.message;
    el.error.hidden = false;
  }
}

function focusRow(id) {
  const row = el.notes.querySelector(`.note[data-id="${CSS.escape(id)}"]`);
  if (row) row.focus();
}

function select(id) {
  selected = id;
  for (const row of el.notes.children) {
    const on = row.dataset.id === id;
    row.classList.toggle('selected', on);
    row.setAttribute('aria-selected', on ? 'true' : 'false');
    row.tabIndex = on ? 0 : -1;
    if (on) {
      row.focus();
      row.scrollIntoView({ block: 'nearest' });
    }
  }
}

el.notes.addEventListener('click', (e) => {
  const row = e.target.closest('.note');
  if (!row) return;
  const btn = e.target.closest('button[data-act]');
  act(btn ? btn.dataset.act : 'open', row.dataset.id);
});

document.addEventListener('keydown', (e) => {
  const ids = items.map((n) => n.id);
  if (!ids.length) return;
  const i = selected ? ids.indexOf(selected) : -1;
  if (e.key === 'ArrowDown') {
    e.preventDefault();
    select(ids[Math.min(ids.length - 1, i + 1)]);
  } else if (e.key === 'ArrowUp') {
    e.preventDefault();
    select(ids[Math.max(0, i - 1)]);
  } else if (e.key === 'Enter' && selected && !e.target.closest('button')) {
    e.preventDefault();
    act('open', selected);
  } else if (selected && ((e.key === 'c' && (e.ctrlKey || e.metaKey)) || (e.key === 'c' && !e.ctrlKey && !e.altKey && !e.metaKey))) {
    e.preventDefault();
    act('copy', selected);
  } else if (selected && (e.key === 'Delete' || e.key === 'Backspace')) {
    e.preventDefault();
    act('delete', selected);
  }
});

function bind(id, name, method) {
  const b = document.getElementById(id);
  if (name) b.prepend(icon(name));
  b.addEventListener('click', () => call(method).catch((err) => {
    el.error.textContent = err.message;
    el.error.hidden = false;
  }));
}

bind('t-editor', 'notes', 'editor');
bind('t-settings', 'gear', 'settings');
bind('t-upload', 'upload', 'upload');
document.getElementById('t-quit').addEventListener('click', () => {
  // The app quits; there is no answer to wait for.
  const hd = handler();
  if (hd) hd.postMessage({ id: ++seq, method: 'quit', args: {} });
});

if (!handler()) {
  el.error.textContent = 'Open this page from the Quillet icon in the tray.';
  el.error.hidden = false;
} else {
  refresh();
}
