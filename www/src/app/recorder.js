// Dictation from inside the editor: the microphone button records through
// the app's speech engine, shows partial text and the input level while the
// user speaks, and hands the final text to the note the recording started in.
import { speech, invoke, listen } from './bridge.js';
import { h, clear, icon } from './dom.js';

const BARS = 7;

export class Recorder {
  /**
   * @param {object} o { bar, button, toasts, deliver(noteId, text), currentNote(), openSpeechSettings() }
   */
  constructor(o) {
    this.o = o;
    this.state = 'idle'; // idle | starting | recording | stopping | transcribing
    this.noteId = null;
    this.partial = '';
    this.description = '';
    this.startedAt = 0;
    this.timer = null;
    this.stopping = false;
    this.build();
    listen('partial', (d) => {
      if (this.state !== 'recording' && this.state !== 'stopping') return;
      this.partial = typeof d.text === 'string' ? d.text : '';
      this.renderPartial();
    });
    listen('level', (d) => {
      if (this.state !== 'recording') return;
      const v = Number(d.level);
      this.renderLevel(Number.isFinite(v) ? Math.max(0, Math.min(1, v)) : 0);
    });
    listen('transcribing', () => {
      if (this.state === 'recording' || this.state === 'stopping') this.setState('transcribing');
    });
    listen('ended', (d) => this.onEnded(d));
    if (!speech()) this.o.button.hidden = true;
  }

  get busy() {
    return this.state !== 'idle';
  }

  build() {
    const bar = this.o.bar;
    clear(bar);
    this.levelEl = h('div', { class: 'level', 'aria-hidden': 'true' },
      Array.from({ length: BARS }, () => h('span')));
    this.labelEl = h('span', { class: 'dict-label' }, 'Listening');
    this.timeEl = h('span', { class: 'dict-time' }, '0:00');
    this.partialEl = h('div', { class: 'dict-partial', 'aria-live': 'polite' });
    this.stopBtn = h('button', { class: 'btn primary small', onclick: () => this.stop() }, icon('stop'), 'Stop');
    this.cancelBtn = h('button', { class: 'btn ghost small', onclick: () => this.cancel(), title: 'Discard (Esc)' }, 'Cancel');
    bar.append(
      h('div', { class: 'dict-head' }, this.levelEl, this.labelEl, this.timeEl,
        h('span', { class: 'spacer' }), this.cancelBtn, this.stopBtn),
      this.partialEl,
    );
    this.o.button.addEventListener('click', () => this.toggle());
  }

  toggle() {
    if (this.state === 'idle') this.start();
    else if (this.state === 'recording') this.stop();
  }

  async start() {
    if (this.state !== 'idle') return;
    const s = speech();
    if (!s) {
      this.o.toasts.show('Dictation needs the Quillet app.');
      return;
    }
    this.noteId = this.o.currentNote();
    this.partial = '';
    this.setState('starting');
    try {
      const answer = await invoke(s, 'start', {});
      if (this.state !== 'starting') {
        // Cancelled while the microphone was opening: drop what it records.
        invoke(s, 'cancel').catch(() => {});
        return;
      }
      this.description = typeof answer.locale === 'string' ? answer.locale : '';
      this.startedAt = Date.now();
      this.setState('recording');
    } catch (err) {
      this.setState('idle');
      this.startFailed(err);
    }
  }

  startFailed(err) {
    const { code, message } = err;
    if (code === 'prompted') {
      this.o.toasts.show(message || 'Ready. Press the microphone again to talk.');
    } else if (code === 'permission') {
      this.o.toasts.show(message, {
        kind: 'error', action: 'Open privacy settings', timeout: 9000,
        onAction: () => invoke(speech(), 'openSettings').catch(() => {}),
      });
    } else if (code === 'unavailable') {
      this.o.toasts.show(message, {
        kind: 'error', action: 'Speech settings', timeout: 9000, onAction: () => this.o.openSpeechSettings(),
      });
    } else {
      this.o.toasts.show(message || 'The microphone could not start.', { kind: 'error', timeout: 7000 });
    }
  }

