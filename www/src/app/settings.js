// The settings screen: speech (engine, languages, service keys), Whisper
// models, shortcuts and Control taps, how text is pasted into other apps,
// OBS, watched video folders, and the system items (open at login,
// accessibility, microphone access).
//
// Every change goes to the native side, and the screen then shows the
// snapshot the native side answers with, never its own guess. Secrets go
// out once and are never shown: the screen only knows the hints it is sent.
import { speech, mac, native, invoke, listen, hasBridge } from './bridge.js';
import { h, clear, icon } from './dom.js';
import { interpretKey } from './hotkeys.js';
import {
  normSpeech, normMac, normPerms, tidyLocale, addLocale, localeName, formatBytes, COMMON_LOCALES, MAX_LOCALES,
  DELIVERY_METHODS, MAX_DELIVERY_ENTRIES, MAX_CLASS_BYTES,
} from './settings-model.js';

const NO_LOCAL_WHISPER = 'This build of Quillet has no local Whisper. Build Quillet with whisper.cpp to use it (see the README).';
// Which engine new videos go to: Whisper, or without it in this build the Speech engine.
const VIDEO_WITH_WHISPER = 'New videos are transcribed with Whisper on this computer, once its model is downloaded.';
const VIDEO_WITH_SPEECH_ENGINE = 'This build has no local Whisper: new videos are transcribed with the engine chosen under Speech.';

const ENGINE_INFO = {
  apple: {
    name: 'Built-in recognizer',
    text: 'Works offline and shows words as you speak. Listens in up to three languages at once.',
  },
  whisper: {
    name: 'Whisper on this computer',
    text: 'Private and accurate, in many languages. Uses a downloaded model (see Whisper models).',
  },
  openai: { name: 'OpenAI', text: 'Sends each recording to OpenAI for transcription. Needs your OpenAI key.' },
  gemini: { name: 'Gemini', text: 'Sends each recording to Google Gemini for transcription. Needs your Gemini key.' },
};

const PROVIDERS = [
  { id: 'openai', name: 'OpenAI', placeholder: 'sk-…', keysUrl: 'https://platform.openai.com/api-keys', address: 'https://api.openai.com' },
  { id: 'gemini', name: 'Gemini', placeholder: 'AIza…', keysUrl: 'https://aistudio.google.com/apikey', address: 'https://generativelanguage.googleapis.com' },
];

const SECTIONS = [
  ['speech', 'Speech'],
  ['models', 'Whisper models'],
  ['shortcuts', 'Shortcuts'],
  ['obs', 'OBS'],
  ['video', 'Video folders'],
  ['system', 'System'],
];

export class Settings {
  constructor(root, { toasts, close, onMac }) {
    this.root = root;
    this.toasts = toasts;
    this.close = close;
    this.onMac = onMac;
    this.speech = null;
    this.mac = null;
    this.perms = null;
    this.supported = [];
    this.downloads = new Map(); // key -> fraction, from progress events
    this.modelErrors = new Map(); // key -> message
    this.confirmDelete = null;
    this.capturing = null; // 'record' | 'editor' while a shortcut is being recorded
    this.built = false;
    this.onCaptureKey = (e) => this.captureKey(e);
    listen('model', (d) => this.onModel(d));
    window.addEventListener('focus', () => this.visible && this.refreshSystem());
  }

  // ------------------------------------------------------------ showing

  show() {
    this.visible = true;
    if (!this.built) this.build();
    this.refresh();
    // Keyboard users land in the screen (Tab reaches the controls; Esc goes back).
    requestAnimationFrame(() => this.scroller && this.scroller.focus({ preventScroll: true }));
  }

  hide() {
    this.visible = false;
    if (this.capturing) this.endCapture(true);
  }

  scrollTo(section) {
    const el = this.root.querySelector(`#set-${section}`);
    if (el) el.scrollIntoView({ block: 'start' });
  }

  async refresh() {
    if (!hasBridge()) return;
    const jobs = [];
    if (speech()) {
      jobs.push(this.call(speech(), 'getConfig', [], 'speech').then((s) => this.setSpeech(s), () => {}));
      jobs.push(invoke(speech(), 'locales').then((a) => {
        this.supported = Array.isArray(a.locales) ? a.locales.filter((x) => typeof x === 'string') : [];
        this.renderLanguages();
      }, () => {}));
    }
    jobs.push(this.refreshSystem());
    await Promise.all(jobs);
  }

  async refreshSystem() {
    const tasks = [];
    if (mac()) tasks.push(invoke(mac(), 'get').then((m) => this.setMac(m), () => {}));
    if (speech()) {
      tasks.push(invoke(speech(), 'checkPermissions').then((p) => {
        this.perms = normPerms(p);
        this.renderSystem();
      }, () => {}));
    }
    await Promise.all(tasks);
  }

  /**
   * One bridge call with the screen's error handling: the message goes to the
   * section's status line and the promise rejects with {code, message}.
   */
  async call(obj, method, args, section) {
    try {
      return await invoke(obj, method, ...args);
    } catch (err) {
      this.say(section, err.message, 'error');
      throw err;
    }
  }

  say(section, message, kind = 'info') {
    const el = this.msg[section];
    if (!el) return;
    el.textContent = message || '';
    el.className = `sec-msg ${kind}`;
    el.hidden = !message;
    clearTimeout(el._timer);
    if (message && kind !== 'error') el._timer = setTimeout(() => { el.hidden = true; }, 5000);
  }

  setSpeech(raw) {
    this.speech = normSpeech(raw);
    for (const m of this.speech.models) {
      if (m.downloading) {
        if (!this.downloads.has(m.key) || this.downloads.get(m.key) < m.progress) this.downloads.set(m.key, m.progress);
      } else if (this.downloads.has(m.key) && m.downloaded) {
        this.downloads.delete(m.key);
      }
    }
    this.renderEngine();
    this.renderLanguages();
    this.renderKeys();
    this.renderModels();
    this.renderVideo();
  }

  setMac(raw) {
    this.mac = normMac(raw);
    this.renderShortcuts();
    this.renderDelivery();
    this.renderObs();
    this.renderVideo();
    this.renderSystem();
    if (this.onMac) this.onMac(this.mac);
  }

  // ------------------------------------------------------------ building

