// The notes editor: list of notes, the open note, search in one note and in
// all notes, autosave, dictation, and the functions the native side calls
// (window.QLApp).
import '../styles/app.css';
import { NotesStore } from './store.js';
import { Inbox } from './inbox.js';
import {
  createEditor, insertAtCursor, openFind, closeFind, selectRange, External, searchPanelOpen,
} from './editor.js';
import {
  noteTitle, notePreview, noteKind, KIND_LABEL, spacedInsert, spacedAppend, findAll, snippet,
  relativeTime, wordCount,
} from './text.js';
import { h, clear, $, icon } from './dom.js';
import { Recorder } from './recorder.js';
import { Settings } from './settings.js';
import { hasBridge, mac, invoke } from './bridge.js';
import { Toasts } from './toasts.js';
import { Drafts } from './drafts.js';

const LAST_OPEN = 'ql.lastOpen';
const SAVE_DELAY = 400;
const LIST_PAGE = 200;
const MAX_ID = 200;

class NotesApp {
  constructor() {
    this.store = new NotesStore();
    this.inbox = new Inbox(this.store.ls);
    this.ready = false;
    this.currentId = null;
    this.states = new Map(); // id -> EditorState of notes opened in this session
    this.dirty = false;
    this.saveTimer = null;
    this.fresh = new Set(); // notes made by "new note" that are still untouched
    this.mode = 'editor';
    this.query = '';
    this.listLimit = LIST_PAGE;
    this.hotkeyLabel = '';
    this.renderQueued = false;
    this.toasts = new Toasts($('#toasts'));
    this.drafts = new Drafts();
    // Calls that came before the notes were loaded, in order. Dictations among
    // them are also in the inbox (kept across a crash); the rest only matter
    // for this window.
    this.pending = this.inbox.items.map((item) => ({ item }));
  }

  // ---------------------------------------------------------------- start

  mount() {
    this.el = {
      app: $('#app'),
      list: $('#note-list'),
      search: $('#search-all'),
      searchSummary: $('#search-summary'),
      count: $('#note-count'),
      editorView: $('#editor-view'),
      editor: $('#editor'),
      empty: $('#empty'),
      title: $('#note-title'),
      saveState: $('#save-state'),
      status: $('#status'),
      settingsView: $('#settings-view'),
      settingsBtn: $('#open-settings'),
      storage: $('#storage-problem'),
    };
    for (const [id, name] of [['new-note', 'plus'], ['find-in-note', 'search'], ['copy-note', 'copy'],
      ['delete-note', 'trash'], ['toggle-sidebar', 'menu'], ['open-settings', 'gear'], ['mic', 'mic']]) {
      const b = document.getElementById(id);
      if (b) b.prepend(icon(name));
    }

    const { view, makeState } = createEditor(this.el.editor, {
      onDocChange: (u) => this.onDocChange(u),
      onSelection: () => this.renderStatusSoon(),
      extraKeys: [
        { key: 'Mod-Shift-f', run: () => (this.openSearch('all'), true) },
      ],
    });
    this.view = view;
    this.makeState = makeState;

    this.recorder = new Recorder({
      bar: $('#dictation-bar'),
      button: $('#mic'),
      toasts: this.toasts,
      deliver: (noteId, text) => this.deliverDictation(noteId, text),
      currentNote: () => this.currentId,
      openSpeechSettings: () => this.openSettings('speech'),
    });
    this.settings = new Settings(this.el.settingsView, {
      toasts: this.toasts,
      close: () => this.closeSettings(),
      onMac: (snap) => this.onMacSnapshot(snap),
    });

    this.bindUi();
    this.store.onChange = () => this.renderSoon();
    this.store.onProblem = (msg) => this.showStorageProblem(msg);
    this.store.onSaved = () => this.settleDrafts();
    this.drafts.onSettled = () => this.settleDrafts();
    this.render();
  }

