// Reading the settings snapshots the native side sends. Whatever arrives is
// checked field by field; a missing or mistyped field reads as a safe default
// so that the screen always renders.

export const ENGINES = ['apple', 'whisper', 'openai', 'gemini'];
export const MAX_LOCALES = 3;

// How text reaches a window of a given class: the stored names and what the
// screen calls them. The native side keeps at most MAX_DELIVERY_ENTRIES, each
// class at most MAX_CLASS_BYTES long in UTF-8.
export const DELIVERY_METHODS = [
  ['ctrl+v', 'Ctrl+V'],
  ['ctrl+shift+v', 'Ctrl+Shift+V (terminals)'],
  ['shift+insert', 'Shift+Insert'],
  ['type', 'Type the text'],
];
export const MAX_DELIVERY_ENTRIES = 200;
export const MAX_CLASS_BYTES = 256;

const str = (v, d = '') => (typeof v === 'string' ? v : d);
const bool = (v, d = false) => (typeof v === 'boolean' ? v : d);
const num = (v, d = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

export function normSpeech(raw) {
  const r = raw && typeof raw === 'object' ? raw : {};
  const models = Array.isArray(r.models)
    ? r.models
      .filter((m) => m && typeof m === 'object' && typeof m.key === 'string' && m.key)
      .map((m) => ({
        key: m.key,
        label: str(m.label, m.key),
        note: str(m.note),
        bytes: num(m.bytes),
        downloaded: bool(m.downloaded),
        downloading: m.downloading === true,
        progress: m.downloading === true ? Math.max(0, Math.min(1, num(m.progress))) : 0,
      }))
    : [];
  const keys = r.keys && typeof r.keys === 'object' ? r.keys : {};
  const addresses = r.addresses && typeof r.addresses === 'object' ? r.addresses : {};
  return {
    engine: ENGINES.includes(r.engine) ? r.engine : 'apple',
    // Only a definite false means the user never picked an engine (and may be offered Whisper).
    engineChosen: r.engineChosen !== false,
    locales: Array.isArray(r.locales) ? r.locales.filter((x) => typeof x === 'string' && x).slice(0, MAX_LOCALES) : [],
    whisperModel: str(r.whisperModel),
    recommendedModel: str(r.recommendedModel),
    models,
    keys: { openai: str(keys.openai), gemini: str(keys.gemini) },
    addresses: { openai: str(addresses.openai), gemini: str(addresses.gemini) },
    // Only a definite false means this build has no local Whisper.
    whisperAvailable: r.whisperAvailable !== false,
  };
}

function deliveryEntries(v) {
  const out = {};
  if (!v || typeof v !== 'object' || Array.isArray(v)) return out;
  for (const [cls, method] of Object.entries(v)) {
    if (cls && DELIVERY_METHODS.some(([name]) => name === method)) out[cls] = method;
  }
  return out;
}

function hotkey(v) {
  const o = v && typeof v === 'object' ? v : {};
  return { keyCode: num(o.keyCode), modifiers: num(o.modifiers), label: str(o.label, '—') };
}

export function normMac(raw) {
  const r = raw && typeof raw === 'object' ? raw : {};
  return {
    recordHotkey: hotkey(r.recordHotkey),
    editorHotkey: hotkey(r.editorHotkey),
    controlTaps: bool(r.controlTaps, true),
    obsEnabled: bool(r.obsEnabled),
    obsPort: num(r.obsPort, 4455),
    obsHasPassword: bool(r.obsHasPassword),
    videoWatch: bool(r.videoWatch),
    videoFolders: Array.isArray(r.videoFolders) ? r.videoFolders.filter((x) => typeof x === 'string') : [],
    loginItem: bool(r.loginItem),
    accessibility: bool(r.accessibility),
    deliveryMethods: deliveryEntries(r.deliveryMethods),
    lastTargetClass: str(r.lastTargetClass),
    desktopShortcuts: desktopShortcuts(r.desktopShortcuts),
  };
}

/** Where the desktop binds the shortcuts (Wayland): what it gave each, '' for none; null where the app binds them. */
function desktopShortcuts(v) {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  return { record: str(v.record), editor: str(v.editor), toggle: str(v.toggle), live: str(v.live) };
}

export function normPerms(raw) {
  const r = raw && typeof raw === 'object' ? raw : {};
  const state = (v) => (v === 'granted' || v === 'denied' || v === 'prompt' ? v : 'prompt');
  return { speech: state(r.speech), microphone: state(r.microphone) };
}

/** Language tags as people type them: "en-us", "pt_BR", "de". Returns the tidy form or ''. */
export function tidyLocale(input) {
  const s = String(input || '').trim().replace(/_/g, '-');
  if (!/^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*$/.test(s)) return '';
  const parts = s.split('-');
  return parts
    .map((p, i) => {
      if (i === 0) return p.toLowerCase();
      if (p.length === 2) return p.toUpperCase();
      if (p.length === 4) return p[0].toUpperCase() + p.slice(1).toLowerCase();
      return p;
    })
    .join('-');
}

/** Adds a language to the list the way the native side keeps it: no repeats (ignoring case), at most three. */
export function addLocale(list, tag) {
  if (!tag) return list.slice();
  if (list.some((x) => x.toLowerCase() === tag.toLowerCase())) return list.slice();
  return [...list, tag].slice(0, MAX_LOCALES);
}

let names = null;
export function localeName(tag) {
  try {
    if (!names) names = new Intl.DisplayNames(['en'], { type: 'language' });
    const n = names.of(tag);
    return n && n !== tag ? n : '';
  } catch {
    return '';
  }
}

export function formatBytes(n) {
  if (!(n > 0)) return '';
  if (n >= 1e9) return `${(n / 1e9).toFixed(1)} GB`;
  return `${Math.round(n / 1e6)} MB`;
}

export const COMMON_LOCALES = [
  'en-US', 'en-GB', 'de-DE', 'fr-FR', 'es-ES', 'es-MX', 'it-IT', 'pt-BR', 'pt-PT', 'nl-NL', 'sv-SE',
  'da-DK', 'nb-NO', 'fi-FI', 'pl-PL', 'cs-CZ', 'tr-TR', 'ru-RU', 'uk-UA', 'el-GR', 'ar-SA', 'he-IL',
  'hi-IN', 'ja-JP', 'ko-KR', 'zh-CN', 'zh-TW',
];