  build() {
    this.built = true;
    this.msg = {};
    const root = clear(this.root);
    this.backBtn = h('button', { class: 'btn ghost back', onclick: () => this.close(), title: 'Back to notes (Esc)' },
      icon('back'), 'Notes');
    const nav = h('nav', { class: 'settings-nav', 'aria-label': 'Settings sections' },
      SECTIONS.map(([id, name]) => h('a', {
        href: `#set-${id}`,
        onclick: (e) => { e.preventDefault(); this.scrollTo(id); },
      }, name)));

    const body = h('div', { class: 'settings-body' });
    if (!hasBridge()) {
      body.append(h('div', { class: 'card notice' },
        h('h2', null, 'Settings live in the Quillet app'),
        h('p', null, 'This page is not connected to Quillet, so there is nothing to change here. Your notes still work.')));
    }

    this.speechSec = this.section('speech', 'Speech', 'How your voice becomes text.');
    this.engineCard = h('div', { class: 'card' });
    this.langCard = h('div', { class: 'card' });
    this.keysCard = h('div', { class: 'card' });
    this.speechSec.append(this.engineCard, this.langCard, this.keysCard, this.msgLine('speech'));
    this.buildEngine();
    this.buildLanguages();
    this.buildKeys();

    this.modelsSec = this.section('models', 'Whisper models', 'Downloaded once, then everything stays on this computer.');
    this.modelsList = h('div', { class: 'card models' });
    this.modelsSec.append(this.modelsList, this.msgLine('models'));

    this.shortcutSec = this.section('shortcuts', 'Shortcuts', 'They work in every app.');
    this.shortcutCard = h('div', { class: 'card' });
    this.deliveryCard = h('div', { class: 'card', id: 'delivery' });
    this.shortcutSec.append(this.shortcutCard, this.msgLine('shortcuts'), this.deliveryCard, this.msgLine('delivery'));
    this.buildDelivery();

    this.obsSec = this.section('obs', 'OBS', 'Record the screen in OBS while you dictate.');
    this.obsCard = h('div', { class: 'card' });
    this.obsSec.append(this.obsCard, this.msgLine('obs'));
    this.buildObs();

    this.videoSec = this.section('video', 'Video folders', 'New screen recordings in these folders are transcribed into notes.');
    this.videoCard = h('div', { class: 'card' });
    this.videoSec.append(this.videoCard, this.msgLine('video'));

    this.systemSec = this.section('system', 'System', 'How Quillet fits into your desktop.');
    this.systemCard = h('div', { class: 'card' });
    this.systemSec.append(this.systemCard, this.msgLine('system'));

    body.append(this.speechSec, this.modelsSec, this.shortcutSec, this.obsSec, this.videoSec, this.systemSec);
    root.append(
      h('header', { class: 'settings-head' }, this.backBtn, h('h1', null, 'Settings'), nav),
      (this.scroller = h('div', { class: 'settings-scroll', tabindex: '-1' }, body)),
    );
    this.renderEngine();
    this.renderLanguages();
    this.renderKeys();
    this.renderModels();
    this.renderShortcuts();
    this.renderDelivery();
    this.renderObs();
    this.renderVideo();
    this.renderSystem();
  }

  section(id, title, sub) {
    return h('section', { class: 'set-section', id: `set-${id}`, 'aria-labelledby': `set-${id}-h` },
      h('h2', { id: `set-${id}-h` }, title),
      sub ? h('p', { class: 'sub' }, sub) : null);
  }

  msgLine(section) {
    const el = h('p', { class: 'sec-msg', hidden: true, role: 'status', 'aria-live': 'polite', dataset: { section } });
    this.msg[section] = el;
    return el;
  }

  // -------------------------------------------------------------- engine

  buildEngine() {
    this.engineOpts = {};
    const group = h('div', { class: 'engines', role: 'radiogroup', 'aria-label': 'Speech engine' });
    for (const id of ['apple', 'whisper', 'openai', 'gemini']) {
      const input = h('input', {
        type: 'radio', name: 'engine', value: id, id: `engine-${id}`,
        onchange: () => this.setEngine(id),
      });
      const note = h('span', { class: 'engine-note' });
      const label = h('label', { class: 'engine', for: `engine-${id}` },
        input,
        h('span', { class: 'engine-text' },
          h('span', { class: 'engine-name' }, ENGINE_INFO[id].name),
          h('span', { class: 'engine-desc' }, ENGINE_INFO[id].text),
          note));
      this.engineOpts[id] = { input, note, label };
      group.append(label);
    }
    this.engineSuggest = h('p', { class: 'suggest-line', id: 'engine-suggest', hidden: true },
      h('span', null, 'A Whisper model is downloaded: Whisper on this computer is more accurate and writes punctuation.'),
      h('button', { class: 'btn small', onclick: () => this.switchToWhisper() }, 'Use Whisper'));
    this.engineCard.append(h('h3', null, 'Engine'), group, this.engineSuggest);
  }

  /** The downloaded model to dictate with: the chosen one when it is on disk, else the first that is. */
  downloadedModel() {
    const s = this.speech;
    const chosen = s.models.find((m) => m.key === s.whisperModel && m.downloaded);
    return chosen || s.models.find((m) => m.downloaded);
  }

  async switchToWhisper() {
    const model = this.downloadedModel();
    const change = { engine: 'whisper' };
    if (model && model.key !== this.speech.whisperModel) change.whisperModel = model.key;
    try {
      this.setSpeech(await this.call(speech(), 'setConfig', [change], 'speech'));
    } catch {
      this.renderEngine();
    }
  }

  renderEngine() {
    if (!this.built) return;
    const s = this.speech;
    for (const [id, o] of Object.entries(this.engineOpts)) {
      const unavailable = !!s && id === 'whisper' && !s.whisperAvailable;
      o.input.checked = !!s && s.engine === id;
      o.input.disabled = !s || unavailable;
      o.label.classList.toggle('selected', !!s && s.engine === id);
      o.label.classList.toggle('unavailable', unavailable);
      let note = '';
      let warn = false;
      if (s && id === 'whisper') {
        if (!s.whisperAvailable) {
          note = s.engine === 'whisper' ? `${NO_LOCAL_WHISPER} Pick another engine to dictate.` : NO_LOCAL_WHISPER;
          warn = true;
        } else {
          const model = s.models.find((m) => m.key === s.whisperModel);
          if (s.engine === 'whisper' && model && !model.downloaded) {
            note = `Download the ${model.label} model below to use Whisper.`;
            warn = true;
          }
        }
      }
      if (s && (id === 'openai' || id === 'gemini')) {
        const hint = s.keys[id];
        note = hint ? 'Key saved.' : 'No key yet: add it under Service keys.';
        warn = !hint && s.engine === id;
      }
      o.note.textContent = note;
      o.note.hidden = !note;
      o.note.classList.toggle('warn', warn);
    }
    // Offered once a model is on disk, to someone who never picked an engine.
    this.engineSuggest.hidden = !(s && s.whisperAvailable && !s.engineChosen && s.engine === 'apple' && this.downloadedModel());
  }