  async start() {
    await this.store.open();
    let last = null;
    try {
      last = this.store.ls ? this.store.ls.getItem(LAST_OPEN) : null;
    } catch {
      last = null;
    }
    const first = this.store.list()[0];
    this.ready = true;
    this.open(last && this.store.has(last) ? last : first ? first.id : null, { focus: false });
    // What arrived while loading (and what a previous run could not finish), in order.
    const waiting = this.pending;
    this.pending = [];
    for (const entry of waiting) {
      try {
        if (entry.item) this.apply(entry.item);
        else entry.fn();
      } catch (err) {
        console.error('a queued call failed', err);
      }
    }
    this.inbox.take();
    this.inbox.done();
    this.render();
    await this.offerDrafts();
    document.documentElement.dataset.ready = 'true';
    if (mac()) {
      invoke(mac(), 'get').then((snap) => this.onMacSnapshot(snap), () => {});
    }
  }

  // ------------------------------------------------------- native-facing

  /**
   * Runs an incoming operation now, or keeps it in the inbox until the notes
   * are loaded. True once the text is kept where a reload finds it (the
   * store's journal or the inbox), which lets the app drop its own copy.
   */
  incoming(op) {
    if (!this.ready) {
      const item = this.inbox.push(op);
      this.pending.push({ item });
      return this.inbox.has(item);
    }
    this.apply(op);
    return this.store.durable;
  }

  /** Runs fn now, or after the notes are loaded. */
  whenReady(fn) {
    if (this.ready) return fn();
    this.pending.push({ fn });
    return undefined;
  }

  apply(op) {
    switch (op.op) {
      case 'insert':
        this.applyInsert(op.text);
        break;
      case 'addNote':
        this.applyAddNote(op.id, op.text);
        break;
      case 'live':
        this.applyLive(op.id, op.text, op.atCursor === true);
        break;
      default:
        break;
    }
  }

  applyInsert(text) {
    if (!text) return;
    const id = this.currentId && this.store.has(this.currentId) ? this.currentId : null;
    if (!id) {
      const nid = this.uniqueId('Recording');
      this.store.put(nid, text);
      if (this.mode === 'editor') this.open(nid, { focus: true });
      else this.toasts.show(`Dictation saved as a new note.`);
      return;
    }
    this.insertIntoOpen(text);
    if (this.mode !== 'editor') this.toasts.show(`Dictation added to “${noteTitle(this.view.state.doc.toString()) || 'New note'}”.`);
  }

  /** Inserts at the open note's cursor; the note is stored before the screen shows it. */
  insertIntoOpen(text) {
    const state = this.view.state;
    const sel = state.selection.main;
    const before = state.doc.sliceString(Math.max(0, sel.from - 2), sel.from);
    const insert = spacedInsert(before, text);
    const tr = state.update({
      changes: { from: sel.from, to: sel.to, insert },
      selection: { anchor: sel.from + insert.length },
      annotations: External.of(true),
      scrollIntoView: true,
      userEvent: 'input.dictation',
    });
    this.saveNow(this.currentId, tr.newDoc.toString());
    this.view.dispatch(tr);
  }

  applyAddNote(id, text) {
    const existing = this.store.get(id);
    if (existing) {
      if (existing.text === text) return;
      // Same id twice with different text: keep both texts rather than lose one.
      this.appendToNote(id, '\n\n' + text);
      return;
    }
    this.store.put(id, text);
    if (!this.currentId) this.open(id, { focus: false });
    else this.flashItem(id);
  }

  applyLive(id, text, atCursor) {
    if (!text) return;
    if (atCursor && this.mode === 'editor' && this.currentId && this.store.has(this.currentId)) {
      this.insertIntoOpen(text);
      return;
    }
    const note = this.store.get(id);
    if (!note) {
      this.store.put(id, text);
      if (!this.currentId) this.open(id, { focus: false });
      return;
    }
    this.appendToNote(id, spacedAppend(note.text, text));
  }

  /** Appends to any note, open or not; stored first. */
  appendToNote(id, addition) {
    if (id === this.currentId) {
      const state = this.view.state;
      const end = state.doc.length;
      const follow = state.selection.main.head === end;
      const tr = state.update({
        changes: { from: end, insert: addition },
        selection: follow ? { anchor: end + addition.length } : undefined,
        annotations: External.of(true),
        scrollIntoView: follow,
        userEvent: 'input.dictation',
      });
      this.saveNow(id, tr.newDoc.toString());
      this.view.dispatch(tr);
      return;
    }
    const note = this.store.get(id);
    const base = note ? note.text : '';
    this.store.put(id, base + addition);
    const cached = this.states.get(id);
    if (cached) {
      this.states.set(id, cached.update({ changes: { from: cached.doc.length, insert: addition } }).state);
    }
  }

