// Small pure helpers about note text: titles, previews, spacing of dictated
// text, kinds of notes by id, search snippets and relative times.

const MAX_TITLE = 80;

/** The first non-empty line, without markdown heading marks, cut to a readable length. */
export function noteTitle(text) {
  const lines = String(text || '').split('\n');
  for (const raw of lines) {
    const line = raw
      .replace(/^\s*#{1,6}\s+/, '')
      .replace(/^\s*([-*+]|\d+[.)])\s+(\[[ xX]\]\s+)?/, '')
      .replace(/(\*\*|__|`)/g, '')
      .trim();
    if (line) return line.length > MAX_TITLE ? line.slice(0, MAX_TITLE - 1).trimEnd() + '…' : line;
  }
  return '';
}

/** Text after the title line as one readable line: markdown marks dropped. */
export function notePreview(text, max = 140) {
  const lines = String(text || '').split('\n');
  let i = 0;
  while (i < lines.length && !lines[i].trim()) i++;
  const rest = lines
    .slice(i + 1)
    .map((l) => l.replace(/^\s*(#{1,6}\s+|[-*+]\s+(\[[ xX]\]\s+)?|\d+[.)]\s+|>\s?)/, ''))
    .join(' ')
    .replace(/(\*\*|__|`)/g, '')
    .replace(/\s+/g, ' ')
    .trim();
  return rest.length > max ? rest.slice(0, max - 1).trimEnd() + '…' : rest;
}

export function wordCount(text) {
  const m = String(text || '').match(/[\p{L}\p{N}]+(?:['’.,-][\p{L}\p{N}]+)*/gu);
  return m ? m.length : 0;
}

/**
 * Notes made by the app carry their origin in the id ("Recording-1712345678901",
 * "Upload-…", "LiveSession-…"); anything else is a note the user wrote.
 */
export function noteKind(id) {
  const m = /^([A-Za-z]+)-\d{10,}/.exec(String(id || ''));
  if (!m) return 'note';
  const prefix = m[1].toLowerCase();
  if (prefix === 'recording') return 'dictation';
  if (prefix === 'upload') return 'file';
  if (prefix === 'livesession') return 'live';
  if (prefix === 'note') return 'note';
  if (prefix.includes('video')) return 'video';
  return 'dictation';
}

export const KIND_LABEL = {
  note: '',
  dictation: 'Dictation',
  file: 'File',
  live: 'Live',
  video: 'Video',
};

/**
 * Text to insert at a position so that dictated words do not run into the
 * word before them: a space is added after a word or sentence end, never
 * before punctuation or at the start of a line.
 */
export function spacedInsert(before, text) {
  const t = String(text);
  if (!t || !before) return t;
  if (/\s$/.test(before)) return t;
  if (/^[\s.,;:!?)\]}'"’”…]/.test(t)) return t;
  const last = before[before.length - 1];
  if ('([{“‘«'.includes(last)) return t;
  // A straight quote after a space opens a quotation; after a word it closes one.
  if (last === '"' || last === "'") {
    const prev = before.length > 1 ? before[before.length - 2] : '';
    if (!prev || /\s/.test(prev)) return t;
  }
  return ' ' + t;
}

/** Appending a chunk to the end of a note: separate it by a space unless the note ends a line. */
export function spacedAppend(doc, chunk) {
  const t = String(chunk);
  if (!doc) return t;
  if (/\s$/.test(doc) || /^\s/.test(t)) return t;
  return ' ' + t;
}

/**
 * Every occurrence of `query` in `text`, ignoring case, at most `limit`.
 * Returns [{from, to}] as offsets into `text`.
 */
export function findAll(text, query, limit = 1000) {
  const out = [];
  const q = String(query || '');
  if (!q) return out;
  const re = new RegExp(q.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'giu');
  const s = String(text || '');
  let m;
  while (out.length < limit && (m = re.exec(s))) {
    out.push({ from: m.index, to: m.index + m[0].length });
    if (m[0].length === 0) re.lastIndex++;
  }
  return out;
}

/** A short piece of text around a match, for search results: [{text, hit}]. */
export function snippet(text, from, to, radius = 48) {
  const s = String(text || '');
  let a = Math.max(0, from - radius);
  let b = Math.min(s.length, to + radius);
  // Start and end on word boundaries inside the window, when there is one.
  if (a > 0) {
    const sp = s.indexOf(' ', a);
    if (sp >= 0 && sp < from) a = sp + 1;
  }
  if (b < s.length) {
    const sp = s.lastIndexOf(' ', b);
    if (sp > to) b = sp;
  }
  const clean = (x) => x.replace(/\s+/g, ' ');
  return [
    { text: (a > 0 ? '…' : '') + clean(s.slice(a, from)), hit: false },
    { text: clean(s.slice(from, to)), hit: true },
    { text: clean(s.slice(to, b)) + (b < s.length ? '…' : ''), hit: false },
  ];
}

/** "just now", "5 min ago", "14:05", "Yesterday", "Mar 3", "Mar 3, 2023". */
export function relativeTime(ms, now = Date.now()) {
  const t = Number(ms);
  if (!Number.isFinite(t) || t <= 0) return '';
  const diff = now - t;
  if (diff < 45_000 && diff > -60_000) return 'just now';
  if (diff >= 0 && diff < 3_600_000) return `${Math.max(1, Math.round(diff / 60_000))} min ago`;
  const d = new Date(t);
  const today = new Date(now);
  const startOfToday = new Date(today.getFullYear(), today.getMonth(), today.getDate()).getTime();
  if (t >= startOfToday) return d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  if (t >= startOfToday - 86_400_000) return 'Yesterday';
  const sameYear = d.getFullYear() === today.getFullYear();
  return d.toLocaleDateString(undefined, sameYear ? { month: 'short', day: 'numeric' } : { year: 'numeric', month: 'short', day: 'numeric' });
}