  async setEngine(id) {
    try {
      this.setSpeech(await this.call(speech(), 'setConfig', [{ engine: id }], 'speech'));
    } catch {
      this.renderEngine();
    }
  }

  // ----------------------------------------------------------- languages

  buildLanguages() {
    this.langList = h('ol', { class: 'chips', 'aria-label': 'Languages in order' });
    this.langInput = h('input', {
      type: 'text', id: 'lang-input', list: 'lang-options', placeholder: 'Add a language, e.g. de-DE',
      autocomplete: 'off', spellcheck: 'false', 'aria-label': 'Add a language',
      onkeydown: (e) => { if (e.key === 'Enter') { e.preventDefault(); this.addLanguage(); } },
    });
    this.langOptions = h('datalist', { id: 'lang-options' });
    this.langAdd = h('button', { class: 'btn', id: 'lang-add', onclick: () => this.addLanguage() }, 'Add');
    this.langHelp = h('p', { class: 'help below' });
    this.langCard.append(
      h('h3', null, 'Languages'),
      h('p', { class: 'help' }, 'Up to three. The first is preferred; leave empty to use the system language.'),
      this.langList,
      h('div', { class: 'row' }, this.langInput, this.langAdd, this.langOptions),
      this.langHelp,
    );
  }

  renderLanguages() {
    if (!this.built) return;
    const s = this.speech;
    const list = s ? s.locales : [];
    clear(this.langList);
    if (!list.length) this.langList.append(h('li', { class: 'chip empty' }, 'System language'));
    list.forEach((tag, i) => {
      const name = localeName(tag);
      const unsupported = s.engine === 'apple' && this.supported.length > 0
        && !this.supported.some((x) => x.toLowerCase() === tag.toLowerCase());
      this.langList.append(h('li', { class: 'chip' + (unsupported ? ' warn' : ''), dataset: { locale: tag } },
        h('span', { class: 'chip-tag' }, tag),
        name ? h('span', { class: 'chip-name' }, name) : null,
        unsupported ? h('span', { class: 'chip-warn', title: 'The built-in recognizer has no model for this language.' }, 'not installed') : null,
        i > 0 ? h('button', { class: 'chip-btn', title: `Prefer ${tag}`, 'aria-label': `Move ${tag} up`, onclick: () => this.moveLanguage(i) }, '↑') : null,
        h('button', { class: 'chip-btn', title: `Remove ${tag}`, 'aria-label': `Remove ${tag}`, onclick: () => this.removeLanguage(i) }, '×')));
    });
    const full = list.length >= MAX_LOCALES;
    this.langInput.disabled = !s || full;
    this.langAdd.disabled = !s || full;
    this.langInput.placeholder = full ? 'Three languages chosen' : 'Add a language, e.g. de-DE';
    clear(this.langOptions);
    const seen = new Set();
    for (const tag of [...this.supported, ...COMMON_LOCALES]) {
      if (seen.has(tag.toLowerCase())) continue;
      seen.add(tag.toLowerCase());
      this.langOptions.append(h('option', { value: tag }, localeName(tag) || tag));
    }
    this.langHelp.textContent = this.supported.length && s && s.engine === 'apple'
      ? `The built-in recognizer has: ${this.supported.join(', ')}.`
      : '';
    this.langHelp.hidden = !this.langHelp.textContent;
  }

  async saveLanguages(list) {
    try {
      this.setSpeech(await this.call(speech(), 'setConfig', [{ locales: list }], 'speech'));
      return true;
    } catch {
      return false;
    }
  }

  async addLanguage() {
    const raw = this.langInput.value;
    const tag = tidyLocale(raw);
    if (!tag) {
      this.say('speech', raw.trim() ? `“${raw.trim()}” is not a language code. Use a code like en-US or de.` : 'Type a language code first, like en-US.', 'error');
      return;
    }
    const list = this.speech ? this.speech.locales : [];
    if (list.some((x) => x.toLowerCase() === tag.toLowerCase())) {
      this.say('speech', `${tag} is already in the list.`, 'error');
      return;
    }
    if (await this.saveLanguages(addLocale(list, tag))) {
      this.langInput.value = '';
      this.say('speech', '');
      this.langInput.focus();
    }
  }

  moveLanguage(i) {
    const list = this.speech.locales.slice();
    [list[i - 1], list[i]] = [list[i], list[i - 1]];
    this.saveLanguages(list);
  }

  removeLanguage(i) {
    const list = this.speech.locales.slice();
    list.splice(i, 1);
    this.saveLanguages(list);
  }

  // ---------------------------------------------------------------- keys

  buildKeys() {
    this.keyRows = {};
    this.keysCard.append(h('h3', null, 'Service keys'),
      h('p', { class: 'help' }, 'Kept in the system keyring. Quillet never shows a saved key again, only its first and last characters.'));
    for (const p of PROVIDERS) {
      const hint = h('span', { class: 'key-hint' });
      const input = h('input', {
        type: 'password', id: `key-${p.id}`, placeholder: `Paste your ${p.name} key (${p.placeholder})`,
        autocomplete: 'off', spellcheck: 'false', 'aria-label': `${p.name} key`,
        onkeydown: (e) => { if (e.key === 'Enter') { e.preventDefault(); this.saveKey(p); } },
      });
      const save = h('button', { class: 'btn', onclick: () => this.saveKey(p) }, 'Save');
      const remove = h('button', { class: 'btn ghost danger', onclick: () => this.removeKey(p) }, 'Remove');
      const check = h('button', { class: 'btn ghost', id: `check-${p.id}`, onclick: () => this.checkKey(p) }, 'Check');
      const address = h('input', {
        type: 'url', id: `address-${p.id}`, placeholder: `${p.address} (the public service)`,
        spellcheck: 'false', 'aria-label': `${p.name} service address`,
        onchange: () => this.saveAddress(p),
        onkeydown: (e) => { if (e.key === 'Enter') { e.preventDefault(); this.saveAddress(p); } },
      });
      this.keyRows[p.id] = { hint, input, save, remove, check, address };
      this.keysCard.append(h('div', { class: 'key-row', dataset: { provider: p.id } },
        h('div', { class: 'key-head' }, h('span', { class: 'key-name' }, p.name), hint,
          native() ? h('button', {
            class: 'link push', title: p.keysUrl,
            onclick: () => invoke(native(), 'openUrl', p.keysUrl).catch(() => {}),
          }, 'Get a key') : null),
        h('div', { class: 'row' }, input, save, check, remove),
        h('div', { class: 'row' }, address)));
    }
    this.keysCard.append(h('p', { class: 'help' },
      'The service address may point at any server that speaks the same API (a company proxy, a model server on this computer). ' +
      'Keys are sent only over https, or to a server on this computer.'));
  }

