// A stand-in for the app's native side, injected into the page before the
// bridge script the app really injects (the harness loads the one the build
// prints) and before the page's own scripts. It plays the native side behind
// the "ql" and "tray" message handlers: it answers every call the way the app
// does, through the same window.__qlResolve and window.__qlEmit the app calls,
// and only with what the app answers; it records the calls and lets a test
// emit events or finish calls that wait for a person (the folder chooser).
//
// A test configures it with window.__fakeConfig, set by an earlier init script.
(() => {
  const cfg = window.__fakeConfig || {};
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  // ------------------------------------------------------ native side
  const MODELS = [
    { key: 'base', label: 'Base', note: '148 MB. Fast; fine for clear English, weak on Turkish and names.', bytes: 147951465 },
    { key: 'small', label: 'Small', note: '488 MB. Clearly better across languages, still quick.', bytes: 487601967 },
    { key: 'turbo', label: 'Large v3 Turbo', note: '574 MB. The best, Turkish included. Wants a recent computer with a fast processor or a GPU.', bytes: 574041195 },
  ];
  const SPECIAL = { 49: 'Space', 36: 'Return', 48: 'Tab', 122: 'F1', 120: 'F2', 99: 'F3', 118: 'F4', 96: 'F5', 97: 'F6', 98: 'F7', 100: 'F8', 101: 'F9', 109: 'F10', 103: 'F11', 111: 'F12' };
  const US = { 0: 'A', 1: 'S', 2: 'D', 3: 'F', 4: 'H', 5: 'G', 6: 'Z', 7: 'X', 8: 'C', 9: 'V', 11: 'B', 12: 'Q', 13: 'W', 14: 'E', 15: 'R', 16: 'Y', 17: 'T', 18: '1', 19: '2', 20: '3', 21: '4', 22: '6', 23: '5', 24: '=', 25: '9', 26: '7', 27: '-', 28: '8', 29: '0', 30: ']', 31: 'O', 32: 'U', 33: '[', 34: 'I', 35: 'P', 37: 'L', 38: 'J', 39: "'", 40: 'K', 41: ';', 42: '\\', 43: ',', 44: '/', 45: 'N', 46: 'M', 47: '.', 50: '`' };
  const label = (k, m) => {
    const names = [];
    if (m & 0x1000) names.push('Control');
    if (m & 0x0800) names.push('Alt');
    if (m & 0x0200) names.push('Shift');
    if (m & 0x0100) names.push('Super');
    names.push(SPECIAL[k] || US[k] || `Key ${k}`);
    return names.join('+');
  };
  const hint = (key) => {
    if (!key) return '';
    const chars = [...key];
    return chars.length <= 8 ? 'set' : chars.slice(0, 3).join('') + '…' + chars.slice(-4).join('');
  };

  const speech = {
    engine: 'apple',
    engineChosen: false,
    locales: ['en-US'],
    whisperModel: 'small',
    recommendedModel: 'base',
    keys: { openai: '', gemini: '' },
    addresses: { openai: '', gemini: '' },
    downloaded: new Set(cfg.downloaded || []),
    progress: new Map(),
    ...(cfg.speech || {}),
  };
  const macState = {
    record: { keyCode: 15, modifiers: 0x1800 },
    editor: { keyCode: 14, modifiers: 0x1800 },
    controlTaps: true,
    obsEnabled: false,
    obsPort: 4455,
    obsPassword: '',
    videoWatch: false,
    videoFolders: [],
    loginItem: false,
    accessibility: true,
    deliveryMethods: {},
    lastTargetClass: '',
    ...(cfg.mac || {}),
  };

  const snapshot = () => {
    const s = {
      engine: speech.engine,
      engineChosen: speech.engineChosen,
      locales: speech.locales.slice(),
      whisperModel: speech.whisperModel,
      recommendedModel: speech.recommendedModel,
      models: MODELS.map((m) => {
        const st = { ...m, downloaded: speech.downloaded.has(m.key) };
        if (speech.progress.has(m.key)) {
          st.downloading = true;
          st.progress = speech.progress.get(m.key);
        }
        return st;
      }),
      keys: { openai: hint(speech.keys.openai), gemini: hint(speech.keys.gemini) },
      addresses: { ...speech.addresses },
      whisperAvailable: cfg.whisperAvailable ?? true,
    };
    return s;
  };
  // The app keeps JSON objects in key order.
  const sorted = (o) => Object.fromEntries(Object.entries(o).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
  const METHODS = ['ctrl+v', 'ctrl+shift+v', 'shift+insert', 'type'];
  // "deliveryMethods" of setMac as the app reads it: null when absent or not
  // an object; otherwise the valid entries (1 to 256 bytes of class, a known
  // method, one class per spelling ignoring case, at most 200) and how many were sent.
  const deliveryArgument = (v) => {
    if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
    const kept = {};
    const folded = new Set();
    const given = Object.keys(v).length;
    for (const [cls, method] of Object.entries(sorted(v))) {
      if (Object.keys(kept).length === 200) break;
      const bytes = new TextEncoder().encode(cls).length;
      if (!bytes || bytes > 256 || !METHODS.includes(method) || folded.has(cls.toLowerCase())) continue;
      folded.add(cls.toLowerCase());
      kept[cls] = method;
    }
    return { kept, given };
  };
  const macSnapshot = () => ({
    recordHotkey: { ...macState.record, label: label(macState.record.keyCode, macState.record.modifiers) },
    editorHotkey: { ...macState.editor, label: label(macState.editor.keyCode, macState.editor.modifiers) },
    controlTaps: macState.controlTaps,
    obsEnabled: macState.obsEnabled,
    obsPort: macState.obsPort,
    obsHasPassword: macState.obsPassword !== '',
    videoWatch: macState.videoWatch,
    videoFolders: macState.videoFolders.slice(),
    loginItem: macState.loginItem,
    accessibility: macState.accessibility,
    deliveryMethods: sorted(macState.deliveryMethods),
    lastTargetClass: macState.lastTargetClass,
    ...(macState.desktopShortcuts ? { desktopShortcuts: { ...macState.desktopShortcuts } } : {}),
  });

  const fake = {
    calls: [],
    config: cfg,
    speech,
    mac: macState,
    recording: false,
    held: new Map(), // method -> answer function, for calls that wait for a person
    drafts: new Map((cfg.drafts || []).map((d) => [d.id, { text: d.text, at: d.at }])), // the typing journal on disk
    heldDrafts: [],
    /** Finishes the journal writes held by cfg.holdDrafts, in order, and holds no more. */
    releaseDrafts() {
      cfg.holdDrafts = false;
      for (const write of fake.heldDrafts.splice(0)) write();
    },
    emit(event, data) {
      setTimeout(() => window.__qlEmit(event, clone(data)), 0);
    },
    /** Download progress as the downloader reports it. */
    progress(key, fraction) {
      speech.progress.set(key, fraction);
      fake.emit('model', { key, progress: fraction, done: false });
    },
    finishDownload(key, error) {
      speech.progress.delete(key);
      if (error) fake.emit('model', { key, progress: 0, done: true, error });
      else {
        speech.downloaded.add(key);
        fake.emit('model', { key, progress: 1, done: true });
      }
    },
    /** Finishes the folder chooser: a path, or null for Cancel. */
    chooseFolder(path) {
      const answer = fake.held.get('addVideoFolder');
      if (!answer) throw new Error('no folder chooser is open');
      fake.held.delete('addVideoFolder');
      if (path && !macState.videoFolders.includes(path)) macState.videoFolders.push(path);
      answer(true, macSnapshot());
    },
    methods(name) {
      return fake.calls.filter((c) => c.method === name);
    },
  };
  window.__fake = fake;

  const str = (v) => (typeof v === 'string' ? v : '');
  const answerLater = (fn) => setTimeout(fn, cfg.delay || 0);

  function receive(body) {
    // What the app accepts: a dictionary with an integer id and a string method.
    if (!body || typeof body !== 'object' || !Number.isInteger(body.id) || typeof body.method !== 'string') return;
    const id = body.id;
    const args = body.args && typeof body.args === 'object' && !Array.isArray(body.args) ? body.args : {};
    fake.calls.push({ method: body.method, args: clone(args) });
    const ok = (data) => answerLater(() => window.__qlResolve(id, true, clone(data)));
    const fail = (code, message) => answerLater(() => window.__qlResolve(id, false, { code, message }));
    const failures = cfg.fail || {};
    if (failures[body.method]) {
      const f = failures[body.method];
      fail(f.code, f.message);
      return;
    }
    switch (body.method) {
      case 'checkPermissions':
      case 'requestPermissions':
        return ok(cfg.permissions || { speech: 'granted', microphone: 'granted' });
      case 'start':
        fake.recording = true;
        return ok({ locale: cfg.startDescription || speech.locales.join(',') || 'en-US' });
      case 'stop': {
        const was = fake.recording;
        fake.recording = false;
        const result = was || fake.unclaimed ? { text: cfg.stopText ?? 'hello from the microphone', error: cfg.stopError || '' } : { text: '', error: '' };
        fake.unclaimed = false;
        return setTimeout(() => window.__qlResolve(id, true, result), cfg.stopDelay || 0);
      }
      case 'cancel':
        fake.recording = false;
        return ok({});
      case 'locales':
        return ok({ locales: cfg.supportedLocales || ['en-US'] });
      case 'getConfig':
        return ok(snapshot());
      case 'setConfig': {
        const engines = ['apple', 'whisper', 'openai', 'gemini'];
        if (typeof args.engine === 'string') {
          speech.engine = engines.includes(args.engine) ? args.engine : 'apple';
          speech.engineChosen = true;
        }
        if (Array.isArray(args.locales)) {
          const seen = new Set();
          speech.locales = args.locales
            .filter((x) => typeof x === 'string' && x)
            .filter((x) => !seen.has(x.toLowerCase()) && seen.add(x.toLowerCase()))
            .slice(0, 3);
        }
        if (args.addresses && typeof args.addresses === 'object') {
          for (const p of ['openai', 'gemini']) if (typeof args.addresses[p] === 'string') speech.addresses[p] = args.addresses[p].trim();
        }
        if (typeof args.whisperModel === 'string' && MODELS.some((m) => m.key === args.whisperModel)) speech.whisperModel = args.whisperModel;
        return ok(snapshot());
      }
      case 'checkKey': {
        if (args.provider !== 'openai' && args.provider !== 'gemini') return fail('argument', 'provider must be openai or gemini');
        const works = speech.keys[args.provider] === (cfg.workingKey || '');
        return ok({ ok: works, message: works ? '' : `${args.provider === 'gemini' ? 'Gemini' : 'OpenAI'} rejected the key.` });
      }
      case 'setKey': {
        if (args.provider !== 'openai' && args.provider !== 'gemini') return fail('argument', 'provider must be openai or gemini');
        speech.keys[args.provider] = str(args.key).trim();
        return ok(snapshot());
      }
      case 'downloadModel': {
        const key = str(args.key);
        if (!MODELS.some((m) => m.key === key)) return fail('argument', 'Unknown model');
        if (speech.downloaded.has(key)) {
          fake.emit('model', { key, progress: 1, done: true });
        } else if (!speech.progress.has(key)) {
          speech.progress.set(key, 0);
        }
        return ok(snapshot());
      }
      case 'cancelDownload': {
        const key = str(args.key);
        const snap = snapshot(); // the download still shows for a moment after a cancel
        if (speech.progress.has(key)) {
          setTimeout(() => {
            speech.progress.delete(key);
            window.__qlEmit('model', { key, progress: 0, done: true });
          }, 30);
        }
        return ok(snap);
      }
      case 'deleteModel':
        speech.downloaded.delete(str(args.key));
        speech.progress.delete(str(args.key));
        return ok(snapshot());
      case 'openSettings':
        return ok({});
      case 'getMac':
        return ok(macSnapshot());
      case 'setMac': {
        const delivery = deliveryArgument(args.deliveryMethods);
        if (delivery && delivery.given > 0 && !Object.keys(delivery.kept).length) {
          return fail('argument', 'Each paste entry needs a window class (at most 256 bytes) and one of ctrl+v, ctrl+shift+v, shift+insert or type.');
        }
        if (delivery) macState.deliveryMethods = delivery.kept;
        if (typeof args.controlTaps === 'boolean') macState.controlTaps = args.controlTaps;
        if (typeof args.obsEnabled === 'boolean') macState.obsEnabled = args.obsEnabled;
        if (Number.isInteger(args.obsPort) && args.obsPort >= 1 && args.obsPort <= 65535) macState.obsPort = args.obsPort;
        if (typeof args.obsPassword === 'string') macState.obsPassword = args.obsPassword;
        if (typeof args.videoWatch === 'boolean') macState.videoWatch = args.videoWatch;
        return ok(macSnapshot());
      }
      case 'captureHotkey':
        fake.capturing = args.on === true;
        return ok({});
      case 'setHotkey': {
        fake.capturing = false;
        const which = args.which === 'editor' ? 'editor' : 'record';
        if (typeof args.keyCode !== 'number' || typeof args.modifiers !== 'number' || args.modifiers === 0) {
          return fail('argument', 'A shortcut needs Control, Alt or Super.');
        }
        const l = label(args.keyCode >>> 0, args.modifiers >>> 0);
        const other = macState[which === 'editor' ? 'record' : 'editor'];
        if (label(other.keyCode, other.modifiers) === l) {
          return fail('taken', `${l} is already the ${which === 'editor' ? 'dictation' : 'editor'} shortcut. Choose another.`);
        }
        if ((cfg.takenLabels || []).includes(l)) return fail('taken', `${l} is used by another app. Choose another.`);
        macState[which] = { keyCode: args.keyCode >>> 0, modifiers: args.modifiers >>> 0 };
        return ok(macSnapshot());
      }
      case 'resetHotkeys':
        fake.capturing = false;
        macState.record = { keyCode: 15, modifiers: 0x1800 };
        macState.editor = { keyCode: 14, modifiers: 0x1800 };
        return ok(macSnapshot());
      case 'addVideoFolder':
        // Waits for the person at the folder chooser: see chooseFolder().
        fake.held.set('addVideoFolder', (good, data) => answerLater(() => window.__qlResolve(id, good, data)));
        return undefined;
      case 'removeVideoFolder':
        macState.videoFolders = macState.videoFolders.filter((p) => p !== str(args.path));
        return ok(macSnapshot());
      case 'obsTest':
        return ok({ message: 'Connected to OBS 29.0.2' });
      case 'setLogin':
        macState.loginItem = args.on === true;
        return ok(macSnapshot());
      case 'openAccessibility':
        return ok({});
      case 'doctor':
        return cfg.doctorReport ? ok(cfg.doctorReport) : fail('unavailable', 'The desktop check is not available here.');
      case 'openUrl':
        return ok({});
      case 'saveDraft': {
        // The app's typing journal; with cfg.holdDrafts the write "takes" until releaseDrafts().
        if (!str(args.id)) return fail('argument', "A draft needs the note's id.");
        const write = () => {
          fake.drafts.set(str(args.id), { text: str(args.text), at: Number.isFinite(args.at) ? args.at : 0 });
          window.__qlResolve(id, true, {});
        };
        if (cfg.holdDrafts) fake.heldDrafts.push(write);
        else answerLater(write);
        return undefined;
      }
      case 'dropDraft':
        fake.drafts.delete(str(args.id));
        return ok({});
      case 'drafts':
        return ok({ drafts: [...fake.drafts].map(([draftId, d]) => ({ id: draftId, text: d.text, at: d.at })) });
      default:
        return fail('unimplemented', `Unknown method ${body.method}`);
    }
  }

  // ---------------------------------------------------- tray handler
  const tray = {
    calls: [],
    items: cfg.trayItems || [],
    jobs: cfg.trayJobs || [],
    hotkey: cfg.trayHotkey ?? 'Control+Alt+R',
    version: cfg.trayVersion ?? '0.1.0',
  };
  window.__fakeTray = tray;
  function receiveTray(body) {
    if (!body || typeof body !== 'object' || !Number.isInteger(body.id) || typeof body.method !== 'string') return;
    const args = body.args && typeof body.args === 'object' ? body.args : {};
    tray.calls.push({ method: body.method, args: clone(args) });
    const answer = (result, delay = 0) => setTimeout(() => window.__trayResolve(body.id, clone(result)), delay);
    // Answered as the app's call table says: a method it does not have gets false.
    const row = (window.__trayMethods || []).find((m) => m.method === body.method);
    if (!row) return answer(false);
    if (row.answer === 'never') return undefined;
    if (body.method === 'items') {
      return answer({ items: tray.items, jobs: tray.jobs, hotkey: tray.hotkey, version: tray.version });
    }
    if (body.method === 'delete') tray.items = tray.items.filter((x) => !x || x.id !== args.id);
    return answer(true, row.answer === 'delayed' ? 200 : 0);
  }

  window.webkit = {
    messageHandlers: {
      ql: { postMessage: (body) => receive(clone(body)) },
      tray: { postMessage: (body) => receiveTray(clone(body)) },
    },
  };
})();
