// The typing journal: every change of the open note goes to the app at once
// (QLNative.saveDraft), which writes it to disk, so text typed since the
// note was last stored survives this page's process dying. One write is in
// flight at a time; what changed meanwhile follows, the latest text per note.
// A note's draft is dropped once the store holds the same text; after a
// reload, drafts the store lacks are offered back. Without the app (a plain
// browser) there is no journal and the store alone decides.
import { native, invoke } from './bridge.js';

export class Drafts {
  constructor() {
    this.waiting = new Map(); // id -> {text, at} not yet sent
    this.sending = false;
    this.held = new Map(); // id -> text the app's journal holds
    this.offered = new Set(); // ids of drafts an earlier page left, until the store has their text
    this.onSettled = null; // () => void, when every change so far is in the journal
  }

  get available() {
    const n = native();
    return !!n && typeof n.saveDraft === 'function';
  }

  /** Whether every change so far is confirmed by the app (always, without one). */
  get settled() {
    return !this.available || (!this.sending && this.waiting.size === 0);
  }

  save(id, text) {
    if (!this.available || !id) return;
    this.waiting.delete(id); // keeps the map in order of the latest change
    this.waiting.set(id, { text, at: Date.now() });
    if (!this.sending) this.pump();
  }

  async pump() {
    this.sending = true;
    while (this.waiting.size) {
      const [id, { text, at }] = this.waiting.entries().next().value;
      this.waiting.delete(id);
      try {
        await invoke(native(), 'saveDraft', id, text, at);
        this.held.set(id, text);
      } catch (err) {
        // The store is still the record; only the crash window is unprotected.
        console.warn('the typing journal could not keep a change', err);
      }
    }
    this.sending = false;
    if (this.onSettled) this.onSettled();
  }

  /** Whether an earlier page's draft of `id` holds text other than `text()`. */
  differs(id, text) {
    return this.offered.has(id) && this.held.get(id) !== text();
  }

  /** Drops the drafts whose text `storedText(id)` now holds (null: the note is gone). */
  settle(storedText) {
    if (!this.available) return;
    for (const [id, text] of [...this.held]) {
      if (this.waiting.has(id)) continue;
      const stored = storedText(id);
      if (stored !== text && (stored !== null || this.offered.has(id))) continue;
      this.held.delete(id);
      this.offered.delete(id);
      invoke(native(), 'dropDraft', id).catch(() => {});
    }
  }

  /** Drops a draft whatever its text (the store has a newer one). */
  forget(id) {
    this.held.delete(id);
    this.offered.delete(id);
    if (this.available) invoke(native(), 'dropDraft', id).catch(() => {});
  }

  /** The drafts an earlier page left: [{id, text, at}], `at` when the change was made (ms since 1970). */
  async list() {
    if (!this.available || typeof native().drafts !== 'function') return [];
    try {
      const answer = await invoke(native(), 'drafts');
      const drafts = Array.isArray(answer.drafts) ? answer.drafts : [];
      const good = drafts.filter((d) => d && typeof d.id === 'string' && d.id && typeof d.text === 'string'
        && Number.isFinite(d.at));
      for (const d of good) {
        if (this.held.has(d.id)) continue;
        this.held.set(d.id, d.text);
        this.offered.add(d.id);
      }
      return good;
    } catch {
      return [];
    }
  }
}