  renderKeys() {
    if (!this.built) return;
    for (const p of PROVIDERS) {
      const row = this.keyRows[p.id];
      const hint = this.speech ? this.speech.keys[p.id] : '';
      row.hint.textContent = hint ? (hint === 'set' ? 'Key saved' : `Key saved: ${hint}`) : 'Not set';
      row.hint.classList.toggle('set', !!hint);
      row.remove.hidden = !hint;
      row.check.hidden = !hint;
      if (this.speech && document.activeElement !== row.address) row.address.value = this.speech.addresses[p.id];
      row.address.disabled = !this.speech;
      row.input.disabled = !this.speech;
      row.save.disabled = !this.speech;
      row.input.placeholder = hint ? `Paste a new ${p.name} key to replace it` : `Paste your ${p.name} key (${p.placeholder})`;
    }
  }

  async saveKey(p) {
    const row = this.keyRows[p.id];
    const value = row.input.value.trim();
    // The secret leaves the page's fields as soon as it is sent.
    row.input.value = '';
    if (!value) {
      this.say('speech', `Paste your ${p.name} key first.`, 'error');
      return;
    }
    try {
      this.setSpeech(await this.call(speech(), 'setKey', [{ provider: p.id, key: value }], 'speech'));
      this.say('speech', this.speech.keys[p.id] ? `${p.name} key saved.` : `The ${p.name} key could not be stored in the keyring.`,
        this.speech.keys[p.id] ? 'info' : 'error');
    } catch {
      /* shown by call() */
    }
  }

  async checkKey(p) {
    const row = this.keyRows[p.id];
    row.check.disabled = true;
    this.say('speech', `Checking the ${p.name} key…`);
    try {
      const r = await this.call(speech(), 'checkKey', [{ provider: p.id }], 'speech');
      this.say('speech', r && r.ok ? `The ${p.name} key works.` : ((r && typeof r.message === 'string' && r.message) || `The ${p.name} key could not be checked.`),
        r && r.ok ? 'info' : 'error');
    } catch {
      /* shown by call() */
    } finally {
      row.check.disabled = false;
    }
  }

  async saveAddress(p) {
    const value = this.keyRows[p.id].address.value.trim();
    if (!this.speech || value === this.speech.addresses[p.id]) return;
    try {
      this.setSpeech(await this.call(speech(), 'setConfig', [{ addresses: { [p.id]: value } }], 'speech'));
      this.say('speech', value ? `${p.name} requests go to ${value}.` : `${p.name} requests go to the public service.`);
    } catch {
      /* shown */
    }
  }

  async removeKey(p) {
    try {
      this.setSpeech(await this.call(speech(), 'setKey', [{ provider: p.id, key: '' }], 'speech'));
      this.say('speech', `${p.name} key removed.`);
    } catch {
      /* shown */
    }
  }

  // -------------------------------------------------------------- models

  onModel(d) {
    const key = typeof d.key === 'string' ? d.key : '';
    if (!key) return;
    if (d.done === true) {
      this.downloads.delete(key);
      if (typeof d.error === 'string' && d.error) this.modelErrors.set(key, d.error);
      else this.modelErrors.delete(key);
      if (speech()) invoke(speech(), 'getConfig').then((s) => this.setSpeech(s), () => this.renderModels());
      else this.renderModels();
      return;
    }
    const p = Number(d.progress);
    this.downloads.set(key, Number.isFinite(p) ? Math.max(0, Math.min(0.999, p)) : 0);
    this.modelErrors.delete(key);
    if (!this.updateProgress(key)) this.renderModels();
  }

  /** Moves an existing progress bar; false when the row must be rebuilt. */
  updateProgress(key) {
    if (!this.built) return true;
    const row = this.modelsList.querySelector(`[data-model="${CSS.escape(key)}"]`);
    const bar = row && row.querySelector('progress');
    if (!bar) return false;
    const f = this.downloads.get(key) || 0;
    bar.value = f;
    const pct = row.querySelector('.pct');
    if (pct) pct.textContent = `${Math.floor(f * 100)}%`;
    return true;
  }

