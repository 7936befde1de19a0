#include "ui/bridge_script.h"

namespace bridge_script {

const char* const kSource = R"js((() => {
  'use strict';
  // Taken now, so that nothing the page does later can redirect the calls.
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ql;
  const open = new Map();
  const listeners = new Map();
  let sequence = 0;

  function call(method, args) {
    const id = ++sequence;
    return new Promise((resolve, reject) => {
      open.set(id, { resolve, reject });
      try {
        channel.postMessage({ id, method, args: args || {} });
      } catch (error) {
        open.delete(id);
        reject(error);
      }
    });
  }

  window.QL_PLATFORM = 'mac';

  window.__qlResolve = (id, ok, data) => {
    const pending = open.get(id);
    if (!pending) return;
    open.delete(id);
    if (ok) pending.resolve(data);
    else pending.reject(data);
  };

  window.__qlEmit = (event, data) => {
    for (const listener of (listeners.get(event) || []).slice()) {
      try {
        listener(data);
      } catch (error) {
        // One listener's failure does not keep the event from the others.
      }
    }
  };

  const QlSpeech = {
    start: (a) => call('start', a),
    stop: () => call('stop'),
    cancel: () => call('cancel'),
    checkPermissions: () => call('checkPermissions'),
    requestPermissions: () => call('requestPermissions'),
    locales: () => call('locales'),
    getConfig: () => call('getConfig'),
    setConfig: (a) => call('setConfig', a),
    setKey: (a) => call('setKey', a),
    downloadModel: (a) => call('downloadModel', a),
    cancelDownload: (a) => call('cancelDownload', a),
    deleteModel: (a) => call('deleteModel', a),
    openSettings: () => call('openSettings'),
    addListener(event, fn) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(fn);
      return Promise.resolve({
        remove() {
          const list = listeners.get(event) || [];
          const index = list.indexOf(fn);
          if (index >= 0) list.splice(index, 1);
        },
      });
    },
  };
  window.QlSpeech = QlSpeech;

  window.QLNative = { openUrl: (url) => call('openUrl', { url }) };

  window.QLMac = {
    get: () => call('getMac'),
    set: (a) => call('setMac', a),
    captureHotkey: (on) => call('captureHotkey', { on }),
    setHotkey: (which, keyCode, modifiers) => call('setHotkey', { which, keyCode, modifiers }),
    resetHotkeys: () => call('resetHotkeys'),
    addVideoFolder: () => call('addVideoFolder'),
    removeVideoFolder: (path) => call('removeVideoFolder', { path }),
    obsTest: () => call('obsTest'),
    setLogin: (on) => call('setLogin', { on }),
    openAccessibility: () => call('openAccessibility'),
  };

  window.Capacitor = {
    isNativePlatform: () => true,
    getPlatform: () => 'mac',
    isPluginAvailable: (name) => name === 'QlSpeech',
    Plugins: { QlSpeech },
  };
})();
)js";

}  // namespace bridge_script