  async stop() {
    if (this.state !== 'recording' || this.stopping) return;
    this.setState('stopping');
    this.stopping = true;
    let result;
    try {
      result = await invoke(speech(), 'stop');
    } catch (err) {
      result = { text: this.partial, error: err.message };
    } finally {
      this.stopping = false;
    }
    if (this.state === 'idle') return; // cancelled while finishing
    this.finish(result);
  }

  /** The recording ended by itself (a limit, the recogniser gave up): claim its text. */
  async onEnded(d) {
    if (this.state === 'idle' || this.state === 'starting' || this.stopping) return; // a stop of ours answers instead
    const eventText = typeof d.text === 'string' ? d.text : '';
    const reason = typeof d.reason === 'string' ? d.reason : '';
    this.setState('stopping');
    this.stopping = true;
    let result;
    try {
      result = await invoke(speech(), 'stop');
    } catch {
      result = { text: '', error: '' };
    } finally {
      this.stopping = false;
    }
    if (this.state === 'idle') return;
    if (!result.text) result.text = eventText;
    if (reason) this.o.toasts.show(`The recording stopped: ${reason}.`);
    this.finish(result);
  }

  finish(result) {
    const text = typeof result.text === 'string' ? result.text.trim() : '';
    const error = typeof result.error === 'string' ? result.error : '';
    const noteId = this.noteId;
    this.setState('idle');
    if (text) this.o.deliver(noteId, text);
    if (error) this.o.toasts.show(error, { kind: 'error', timeout: 8000 });
    else if (!text) this.o.toasts.show('Nothing heard.');
  }

  cancel() {
    if (this.state === 'idle') return;
    const s = speech();
    this.setState('idle');
    if (s) invoke(s, 'cancel').catch(() => {});
  }

  setState(state) {
    this.state = state;
    const bar = this.o.bar;
    const btn = this.o.button;
    bar.hidden = state === 'idle';
    bar.dataset.state = state;
    btn.classList.toggle('recording', state === 'recording');
    btn.classList.toggle('working', state === 'starting' || state === 'stopping' || state === 'transcribing');
    btn.setAttribute('aria-pressed', state === 'recording' ? 'true' : 'false');
    btn.title = state === 'recording' ? 'Stop dictating (Ctrl+Shift+D)' : 'Dictate (Ctrl+Shift+D)';
    this.stopBtn.disabled = state !== 'recording';
    clearInterval(this.timer);
    this.timer = null;
    if (state === 'starting') this.labelEl.textContent = 'Starting…';
    if (state === 'recording') {
      this.labelEl.textContent = this.description ? `Listening · ${this.description}` : 'Listening';
      this.timer = setInterval(() => this.renderTime(), 500);
      this.renderTime();
    }
    if (state === 'stopping') this.labelEl.textContent = 'Finishing…';
    if (state === 'transcribing') this.labelEl.textContent = 'Transcribing…';
    if (state === 'idle') {
      this.partial = '';
      this.renderLevel(0);
    }
    this.renderPartial();
  }

  renderTime() {
    const s = Math.floor((Date.now() - this.startedAt) / 1000);
    this.timeEl.textContent = `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
  }

  renderPartial() {
    this.partialEl.textContent = this.partial || (this.state === 'recording' ? 'Speak now…' : '');
    this.partialEl.classList.toggle('placeholder', !this.partial);
  }

  renderLevel(v) {
    const bars = this.levelEl.children;
    // A bar lights when the level passes its threshold; the curve favours quiet speech.
    const shaped = Math.sqrt(v);
    for (let i = 0; i < bars.length; i++) {
      const on = shaped > (i + 0.5) / bars.length;
      bars[i].classList.toggle('on', on);
    }
    this.levelEl.style.setProperty('--level', shaped.toFixed(3));
  }
}