  renderModels() {
    if (!this.built) return;
    const s = this.speech;
    clear(this.modelsList);
    if (!s || !s.models.length) {
      this.modelsList.append(h('p', { class: 'help' }, s ? 'No models are offered.' : 'Loading…'));
      return;
    }
    // Without local Whisper a model is of no use: downloads and the choice are
    // shown but off; what is already on disk can still be deleted.
    const off = !s.whisperAvailable;
    if (off) this.modelsList.append(h('p', { class: 'warn-line', id: 'models-unavailable' }, NO_LOCAL_WHISPER));
    // Nothing downloaded yet: the model that suits this computer comes first.
    const recommended = s.models.find((m) => m.key === s.recommendedModel);
    if (!off && recommended && !s.models.some((m) => m.downloaded || this.downloads.has(m.key))) {
      this.modelsList.append(h('div', { class: 'recommend', id: 'models-recommend' },
        h('p', null, h('strong', null, `Recommended for this computer: ${recommended.label}`),
          ` · ${recommended.note}`),
        h('button', { class: 'btn small', onclick: () => this.downloadRecommended(recommended) }, icon('download'),
          `Download ${recommended.label}`)));
    }
    for (const m of s.models) {
      const downloading = this.downloads.has(m.key);
      const f = this.downloads.get(m.key) || 0;
      const chosen = s.whisperModel === m.key;
      const err = this.modelErrors.get(m.key);
      const actions = h('div', { class: 'model-actions' });
      if (downloading) {
        actions.append(
          h('progress', { max: 1, value: f, 'aria-label': `${m.label} download` }),
          h('span', { class: 'pct' }, `${Math.floor(f * 100)}%`),
          h('button', { class: 'btn ghost small', onclick: () => this.cancelDownload(m) }, 'Cancel'));
      } else if (m.downloaded) {
        const confirming = this.confirmDelete === m.key;
        actions.append(
          h('span', { class: 'badge ok' }, icon('check'), 'Downloaded'),
          h('button', {
            class: 'btn ghost small danger' + (confirming ? ' confirm' : ''),
            onclick: () => this.deleteModel(m),
          }, confirming ? `Delete ${formatBytes(m.bytes)}?` : 'Delete'));
      } else {
        actions.append(h('button', { class: 'btn small', disabled: off, onclick: () => this.download(m) }, icon('download'),
          `Download${m.bytes ? ' · ' + formatBytes(m.bytes) : ''}`));
      }
      const radio = h('input', {
        type: 'radio', name: 'whisper-model', value: m.key, id: `model-${m.key}`, checked: chosen, disabled: off,
        onchange: () => this.chooseModel(m),
      });
      this.modelsList.append(h('div', { class: 'model' + (chosen ? ' selected' : '') + (off ? ' unavailable' : ''), dataset: { model: m.key } },
        radio,
        h('label', { class: 'model-text', for: `model-${m.key}` },
          h('span', { class: 'model-name' }, m.label, chosen ? h('span', { class: 'badge' }, 'In use') : null),
          h('span', { class: 'model-note' }, m.note),
          err ? h('span', { class: 'model-error', role: 'alert' }, err) : null),
        actions));
    }
  }

  async chooseModel(m) {
    try {
      this.setSpeech(await this.call(speech(), 'setConfig', [{ whisperModel: m.key }], 'models'));
    } catch {
      this.renderModels();
    }
  }

  async download(m) {
    this.modelErrors.delete(m.key);
    this.downloads.set(m.key, 0);
    this.renderModels();
    try {
      this.setSpeech(await this.call(speech(), 'downloadModel', [{ key: m.key }], 'models'));
    } catch (err) {
      this.downloads.delete(m.key);
      this.modelErrors.set(m.key, err.message);
      this.renderModels();
    }
  }

  /** The recommended model becomes the one in use, then downloads. */
  async downloadRecommended(m) {
    if (this.speech.whisperModel !== m.key) {
      try {
        this.setSpeech(await this.call(speech(), 'setConfig', [{ whisperModel: m.key }], 'models'));
      } catch {
        return;
      }
    }
    await this.download(m);
  }

  async cancelDownload(m) {
    try {
      this.setSpeech(await this.call(speech(), 'cancelDownload', [{ key: m.key }], 'models'));
    } catch {
      /* shown */
    }
  }

  async deleteModel(m) {
    if (this.confirmDelete !== m.key) {
      this.confirmDelete = m.key;
      this.renderModels();
      clearTimeout(this.confirmTimer);
      this.confirmTimer = setTimeout(() => { this.confirmDelete = null; this.renderModels(); }, 4000);
      return;
    }
    this.confirmDelete = null;
    clearTimeout(this.confirmTimer);
    try {
      this.setSpeech(await this.call(speech(), 'deleteModel', [{ key: m.key }], 'models'));
      this.say('models', `${m.label} deleted.`);
    } catch {
      this.renderModels();
    }
  }

  // ----------------------------------------------------------- shortcuts

  renderShortcuts() {
    if (!this.built) return;
    const c = clear(this.shortcutCard);
    const m = this.mac;
    const row = (which, title, desc, spec) => {
      const capturing = this.capturing === which;
      const keys = capturing
        ? h('span', { class: 'keys capturing', id: `capture-${which}`, tabindex: '0', role: 'textbox', 'aria-label': 'Press the new shortcut' },
          this.capturePreview || 'Press the new shortcut…')
        : h('span', { class: 'keys', id: `hotkey-${which}` }, spec ? spec.label.split('+').map((k, i) => [i ? h('span', { class: 'plus' }, '+') : null, h('kbd', null, k)]) : '—');
      return h('div', { class: 'setting-row', dataset: { hotkey: which } },
        h('div', { class: 'setting-text' }, h('span', { class: 'setting-name' }, title), h('span', { class: 'setting-desc' }, desc)),
        keys,
        capturing
          ? h('button', { class: 'btn ghost small', onclick: () => this.endCapture(true) }, 'Cancel')
          : h('button', { class: 'btn small', disabled: !m, onclick: () => this.beginCapture(which) }, 'Change'));
    };
    // Where the desktop binds shortcuts (Wayland) it may give other keys than
    // asked for, and it offers the two that replace the Control taps.
    const ds = m && m.desktopShortcuts;
    const given = (which) => (ds[which]
      ? `The desktop gave it ${ds[which]}.`
      : 'Not bound yet: the desktop asks when Quillet starts, or bind it in its shortcut settings.');
    const desktopRow = (which, title, desc) => h('div', { class: 'setting-row', dataset: { desktopShortcut: which } },
      h('div', { class: 'setting-text' }, h('span', { class: 'setting-name' }, title),
        h('span', { class: 'setting-desc' }, `${desc} ${given(which)}`)),
      h('span', { class: 'keys', id: `desktop-${which}` }, ds[which] || '—'));
    c.append(
      row('record', 'Dictate', `Hold to talk; the text goes into the app in front.${ds ? ' ' + given('record') : ''}`, m && m.recordHotkey),
      row('editor', 'Notes window', `Shows or hides this window.${ds ? ' ' + given('editor') : ''}`, m && m.editorHotkey),
      ...(ds ? [desktopRow('toggle', 'Start or stop dictation', 'Press once to start, again to stop and paste.'),
        desktopRow('live', 'Live mode', 'Turns live mode on or off.')] : []),
      h('div', { class: 'setting-row' },
        h('div', { class: 'setting-text' },
          h('span', { class: 'setting-name' }, 'Control taps'),
          h('span', { class: 'setting-desc', id: 'control-taps-desc' }, ds
            ? 'Taps of Control cannot be seen on Wayland: use Start or stop dictation and Live mode above.'
            : 'Double-tap Control to start or stop dictating; triple-tap for live mode.')),
        this.toggle('control-taps', m ? m.controlTaps : false, !m, (on) => this.setMacValue({ controlTaps: on }, 'shortcuts'))),
      h('div', { class: 'row end' },
        h('button', { class: 'btn ghost small', disabled: !m, onclick: () => this.resetHotkeys() }, 'Reset shortcuts')),
    );
    if (this.capturing) {
      const target = c.querySelector('.keys.capturing');
      if (target) target.focus();
    }
  }