  /** Where the editor's own recordings land: the note they started in. */
  deliverDictation(noteId, text) {
    if (!text) return;
    if (noteId && noteId === this.currentId && this.store.has(noteId)) {
      this.insertIntoOpen(text);
    } else if (noteId && this.store.has(noteId)) {
      const note = this.store.get(noteId);
      this.appendToNote(noteId, spacedAppend(note.text, text));
      this.toasts.show(`Dictation added to “${noteTitle(note.text) || 'New note'}”.`, {
        action: 'Open', onAction: () => this.open(noteId, { focus: true }),
      });
    } else {
      this.applyInsert(text);
    }
  }

  trayItems(limit) {
    let n = Number(limit);
    if (!Number.isFinite(n) || n < 0) n = 50;
    n = Math.min(Math.floor(n), 500);
    return this.currentNotes().slice(0, n).map((note) => ({
      id: note.id,
      title: noteTitle(note.text) || 'New note',
      preview: notePreview(note.text, 120),
      kind: noteKind(note.id),
      created: note.created,
      updated: note.updated,
      words: wordCount(note.text),
      open: note.id === this.currentId,
    }));
  }

  noteText(id) {
    if (typeof id !== 'string') return '';
    if (id === this.currentId) return this.view.state.doc.toString();
    const note = this.store.get(id);
    return note ? note.text : '';
  }

  async flush() {
    this.commitPending();
    await this.store.idle();
    this.renderSaveState();
    return true;
  }

  // ------------------------------------------------------------- notes

  uniqueId(prefix) {
    let id = `${prefix}-${Date.now()}`;
    let i = 2;
    while (this.store.has(id)) id = `${prefix}-${Date.now()}-${i++}`;
    return id;
  }

  newNote() {
    this.closeSettings();
    const id = this.uniqueId('Note');
    this.store.put(id, '');
    this.fresh.add(id);
    this.clearSearch();
    this.open(id, { focus: true });
    return id;
  }

  /** Shows a note, its cursor in view; false when there is no such note. */
  open(id, { focus = true } = {}) {
    if (id === this.currentId && id !== null) {
      this.showEditor();
      if (focus) this.view.focus();
      return true;
    }
    this.leaveCurrent();
    if (!id || !this.store.has(id)) {
      this.currentId = null;
      this.view.setState(this.makeState(''));
      this.render();
      return false;
    }
    const note = this.store.get(id);
    let state = this.states.get(id);
    if (!state || state.doc.toString() !== note.text) {
      // A note opened for the first time starts with the cursor at its end,
      // where writing and dictation usually continue.
      state = this.makeState(note.text);
      state = state.update({ selection: { anchor: note.text.length } }).state;
    }
    this.currentId = id;
    this.view.setState(state);
    try {
      this.store.ls && this.store.ls.setItem(LAST_OPEN, id);
    } catch {
      /* not important */
    }
    this.showEditor();
    this.render();
    if (focus) this.view.focus();
    this.view.dispatch({ scrollIntoView: true });
    return true;
  }

  /** Saves and parks the open note's editor state; drops an untouched new note. */
  leaveCurrent() {
    const id = this.currentId;
    if (!id) return;
    this.commitPending();
    if (this.fresh.has(id)) {
      this.fresh.delete(id);
      const note = this.store.get(id);
      if (note && !note.text.trim()) {
        this.store.remove(id);
        this.states.delete(id);
        this.currentId = null;
        return;
      }
    }
    this.states.set(id, this.view.state);
  }

  deleteNote(id, { undo = true } = {}) {
    if (typeof id !== 'string' || !this.store.has(id)) return false;
    const note = this.store.get(id);
    if (id === this.currentId) this.commitPending();
    const snapshot = { ...this.store.get(id) };
    const list = this.visibleNotes();
    const idx = list.findIndex((n) => n.id === id);
    this.store.remove(id);
    this.states.delete(id);
    this.fresh.delete(id);
    if (id === this.currentId) {
      this.currentId = null;
      const rest = list.filter((n) => n.id !== id);
      const next = rest[Math.min(Math.max(idx, 0), rest.length - 1)];
      this.open(next ? next.id : null, { focus: false });
    }
    this.render();
    if (undo && note.text.trim()) {
      this.toasts.show(`Deleted “${noteTitle(snapshot.text) || 'New note'}”.`, {
        action: 'Undo',
        timeout: 8000,
        onAction: () => {
          if (this.store.has(id)) return;
          this.store.put(id, snapshot.text, { created: snapshot.created });
          this.open(id, { focus: true });
        },
      });
    }
    return true;
  }

