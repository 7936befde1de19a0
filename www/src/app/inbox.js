// Dictations that arrive before the notes are loaded wait here. The inbox is
// written synchronously to localStorage, so such a dictation is kept even if
// the window goes away before the notes database has opened; the next start
// applies it.

const KEY = 'ql.inbox';

export class Inbox {
  constructor(ls) {
    this.ls = ls;
    this.items = [];
    this.seq = 0;
    this.load();
  }

  load() {
    if (!this.ls) return;
    try {
      const raw = JSON.parse(this.ls.getItem(KEY) || '[]');
      if (Array.isArray(raw)) {
        this.items = raw.filter((x) => x && typeof x === 'object' && typeof x.op === 'string' && typeof x.text === 'string');
        this.seq = this.items.reduce((m, x) => Math.max(m, Number(x.seq) || 0), 0);
      }
    } catch {
      this.items = [];
    }
  }

  save() {
    if (!this.ls) return;
    try {
      if (this.items.length) this.ls.setItem(KEY, JSON.stringify(this.items));
      else this.ls.removeItem(KEY);
      this.saved = this.items.length ? this.items[this.items.length - 1].seq : this.seq;
    } catch {
      /* the operation is still held in memory */
    }
  }

  /** Whether `item` is in the stored inbox (not only in memory). */
  has(item) {
    return !!this.ls && (this.saved || 0) >= item.seq;
  }

  push(op) {
    const item = { ...op, seq: ++this.seq, at: Date.now() };
    this.items.push(item);
    this.save();
    return item;
  }

  take() {
    const items = this.items;
    this.items = [];
    return items;
  }

  /** Called once the taken items are in the notes store (and its journal). */
  done() {
    this.save();
  }
}