  async beginCapture(which) {
    if (this.capturing) await this.endCapture(true);
    this.capturing = which;
    this.capturePreview = '';
    this.say('shortcuts', '');
    document.addEventListener('keydown', this.onCaptureKey, true);
    document.addEventListener('keyup', this.swallow, true);
    this.renderShortcuts();
    // The app's own shortcuts step aside so that pressing them reaches this page.
    invoke(mac(), 'captureHotkey', true).catch(() => {});
  }

  swallow(e) {
    e.preventDefault();
    e.stopPropagation();
  }

  /** Ends capturing; `restore` hands the shortcuts back to the app when nothing was set. */
  async endCapture(restore) {
    if (!this.capturing) return;
    this.capturing = null;
    this.capturePreview = '';
    document.removeEventListener('keydown', this.onCaptureKey, true);
    document.removeEventListener('keyup', this.swallow, true);
    this.renderShortcuts();
    if (restore) await invoke(mac(), 'captureHotkey', false).catch(() => {});
  }

  async captureKey(e) {
    if (!this.capturing) return;
    e.preventDefault();
    e.stopPropagation();
    if (e.repeat) return;
    const r = interpretKey(e);
    const which = this.capturing;
    if (r.kind === 'cancel') {
      this.endCapture(true);
      return;
    }
    if (r.kind === 'modifiers' || r.kind === 'invalid') {
      this.capturePreview = r.preview;
      const el = this.shortcutCard.querySelector('.keys.capturing');
      if (el) el.textContent = r.preview || 'Press the new shortcut…';
      if (r.kind === 'invalid') this.say('shortcuts', r.message, 'error');
      return;
    }
    // A complete shortcut: the native side checks that no other app holds it.
    await this.endCapture(false);
    try {
      this.setMac(await this.call(mac(), 'setHotkey', [which === 'editor' ? 'editor' : 'record', r.keyCode, r.modifiers], 'shortcuts'));
      const spec = which === 'editor' ? this.mac.editorHotkey : this.mac.recordHotkey;
      this.say('shortcuts', `Shortcut set to ${spec.label}.`);
    } catch {
      /* the message (taken, or not a shortcut) is shown; the old shortcut is still in place */
    }
  }

  async resetHotkeys() {
    try {
      this.setMac(await this.call(mac(), 'resetHotkeys', [], 'shortcuts'));
      this.say('shortcuts', 'Shortcuts reset.');
    } catch {
      /* shown */
    }
  }

  async setMacValue(values, section) {
    try {
      this.setMac(await this.call(mac(), 'set', [values], section));
      return true;
    } catch {
      if (this.mac) this.setMac(this.mac);
      return false;
    }
  }

  toggle(id, on, disabled, onChange) {
    const input = h('input', {
      type: 'checkbox', role: 'switch', id, checked: !!on, disabled: !!disabled,
      onchange: () => onChange(input.checked),
    });
    return h('label', { class: 'switch', for: id }, input, h('span', { class: 'track', 'aria-hidden': 'true' }));
  }

  // ------------------------------------------------------------ delivery

  methodSelect(attrs, value, onChange) {
    const select = h('select', { ...attrs, onchange: () => onChange(select.value) },
      DELIVERY_METHODS.map(([name, label]) => h('option', { value: name }, label)));
    select.value = value;
    return select;
  }

  buildDelivery() {
    // The add row is built once, so a refresh while someone types keeps the text.
    this.deliveryList = h('ul', { class: 'folders deliveries', 'aria-label': 'Paste methods by window class' });
    this.deliveryClass = h('input', {
      type: 'text', id: 'delivery-class', placeholder: 'Window class, e.g. org.gnome.Terminal',
      autocomplete: 'off', spellcheck: 'false', 'aria-label': 'Window class',
      onkeydown: (e) => { if (e.key === 'Enter') { e.preventDefault(); this.addDelivery(); } },
    });
    this.deliveryMethod = this.methodSelect({ id: 'delivery-method', 'aria-label': 'Paste with' }, 'ctrl+shift+v', () => {});
    this.deliveryAdd = h('button', { class: 'btn', id: 'delivery-add', onclick: () => this.addDelivery() }, 'Add');
    this.deliveryLast = h('button', {
      class: 'btn ghost small', id: 'delivery-last', hidden: true,
      onclick: () => { this.deliveryClass.value = this.mac.lastTargetClass; this.deliveryClass.focus(); },
    });
    this.deliveryCard.append(
      h('h3', null, 'Pasting into other apps'),
      h('p', { class: 'help' }, 'Terminals are recognised automatically; add an app here only if dictated text does not arrive in it.'),
      this.deliveryList,
      h('div', { class: 'row' }, this.deliveryClass, this.deliveryMethod, this.deliveryAdd),
      h('div', { class: 'row end' }, this.deliveryLast),
    );
  }

  renderDelivery() {
    if (!this.built) return;
    const m = this.mac;
    const entries = m ? Object.entries(m.deliveryMethods) : [];
    clear(this.deliveryList);
    for (const [cls, method] of entries) {
      this.deliveryList.append(h('li', { class: 'folder', dataset: { windowClass: cls } },
        h('span', { class: 'path', title: cls }, cls),
        this.methodSelect({ 'aria-label': `Paste into ${cls} with` }, method, (value) => this.saveDelivery({ ...m.deliveryMethods, [cls]: value })),
        h('button', { class: 'btn ghost small', 'aria-label': `Remove ${cls}`, onclick: () => this.removeDelivery(cls) }, 'Remove')));
    }
    if (!entries.length) this.deliveryList.append(h('li', { class: 'folder empty' }, 'No apps added: each window gets its usual paste keys.'));
    const full = entries.length >= MAX_DELIVERY_ENTRIES;
    this.deliveryClass.disabled = !m || full;
    this.deliveryMethod.disabled = !m || full;
    this.deliveryAdd.disabled = !m || full;
    const last = m ? m.lastTargetClass : '';
    const known = entries.some(([cls]) => cls.toLowerCase() === last.toLowerCase());
    this.deliveryLast.hidden = !last || known || full;
    this.deliveryLast.textContent = `Last used: ${last}`;
  }