  onDocChange(u) {
    if (!this.currentId) return;
    // The journal follows every change at once; the store follows after a pause.
    this.drafts.save(this.currentId, u.state.doc.toString());
    if (u.transactions.some((tr) => tr.annotation(External))) {
      // Already stored by whoever made the change.
      this.renderSoon();
      return;
    }
    this.fresh.delete(this.currentId);
    this.dirty = true;
    this.renderSaveState();
    clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => this.commitPending(), SAVE_DELAY);
  }

  commitPending() {
    clearTimeout(this.saveTimer);
    this.saveTimer = null;
    if (!this.dirty || !this.currentId) return;
    this.saveNow(this.currentId, this.view.state.doc.toString());
  }

  saveNow(id, text) {
    this.dirty = false;
    clearTimeout(this.saveTimer);
    this.saveTimer = null;
    const note = this.store.get(id);
    if (note && note.text === text) return;
    this.store.put(id, text);
    this.store.idle().then(() => this.renderSaveState());
  }

  /** Drops the drafts the store has caught up with, then shows the state. */
  settleDrafts() {
    this.drafts.settle((id) => {
      if (id === this.currentId && this.dirty) return undefined; // the store is behind the editor
      const note = this.store.get(id);
      return note ? note.text : null;
    });
    this.renderSaveState();
  }

  /** After a crash or a kill: text the journal kept and the store lacks, offered back. */
  async offerDrafts() {
    for (const draft of await this.drafts.list()) {
      const note = this.store.get(draft.id);
      if (note && note.text === draft.text) continue; // settled below
      if ((note && note.updated >= draft.at) || (!note && !draft.text.trim())) {
        // The store changed after the draft (a quit cut its last write short): nothing was lost.
        this.drafts.forget(draft.id);
        continue;
      }
      const title = noteTitle(draft.text) || 'New note';
      this.toasts.show(`Text typed in “${title}” was not saved before the editor stopped.`, {
        action: 'Restore',
        timeout: 10 * 60 * 1000,
        onAction: () => this.restoreDraft(draft),
      });
    }
    this.settleDrafts();
  }

  restoreDraft(draft) {
    this.closeSettings();
    if (draft.id === this.currentId) {
      const state = this.view.state;
      const tr = state.update({
        changes: { from: 0, to: state.doc.length, insert: draft.text },
        annotations: External.of(true),
        userEvent: 'input.restore',
      });
      this.saveNow(draft.id, draft.text);
      this.view.dispatch(tr);
    } else {
      this.store.put(draft.id, draft.text);
      this.states.delete(draft.id);
      this.open(draft.id, { focus: true });
    }
    this.toasts.show('Restored the unsaved text.');
  }

  // ------------------------------------------------------------ search

  openSearch(kind) {
    if (kind === 'all') {
      this.closeSettings();
      this.el.app.classList.add('sidebar-open');
      this.el.search.focus();
      this.el.search.select();
      return;
    }
    this.closeSettings();
    if (!this.currentId) {
      this.toasts.show('Open a note to search in it.');
      return;
    }
    this.showEditor();
    const sel = this.view.state.selection.main;
    const selected = sel.empty ? undefined : this.view.state.sliceDoc(sel.from, sel.to);
    openFind(this.view, selected && !selected.includes('\n') ? selected : this.query || undefined);
  }

  setQuery(q) {
    this.query = q;
    this.listLimit = LIST_PAGE;
    this.renderList();
  }

  clearSearch() {
    if (!this.query && !this.el.search.value) return;
    this.el.search.value = '';
    this.setQuery('');
  }

  /** All notes, newest first, with the open note's latest text even before autosave. */
  currentNotes() {
    const notes = this.store.list();
    if (this.currentId && this.dirty) {
      const i = notes.findIndex((n) => n.id === this.currentId);
      if (i >= 0) notes[i] = { ...notes[i], text: this.view.state.doc.toString() };
    }
    return notes;
  }

  /** Notes shown in the list: all of them, or those matching every word of the query. */
  visibleNotes() {
    const notes = this.currentNotes();
    const q = this.query.trim();
    if (!q) return notes;
    const words = q.split(/\s+/).filter(Boolean);
    const out = [];
    for (const n of notes) {
      const phrase = findAll(n.text, q, 1000);
      let hits = phrase;
      if (!hits.length) {
        if (!words.every((w) => findAll(n.text, w, 1).length)) continue;
        hits = findAll(n.text, words[0], 1000);
      }
      out.push({ ...n, hits });
    }
    return out;
  }

  openResult(id) {
    const q = this.query.trim();
    this.open(id, { focus: true });
    if (!q) return;
    const words = q.split(/\s+/);
    let hits = findAll(this.view.state.doc.toString(), q, 1);
    let term = q;
    if (!hits.length) {
      term = words[0];
      hits = findAll(this.view.state.doc.toString(), term, 1);
    }
    openFind(this.view, term);
    if (hits.length) selectRange(this.view, hits[0].from, hits[0].to);
    this.view.focus();
  }

  // ---------------------------------------------------------- settings

  openSettings(section) {
    if (this.mode !== 'settings') {
      this.commitPending();
      this.mode = 'settings';
      this.el.editorView.hidden = true;
      this.el.settingsView.hidden = false;
      this.el.settingsBtn.classList.add('active');
      this.el.app.classList.remove('sidebar-open');
      this.settings.show();
    }
    if (section) this.settings.scrollTo(section);
  }

  closeSettings() {
    if (this.mode !== 'settings') return;
    this.mode = 'editor';
    this.settings.hide();
    this.el.settingsView.hidden = true;
    this.el.editorView.hidden = false;
    this.el.settingsBtn.classList.remove('active');
    this.render();
    if (this.currentId) this.view.focus();
  }

  showEditor() {
    if (this.mode === 'settings') this.closeSettings();
    this.el.app.classList.remove('sidebar-open');
  }

  onMacSnapshot(snap) {
    const label = snap && snap.recordHotkey && typeof snap.recordHotkey.label === 'string' ? snap.recordHotkey.label : '';
    if (label !== this.hotkeyLabel) {
      this.hotkeyLabel = label;
      this.renderEmpty();
    }
  }

  // ---------------------------------------------------------- rendering

  renderSoon() {
    if (this.renderQueued) return;
    this.renderQueued = true;
    requestAnimationFrame(() => {
      this.renderQueued = false;
      this.render();
    });
    // requestAnimationFrame does not run in a hidden window; keep the list honest anyway.
    setTimeout(() => {
      if (this.renderQueued) {
        this.renderQueued = false;
        this.render();
      }
    }, 250);
  }

  renderStatusSoon() {
    if (this.statusQueued) return;
    this.statusQueued = true;
    setTimeout(() => {
      this.statusQueued = false;
      this.renderStatus();
    }, 120);
  }

  render() {
    if (!this.el) return;
    this.renderList();
    this.renderHeader();
    this.renderEmpty();
    this.renderStatus();
    this.renderSaveState();
  }

  renderList() {
    const list = this.el.list;
    const notes = this.visibleNotes();
    const q = this.query.trim();
    clear(list);
    const frag = document.createDocumentFragment();
    for (const n of notes.slice(0, this.listLimit)) {
      const kind = noteKind(n.id);
      const title = noteTitle(n.text) || 'New note';
      let preview;
      if (q && n.hits && n.hits.length) {
        const parts = snippet(n.text, n.hits[0].from, n.hits[0].to);
        preview = h('div', { class: 'ni-preview snippet' },
          parts.map((p) => (p.hit ? h('mark', null, p.text) : p.text)));
      } else {
        preview = h('div', { class: 'ni-preview' }, notePreview(n.text) || (n.text.trim() ? '' : 'Empty'));
      }
      const item = h('li', {
        class: 'note-item' + (n.id === this.currentId ? ' active' : '') + (this.flashId === n.id ? ' flash' : ''),
        role: 'option',
        'aria-selected': n.id === this.currentId ? 'true' : 'false',
        tabindex: n.id === this.currentId ? '0' : '-1',
        dataset: { id: n.id },
      },
      h('div', { class: 'ni-title' }, title),
      preview,
      h('div', { class: 'ni-meta' },
        KIND_LABEL[kind] ? h('span', { class: `badge kind-${kind}` }, KIND_LABEL[kind]) : null,
        q && n.hits ? h('span', { class: 'hits' }, `${n.hits.length >= 1000 ? '1000+' : n.hits.length} ${n.hits.length === 1 ? 'match' : 'matches'}`) : null,
        h('time', { datetime: new Date(n.updated || 0).toISOString() }, relativeTime(n.updated))));
      frag.appendChild(item);
    }
    if (notes.length > this.listLimit) {
      frag.appendChild(h('li', { class: 'more' },
        h('button', { class: 'link', onclick: () => { this.listLimit += LIST_PAGE * 5; this.renderList(); } },
          `Show ${notes.length - this.listLimit} more`)));
    }
    if (q && notes.length === 0) {
      frag.appendChild(h('li', { class: 'no-results' }, `No note contains “${q}”.`));
    }
    list.appendChild(frag);
    const total = this.store.notes.size;
    this.el.count.textContent = total === 1 ? '1 note' : `${total} notes`;
    if (q) {
      const hitCount = notes.reduce((s, n) => s + (n.hits ? n.hits.length : 0), 0);
      this.el.searchSummary.hidden = false;
      this.el.searchSummary.textContent = notes.length
        ? `${hitCount} ${hitCount === 1 ? 'match' : 'matches'} in ${notes.length} ${notes.length === 1 ? 'note' : 'notes'}`
        : 'No matches';
    } else {
      this.el.searchSummary.hidden = true;
    }
  }

  renderHeader() {
    const note = this.currentId ? this.store.get(this.currentId) : null;
    const text = note ? (this.currentId ? this.view.state.doc.toString() : note.text) : '';
    this.el.title.textContent = note ? noteTitle(text) || 'New note' : '';
    document.title = note ? `${noteTitle(text) || 'New note'} — Quillet` : 'Quillet';
    for (const id of ['find-in-note', 'copy-note', 'delete-note']) {
      const b = document.getElementById(id);
      if (b) b.disabled = !note;
    }
  }

  renderEmpty() {
    if (!this.el) return;
    const none = this.ready && !this.currentId;
    this.el.empty.hidden = !none;
    this.el.editor.hidden = none;
    if (none) {
      const hint = $('#empty-hint');
      if (hint) {
        hint.textContent = this.hotkeyLabel
          ? `Hold ${this.hotkeyLabel} anywhere to dictate; every dictation is saved here.`
          : 'Every dictation is saved here as a note.';
      }
      const title = $('#empty-title');
      if (title) title.textContent = this.store.notes.size ? 'No note is open' : 'No notes yet';
    }
  }

  renderStatus() {
    if (!this.el || !this.el.status) return;
    if (!this.currentId) {
      this.el.status.textContent = '';
      return;
    }
    const doc = this.view.state.doc;
    const sel = this.view.state.selection.main;
    const words = wordCount(doc.toString());
    const parts = [`${words} ${words === 1 ? 'word' : 'words'}`, `${doc.length} characters`];
    if (!sel.empty) parts.push(`${sel.to - sel.from} selected`);
    const note = this.store.get(this.currentId);
    if (note) parts.push(`edited ${relativeTime(note.updated)}`);
    this.el.status.textContent = parts.join(' · ');
  }

  renderSaveState() {
    if (!this.el) return;
    const s = this.el.saveState;
    if (!this.currentId) {
      s.textContent = '';
      return;
    }
    const shown = () => this.view.state.doc.toString();
    if (!this.store.durable || (!this.dirty && this.drafts.differs(this.currentId, shown))) {
      // The second case: text the journal kept after a crash is not in the note (yet).
      s.textContent = 'Not saved';
      s.className = 'save-state bad';
    } else if (this.dirty || this.store.unsaved || !this.drafts.settled) {
      s.textContent = 'Saving…';
      s.className = 'save-state';
    } else {
      s.textContent = 'Saved';
      s.className = 'save-state ok';
    }
  }

  showStorageProblem(msg) {
    if (!this.el) return;
    this.el.storage.hidden = !msg;
    this.el.storage.textContent = msg;
  }

  flashItem(id) {
    this.flashId = id;
    this.renderSoon();
    setTimeout(() => {
      if (this.flashId === id) {
        this.flashId = null;
        this.renderSoon();
      }
    }, 1600);
  }

  // --------------------------------------------------------------- input

  bindUi() {
    $('#new-note').addEventListener('click', () => this.newNote());
    $('#empty-new').addEventListener('click', () => this.newNote());
    $('#find-in-note').addEventListener('click', () => this.openSearch('note'));
    $('#copy-note').addEventListener('click', () => this.copyCurrent());
    $('#delete-note').addEventListener('click', () => this.currentId && this.deleteNote(this.currentId));
    $('#toggle-sidebar').addEventListener('click', () => this.el.app.classList.toggle('sidebar-open'));
    $('#scrim').addEventListener('click', () => this.el.app.classList.remove('sidebar-open'));
    this.el.settingsBtn.addEventListener('click', () => (this.mode === 'settings' ? this.closeSettings() : this.openSettings()));

    const search = this.el.search;
    search.addEventListener('input', () => this.setQuery(search.value));
    search.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        this.clearSearch();
        if (this.currentId) this.view.focus();
      } else if (e.key === 'Enter') {
        e.preventDefault();
        const first = this.visibleNotes()[0];
        if (first) this.openResult(first.id);
      } else if (e.key === 'ArrowDown') {
        e.preventDefault();
        const first = this.el.list.querySelector('.note-item');
        if (first) first.focus();
      }
    });

    this.el.list.addEventListener('click', (e) => {
      const more = e.target.closest('button');
      if (more) return;
      const item = e.target.closest('.note-item');
      if (!item) return;
      if (this.query.trim()) this.openResult(item.dataset.id);
      else this.open(item.dataset.id, { focus: true });
    });
    this.el.list.addEventListener('keydown', (e) => this.onListKey(e));

    document.addEventListener('keydown', (e) => this.onGlobalKey(e));
    // A window that is hidden or closing saves what was typed.
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') this.commitPending();
    });
    window.addEventListener('pagehide', () => this.commitPending());
    setInterval(() => this.renderList(), 60_000); // relative times
  }

  onListKey(e) {
    const item = e.target.closest('.note-item');
    if (!item) return;
    const items = [...this.el.list.querySelectorAll('.note-item')];
    const i = items.indexOf(item);
    const go = (j) => {
      const target = items[Math.max(0, Math.min(items.length - 1, j))];
      if (!target) return;
      if (this.query.trim()) this.openResult(target.dataset.id);
      else this.open(target.dataset.id, { focus: false });
      const again = this.el.list.querySelector(`.note-item[data-id="${CSS.escape(target.dataset.id)}"]`);
      if (again) again.focus();
    };
    if (e.key === 'ArrowDown') { e.preventDefault(); go(i + 1); }
    else if (e.key === 'ArrowUp') {
      e.preventDefault();
      if (i === 0 && this.query) this.el.search.focus();
      else go(i - 1);
    } else if (e.key === 'Home') { e.preventDefault(); go(0); }
    else if (e.key === 'End') { e.preventDefault(); go(items.length - 1); }
    else if (e.key === 'Enter') {
      e.preventDefault();
      if (this.query.trim()) this.openResult(item.dataset.id);
      else this.open(item.dataset.id, { focus: true });
    } else if (e.key === 'Delete' || (e.key === 'Backspace' && (e.ctrlKey || e.metaKey))) {
      e.preventDefault();
      this.deleteNote(item.dataset.id);
      const next = this.el.list.querySelector('.note-item.active') || this.el.list.querySelector('.note-item');
      if (next) next.focus();
    }
  }

  onGlobalKey(e) {
    if (this.settings.capturing) return; // the shortcut recorder owns the keyboard
    const mod = e.ctrlKey || e.metaKey;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    if (mod && !e.altKey && key === 'n' && !e.shiftKey) {
      e.preventDefault();
      this.newNote();
    } else if (mod && e.shiftKey && key === 'f') {
      e.preventDefault();
      this.openSearch('all');
    } else if (mod && !e.shiftKey && key === 'f' && !this.view.hasFocus) {
      e.preventDefault();
      this.openSearch('note');
    } else if (mod && !e.shiftKey && key === 's') {
      // Notes save by themselves; the habit still gets an answer.
      e.preventDefault();
      this.flush();
    } else if (mod && key === ',') {
      e.preventDefault();
      this.openSettings();
    } else if (mod && e.shiftKey && key === 'd') {
      e.preventDefault();
      this.recorder.toggle();
    } else if (key === 'Escape') {
      if (this.recorder.busy && !e.defaultPrevented && !searchPanelOpen(this.view.state)) {
        e.preventDefault();
        this.recorder.cancel();
      } else if (this.mode === 'settings') {
        e.preventDefault();
        this.closeSettings();
      } else if (this.el.app.classList.contains('sidebar-open')) {
        this.el.app.classList.remove('sidebar-open');
      }
    }
  }

  async copyCurrent() {
    if (!this.currentId) return;
    const text = this.view.state.doc.toString();
    const ok = await copyText(text);
    this.toasts.show(ok ? 'Copied the note.' : "Couldn't copy; select the text and press Ctrl+C.");
  }
}

