// The notes store: every note lives in memory (the page reads from there, so
// the functions the native side calls synchronously can answer at once), in
// IndexedDB (the store of record), and, until IndexedDB has confirmed a
// write, in a small journal in localStorage that is written synchronously.
// The journal is what makes "stored" true the moment a dictation arrives:
// a crash or quit before the IndexedDB transaction commits loses nothing,
// the next start replays it.
//
// A note: { id, text, created, updated, rev }. `rev` grows with every change
// and decides which copy wins when the journal is replayed.

const DB_NAME = 'quillet';
const DB_VERSION = 1;
const STORE = 'notes';
const JOURNAL_PREFIX = 'ql.journal:';
const MAX_TEXT = 20 * 1024 * 1024; // one note; keeps a runaway live session from filling the disk

function idbRequest(req) {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

function openDb(indexedDB) {
  return new Promise((resolve, reject) => {
    let req;
    try {
      req = indexedDB.open(DB_NAME, DB_VERSION);
    } catch (err) {
      reject(err);
      return;
    }
    req.onupgradeneeded = () => {
      const db = req.result;
      if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE, { keyPath: 'id' });
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error || new Error('IndexedDB could not be opened'));
    req.onblocked = () => reject(new Error('IndexedDB is blocked by another window'));
  });
}

/** A well-formed note from whatever was stored, or null. */
export function cleanNote(raw) {
  if (!raw || typeof raw !== 'object') return null;
  if (typeof raw.id !== 'string' || !raw.id) return null;
  const text = typeof raw.text === 'string' ? raw.text : '';
  const num = (v, d) => (Number.isFinite(v) ? v : d);
  const updated = num(raw.updated, 0);
  return {
    id: raw.id,
    text,
    created: num(raw.created, updated),
    updated,
    rev: num(raw.rev, 0),
  };
}

export class NotesStore {
  /**
   * @param {object} env  { indexedDB, localStorage, now } — injectable for tests;
   *                      defaults to the page's own.
   */
  constructor(env = {}) {
    this.idb = 'indexedDB' in env ? env.indexedDB : globalThis.indexedDB;
    this.ls = 'localStorage' in env ? env.localStorage : safeLocalStorage();
    this.now = env.now || (() => Date.now());
    this.notes = new Map();
    this.db = null;
    this.ready = false;
    this.durable = true; // false once neither IndexedDB nor the journal can keep notes
    this.problem = ''; // a sentence for the user when storage is degraded
    this.writes = new Map(); // id -> note or {deleted} waiting for IndexedDB
    this.flushing = null;
    this.failing = false;
    this.inflight = 0; // changes in the transaction being written
    this.onChange = null; // (id) => void, after any change
    this.onProblem = null; // (message) => void
    this.onSaved = null; // () => void, when every change so far is in the database
  }

  /** Opens IndexedDB, loads every note, replays the journal. Never rejects. */
  async open() {
    if (this.idb) {
      try {
        this.db = await openDb(this.idb);
        this.db.onversionchange = () => this.db && this.db.close();
        const all = await idbRequest(this.db.transaction(STORE, 'readonly').objectStore(STORE).getAll());
        for (const raw of all) {
          const n = cleanNote(raw);
          // A change made before the store was ready is newer than what was on disk.
          if (n && !this.notes.has(n.id) && !this.writes.has(n.id)) this.notes.set(n.id, n);
        }
      } catch (err) {
        this.db = null;
        this.degrade(`Notes can't be saved to this computer's storage (${errText(err)}). They are kept in a backup store for now.`);
      }
    } else {
      this.degrade("This window has no database storage. Notes are kept in a backup store for now.");
    }
    this.replayJournal();
    this.ready = true;
    this.scheduleWrite();
    return this;
  }

  degrade(message) {
    this.problem = message;
    if (this.onProblem) this.onProblem(message);
  }

  /** Applies journal entries that IndexedDB never confirmed. */
  replayJournal() {
    if (!this.ls) return;
    let keys = [];
    try {
      for (let i = 0; i < this.ls.length; i++) {
        const k = this.ls.key(i);
        if (k && k.startsWith(JOURNAL_PREFIX)) keys.push(k);
      }
    } catch {
      keys = [];
    }
    for (const k of keys) {
      let entry = null;
      try {
        entry = JSON.parse(this.ls.getItem(k));
      } catch {
        entry = null;
      }
      const id = k.slice(JOURNAL_PREFIX.length);
      if (entry && entry.deleted === true) {
        const have = this.notes.get(id);
        if (have && have.rev <= (Number(entry.rev) || 0)) {
          this.notes.delete(id);
          this.writes.set(id, { id, deleted: true, rev: Number(entry.rev) || 0 });
        } else if (!have) {
          this.writes.set(id, { id, deleted: true, rev: Number(entry.rev) || 0 });
        }
        continue;
      }
      const n = cleanNote(entry);
      if (!n || n.id !== id) {
        // Unreadable entry: leave it for a person to recover rather than erase it.
        continue;
      }
      const have = this.notes.get(id);
      if (!have || have.rev < n.rev) {
        this.notes.set(id, n);
        this.writes.set(id, n);
      } else {
        this.forget(id, n.rev);
      }
    }
  }