  async saveDelivery(entries) {
    if (await this.setMacValue({ deliveryMethods: entries }, 'delivery')) {
      this.say('delivery', '');
      return true;
    }
    return false;
  }

  async addDelivery() {
    const cls = this.deliveryClass.value.trim();
    const entries = this.mac ? this.mac.deliveryMethods : {};
    if (!cls) {
      this.say('delivery', 'Type a window class first, or use the last one you dictated into.', 'error');
      return;
    }
    if (new TextEncoder().encode(cls).length > MAX_CLASS_BYTES) {
      this.say('delivery', `A window class is at most ${MAX_CLASS_BYTES} bytes long.`, 'error');
      return;
    }
    if (Object.keys(entries).some((x) => x.toLowerCase() === cls.toLowerCase())) {
      this.say('delivery', `${cls} is already in the list; change its method there.`, 'error');
      return;
    }
    if (await this.saveDelivery({ ...entries, [cls]: this.deliveryMethod.value })) {
      this.deliveryClass.value = '';
      this.deliveryClass.focus();
    }
  }

  removeDelivery(cls) {
    const entries = { ...this.mac.deliveryMethods };
    delete entries[cls];
    this.saveDelivery(entries);
  }

  // ------------------------------------------------------------------ OBS

  buildObs() {
    this.obsPort = h('input', {
      type: 'text', id: 'obs-port', inputmode: 'numeric', maxlength: 5, autocomplete: 'off', 'aria-label': 'OBS WebSocket port',
      onchange: () => this.savePort(),
      onkeydown: (e) => { if (e.key === 'Enter') { e.preventDefault(); this.savePort(); } },
    });
    this.obsPassword = h('input', {
      type: 'password', id: 'obs-password', autocomplete: 'off', placeholder: 'OBS WebSocket password', 'aria-label': 'OBS password',
      onkeydown: (e) => { if (e.key === 'Enter') { e.preventDefault(); this.savePassword(); } },
    });
    this.obsPwState = h('span', { class: 'key-hint' });
    this.obsPwClear = h('button', { class: 'btn ghost danger', onclick: () => this.clearPassword() }, 'Clear');
    this.obsToggleSlot = h('span');
    this.obsTestBtn = h('button', { class: 'btn', onclick: () => this.testObs() }, 'Test connection');
    this.obsResult = h('p', { class: 'obs-result', role: 'status', hidden: true });
    this.obsCard.append(
      h('div', { class: 'setting-row' },
        h('div', { class: 'setting-text' },
          h('span', { class: 'setting-name' }, 'Record with OBS'),
          h('span', { class: 'setting-desc' }, 'Starts an OBS recording with each dictation and live session, and stops it afterwards.')),
        this.obsToggleSlot),
      h('div', { class: 'setting-row' },
        h('div', { class: 'setting-text' }, h('label', { class: 'setting-name', for: 'obs-port' }, 'WebSocket port'),
          h('span', { class: 'setting-desc' }, 'In OBS: Tools › WebSocket Server Settings.')),
        this.obsPort),
      h('div', { class: 'key-row' },
        h('div', { class: 'key-head' }, h('span', { class: 'key-name' }, 'Password'), this.obsPwState),
        h('div', { class: 'row' }, this.obsPassword,
          h('button', { class: 'btn', onclick: () => this.savePassword() }, 'Save'), this.obsPwClear)),
      h('div', { class: 'row' }, this.obsTestBtn, this.obsResult),
    );
  }

  renderObs() {
    if (!this.built) return;
    const m = this.mac;
    clear(this.obsToggleSlot).append(this.toggle('obs-enabled', m && m.obsEnabled, !m, (on) => this.setMacValue({ obsEnabled: on }, 'obs')));
    if (m && document.activeElement !== this.obsPort) this.obsPort.value = String(m.obsPort);
    this.obsPort.disabled = !m;
    this.obsPassword.disabled = !m;
    this.obsTestBtn.disabled = !m;
    this.obsPwState.textContent = m && m.obsHasPassword ? 'Password set' : 'No password';
    this.obsPwState.classList.toggle('set', !!(m && m.obsHasPassword));
    this.obsPwClear.hidden = !(m && m.obsHasPassword);
  }

  async savePort() {
    const raw = this.obsPort.value.trim();
    const port = Number(raw);
    if (!/^\d+$/.test(raw) || port < 1 || port > 65535) {
      this.say('obs', 'The port is a number from 1 to 65535.', 'error');
      return;
    }
    if (this.mac && port === this.mac.obsPort) return;
    if (await this.setMacValue({ obsPort: port }, 'obs')) this.say('obs', `Port set to ${this.mac.obsPort}.`);
  }

  async savePassword() {
    const value = this.obsPassword.value;
    this.obsPassword.value = '';
    if (!value) {
      this.say('obs', 'Type the password first, or use Clear to remove it.', 'error');
      return;
    }
    if (await this.setMacValue({ obsPassword: value }, 'obs')) this.say('obs', 'Password saved.');
  }

  async clearPassword() {
    if (await this.setMacValue({ obsPassword: '' }, 'obs')) this.say('obs', 'Password cleared.');
  }

  async testObs() {
    this.obsTestBtn.disabled = true;
    this.obsResult.hidden = false;
    this.obsResult.className = 'obs-result busy';
    this.obsResult.textContent = 'Connecting…';
    try {
      const r = await invoke(mac(), 'obsTest');
      this.obsResult.className = 'obs-result';
      this.obsResult.textContent = typeof r.message === 'string' && r.message ? r.message : 'No answer from OBS.';
    } catch (err) {
      this.obsResult.className = 'obs-result error';
      this.obsResult.textContent = err.message;
    } finally {
      this.obsTestBtn.disabled = !this.mac;
    }
  }

  // -------------------------------------------------------------- video