async function copyText(text) {
  try {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    /* fall back below */
  }
  const ta = h('textarea', { style: { position: 'fixed', opacity: '0', top: '0' } });
  ta.value = text;
  document.body.appendChild(ta);
  ta.select();
  let ok = false;
  try {
    ok = document.execCommand('copy');
  } catch {
    ok = false;
  }
  ta.remove();
  return ok;
}

// ------------------------------------------------------------- QLApp

/** Runs a native call; a failure is logged and shown, never thrown back into the native side. */
function guard(name, fn, fallback) {
  return (...args) => {
    try {
      return fn(...args);
    } catch (err) {
      console.error(`QLApp.${name} failed`, err);
      try {
        app.toasts.show(`Something went wrong (${name}): ${err && err.message ? err.message : err}`);
      } catch {
        /* nothing more to do */
      }
      return fallback;
    }
  };
}

/** Text from whatever arrived: a string as it is; anything else kept in readable form rather than dropped. */
function asText(v) {
  if (typeof v === 'string') return v;
  if (v === null || v === undefined) return '';
  console.warn('QLApp: expected text, got', typeof v);
  if (typeof v === 'object') {
    try {
      return JSON.stringify(v);
    } catch {
      return String(v);
    }
  }
  return String(v);
}

function asId(v, prefix) {
  if (typeof v === 'string' && v.trim() && v.length <= MAX_ID) return v;
  // An id that did not survive the trip still gets its text saved.
  return app.uniqueId(prefix);
}