  get(id) {
    return this.notes.get(id) || null;
  }

  has(id) {
    return this.notes.has(id);
  }

  /** Notes, most recently changed first. */
  list() {
    return [...this.notes.values()].sort((a, b) => b.updated - a.updated || (a.id < b.id ? 1 : -1));
  }

  /**
   * Creates or changes a note. The change is in memory and in the journal
   * when this returns; IndexedDB follows on its own.
   */
  put(id, text, { created } = {}) {
    if (typeof id !== 'string' || !id) throw new Error('A note needs an id.');
    let body = typeof text === 'string' ? text : String(text ?? '');
    if (body.length > MAX_TEXT) body = body.slice(0, MAX_TEXT);
    const prev = this.notes.get(id);
    const now = this.now();
    const note = {
      id,
      text: body,
      created: prev ? prev.created : Number.isFinite(created) ? created : now,
      updated: Math.max(now, prev ? prev.updated : 0),
      rev: (prev ? prev.rev : 0) + 1,
    };
    this.notes.set(id, note);
    this.journal(id, note);
    this.writes.set(id, note);
    this.scheduleWrite();
    if (this.onChange) this.onChange(id);
    return note;
  }

  remove(id) {
    const prev = this.notes.get(id);
    if (!prev) return false;
    this.notes.delete(id);
    const tomb = { id, deleted: true, rev: prev.rev + 1 };
    this.journal(id, tomb);
    this.writes.set(id, tomb);
    this.scheduleWrite();
    if (this.onChange) this.onChange(id);
    return true;
  }

  journal(id, value) {
    if (!this.ls) {
      if (!this.db) this.durable = false;
      return;
    }
    try {
      this.ls.setItem(JOURNAL_PREFIX + id, JSON.stringify(value));
    } catch (err) {
      // Quota: IndexedDB still gets the write; only the crash window is unprotected.
      if (!this.db) {
        this.durable = false;
        this.degrade(`Notes can't be saved right now (${errText(err)}). Copy anything important.`);
      }
    }
  }

  forget(id, rev) {
    if (!this.ls) return;
    try {
      const raw = this.ls.getItem(JOURNAL_PREFIX + id);
      if (raw == null) return;
      const entry = JSON.parse(raw);
      if (!entry || (Number(entry.rev) || 0) <= rev) this.ls.removeItem(JOURNAL_PREFIX + id);
    } catch {
      /* keep the entry */
    }
  }

  scheduleWrite() {
    if (!this.ready || this.flushing || this.writes.size === 0) return;
    // A microtask is enough to batch the changes of one task into one transaction.
    this.flushing = Promise.resolve().then(() => this.writeBatch());
  }

  async writeBatch() {
    try {
      while (this.writes.size > 0) {
        const batch = [...this.writes.values()];
        this.writes.clear();
        this.inflight = batch.length;
        if (!this.db) {
          // Without IndexedDB the journal is the store.
          this.inflight = 0;
          if (this.writes.size === 0 && this.onSaved) this.onSaved();
          continue;
        }
        try {
          await new Promise((resolve, reject) => {
            const tx = this.db.transaction(STORE, 'readwrite');
            const os = tx.objectStore(STORE);
            for (const item of batch) {
              if (item.deleted) os.delete(item.id);
              else os.put(item);
            }
            tx.oncomplete = () => resolve();
            tx.onerror = () => reject(tx.error);
            tx.onabort = () => reject(tx.error || new Error('transaction aborted'));
          });
          for (const item of batch) this.forget(item.id, item.rev);
          this.inflight = 0;
          if (this.writes.size === 0 && this.onSaved) this.onSaved();
        } catch (err) {
          // Put them back unless something newer came in; the journal still
          // holds them, so a later start recovers them even if this never heals.
          for (const item of batch) if (!this.writes.has(item.id)) this.writes.set(item.id, item);
          this.inflight = 0;
          this.failing = true;
          this.degrade(`Saving notes failed (${errText(err)}). Retrying.`);
          setTimeout(() => this.scheduleWrite(), 2000);
          return;
        }
        this.failing = false;
      }
    } finally {
      this.flushing = null;
    }
  }

  /** Resolves when every change so far is in IndexedDB (or in the journal when there is none). */
  /** Changes not yet confirmed by the database. */
  get unsaved() {
    return this.writes.size + this.inflight;
  }

  async idle() {
    for (;;) {
      if (this.flushing) {
        await this.flushing;
        continue;
      }
      if (!this.ready || this.writes.size === 0 || this.failing) return;
      this.scheduleWrite();
    }
  }
}

function safeLocalStorage() {
  try {
    const ls = globalThis.localStorage;
    if (!ls) return null;
    const probe = 'ql.probe';
    ls.setItem(probe, '1');
    ls.removeItem(probe);
    return ls;
  } catch {
    return null;
  }
}

function errText(err) {
  if (!err) return 'unknown error';
  return err.message || err.name || String(err);
}