  renderVideo() {
    if (!this.built) return;
    const m = this.mac;
    const c = clear(this.videoCard);
    c.append(h('div', { class: 'setting-row' },
      h('div', { class: 'setting-text' },
        h('span', { class: 'setting-name' }, 'Transcribe new videos'),
        h('span', { class: 'setting-desc' }, 'Recordings made around a dictation are skipped; each video is transcribed once.')),
      this.toggle('video-watch', m && m.videoWatch, !m, (on) => this.setMacValue({ videoWatch: on }, 'video'))));
    const s = this.speech;
    if (s) c.append(h('p', { class: 'setting-desc', id: 'video-engine' }, s.whisperAvailable ? VIDEO_WITH_WHISPER : VIDEO_WITH_SPEECH_ENGINE));
    const list = h('ul', { class: 'folders', 'aria-label': 'Watched folders' });
    if (m && m.videoFolders.length) {
      for (const path of m.videoFolders) {
        list.append(h('li', { class: 'folder', dataset: { path } },
          icon('folder'),
          h('span', { class: 'path', title: path }, path),
          h('button', { class: 'btn ghost small', 'aria-label': `Stop watching ${path}`, onclick: () => this.removeFolder(path) }, 'Remove')));
      }
    } else {
      list.append(h('li', { class: 'folder empty' }, 'No folders yet.'));
    }
    c.append(list, h('div', { class: 'row' },
      h('button', { class: 'btn', disabled: !m || this.choosingFolder, onclick: () => this.addFolder() },
        this.choosingFolder ? 'Choose a folder in the dialog…' : 'Add folder…')));
  }

  async addFolder() {
    this.choosingFolder = true;
    this.renderVideo();
    try {
      const before = this.mac ? this.mac.videoFolders.length : 0;
      this.setMac(await this.call(mac(), 'addVideoFolder', [], 'video'));
      if (this.mac.videoFolders.length > before) this.say('video', 'Folder added. Videos already in it are left alone.');
    } catch {
      /* shown */
    } finally {
      this.choosingFolder = false;
      this.renderVideo();
    }
  }

  async removeFolder(path) {
    try {
      this.setMac(await this.call(mac(), 'removeVideoFolder', [path], 'video'));
    } catch {
      /* shown */
    }
  }

  // ------------------------------------------------------------- system

  renderSystem() {
    if (!this.built) return;
    const m = this.mac;
    const p = this.perms;
    const c = clear(this.systemCard);
    c.append(h('div', { class: 'setting-row' },
      h('div', { class: 'setting-text' },
        h('span', { class: 'setting-name' }, 'Open at login'),
        h('span', { class: 'setting-desc' }, 'Start Quillet when you log in, ready in the tray.')),
      this.toggle('login-item', m && m.loginItem, !m, (on) => this.setLogin(on))));
    c.append(h('div', { class: 'setting-row' },
      h('div', { class: 'setting-text' },
        h('span', { class: 'setting-name' }, 'Typing into other apps'),
        h('span', { class: 'setting-desc' }, m
          ? (m.accessibility ? 'Allowed: dictated text is pasted where you are typing.'
            : 'Not allowed: dictated text is copied, and you paste it yourself.')
          : '')),
      h('span', { class: 'state ' + (m ? (m.accessibility ? 'ok' : 'bad') : ''), id: 'accessibility-state' }, m ? (m.accessibility ? 'Allowed' : 'Not allowed') : '—'),
      h('button', { class: 'btn small', disabled: !m, onclick: () => this.openAccessibility() }, 'Open settings')));
    if (speech()) {
      const label = (v) => (v === 'granted' ? 'Allowed' : v === 'denied' ? 'Denied' : 'Not asked yet');
      const needsAsk = p && (p.microphone === 'prompt' || p.speech === 'prompt');
      const denied = p && (p.microphone === 'denied' || p.speech === 'denied');
      c.append(h('div', { class: 'setting-row' },
        h('div', { class: 'setting-text' },
          h('span', { class: 'setting-name' }, 'Microphone and speech'),
          h('span', { class: 'setting-desc' }, p ? `Microphone: ${label(p.microphone)} · Speech recognition: ${label(p.speech)}` : '')),
        needsAsk ? h('button', { class: 'btn small', onclick: () => this.requestPerms() }, 'Allow') : null,
        denied ? h('button', { class: 'btn small', onclick: () => invoke(speech(), 'openSettings').catch(() => {}) }, 'Open settings') : null));
    }
    // Run on request only: the check listens to the microphone for a second.
    c.append(h('div', { class: 'setting-row' },
      h('div', { class: 'setting-text' },
        h('span', { class: 'setting-name' }, 'Desktop check'),
        h('span', { class: 'setting-desc' }, 'What this desktop offers Quillet, with a fix for anything missing. Listens to the microphone for a second.')),
      h('button', { class: 'btn small', id: 'doctor-run', disabled: !m || this.doctorRunning, onclick: () => this.runDoctor() },
        this.doctorRunning ? 'Checking…' : 'Check desktop')));
    if (this.doctor) c.append(this.doctorReport(this.doctor));
  }

  doctorReport(report) {
    const mark = { ok: '✓', warning: '!', problem: '✗' };
    const list = h('ul', { class: 'doctor-report', id: 'doctor-report' });
    for (const check of report.checks || []) {
      list.append(h('li', { class: `doctor-check ${check.status}` },
        h('span', { class: 'doctor-mark' }, mark[check.status] || '?'),
        h('div', { class: 'setting-text' },
          h('span', { class: 'setting-name' }, `${check.name}: `, h('span', { class: 'doctor-detail' }, check.detail)),
          check.fix ? h('span', { class: 'setting-desc doctor-fix' }, check.fix) : null)));
    }
    list.append(h('li', { class: 'doctor-verdict state ' + (report.ok ? 'ok' : 'bad') },
      report.ok ? 'Dictation can work on this desktop.' : 'Dictation cannot work yet: see the problems above.'));
    return list;
  }

  async runDoctor() {
    this.doctorRunning = true;
    this.renderSystem();
    try {
      this.doctor = await this.call(mac(), 'doctor', [], 'system');
    } catch {
      /* shown */
    } finally {
      this.doctorRunning = false;
      this.renderSystem();
    }
  }

  async setLogin(on) {
    try {
      this.setMac(await this.call(mac(), 'setLogin', [on], 'system'));
    } catch {
      // The native side left the registration as it was; show that.
      this.refreshSystem();
    }
  }

  async openAccessibility() {
    await invoke(mac(), 'openAccessibility').catch(() => {});
    // The answer can change while the system settings are open; look again when we are back.
    setTimeout(() => this.visible && this.refreshSystem(), 4000);
  }

  async requestPerms() {
    try {
      this.perms = normPerms(await this.call(speech(), 'requestPermissions', [], 'system'));
      this.renderSystem();
    } catch {
      /* shown */
    }
  }
}