const app = new NotesApp();

window.QLApp = Object.freeze({
  // Both answer true once the text is stored (the app keeps a dictation's recording until then).
  insertDictation: guard('insertDictation', (text) => app.incoming({ op: 'insert', text: asText(text) }), false),
  addNote: guard('addNote', (id, text) => app.incoming({ op: 'addNote', id: asId(id, 'Recording'), text: asText(text) }), false),
  liveChunk: guard('liveChunk', (id, text, atCursor) => {
    app.incoming({ op: 'live', id: asId(id, 'LiveSession'), text: asText(text), atCursor: atCursor === true });
  }),
  openNote: guard('openNote', (id) => app.whenReady(() => {
    const ok = app.open(String(id), { focus: true });
    if (!ok) app.toasts.show('That note no longer exists.');
    return ok;
  }), false),
  deleteNote: guard('deleteNote', (id) => app.whenReady(() => app.deleteNote(String(id))), false),
  openSettings: guard('openSettings', () => app.openSettings()),
  newNote: guard('newNote', () => app.whenReady(() => app.newNote()), null),
  openSearch: guard('openSearch', (kind) => app.whenReady(() => app.openSearch(kind === 'all' ? 'all' : 'note'))),
  trayItems: guard('trayItems', (limit) => app.trayItems(limit), []),
  noteText: guard('noteText', (id) => app.noteText(id), ''),
  flush: guard('flush', () => app.flush(), Promise.resolve(false)),
});

app.mount();
app.start().catch((err) => {
  console.error('Quillet failed to start', err);
  app.showStorageProblem(`The notes could not be loaded: ${err && err.message ? err.message : err}`);
});

// For the settings screen's links into the bridge state and for tests.
window.__quillet = { app, hasBridge };
