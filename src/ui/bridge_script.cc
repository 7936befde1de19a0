/*
 * Assembles the page's JavaScript from a fixed head, one generated object per global and a fixed
 * tail, all inside a single function scope. The head defines call(), which the generated functions
 * use, and the tail extends the generated QlSpeech object, so the three parts must keep this
 * order. In the page, a call is stored under a number until __qlResolve settles its promise with
 * that same number.
 */
#include "ui/bridge_script.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "ui/bridge_methods.h"

namespace bridge_script {

namespace {

// A call is stored before it is posted, so an answer always finds its promise. If posting throws,
// as it does when there is no channel, the entry is removed and the promise rejects. An unknown or
// already answered id is ignored. __qlEmit walks a copy of the list, so a listener that removes
// itself does not make the next one be skipped.
constexpr std::string_view kHead = R"js((() => {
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

)js";

// Needs the QlSpeech constant written by globals(). Adding the same function twice registers it
// twice, and each remove() takes out one entry.
constexpr std::string_view kTail = R"js(
  QlSpeech.addListener = (event, fn) => {
    if (!listeners.has(event)) listeners.set(event, []);
    listeners.get(event).push(fn);
    return Promise.resolve({
      remove() {
        const list = listeners.get(event) || [];
        const index = list.indexOf(fn);
        if (index >= 0) list.splice(index, 1);
      },
    });
  };

  window.Capacitor = {
    isNativePlatform: () => true,
    getPlatform: () => 'mac',
    isPluginAvailable: (name) => name === 'QlSpeech',
    Plugins: { QlSpeech },
  };
})();
)js";

// "    get: () => call('getMac'),"
std::string function(const BridgeMethod& m) {
  std::string line = "    " + std::string(m.function) + ": ";
  const std::string method = "'" + std::string(m.method) + "'";
  switch (m.args) {
    case BridgeArgs::None:
      line += "() => call(" + method + ")";
      break;
    case BridgeArgs::Object:
      line += "(a) => call(" + method + ", a)";
      break;
    case BridgeArgs::Named:
      // The list serves as both parameters and shorthand object: "id, text, at" gives "(id, text,
      // at) => call('saveDraft', { id, text, at })".
      line += "(" + std::string(m.params) + ") => call(" + method + ", { " + std::string(m.params) + " })";
      break;
  }
  return line + ",\n";
}

// One constant per global with its functions, set on window.
std::string globals() {
  std::vector<std::string_view> names;
  for (const auto& m : bridge::methods()) {
    // Keeps the order of first appearance, so rows of one global need not stand together.
    if (std::find(names.begin(), names.end(), m.global) == names.end()) names.push_back(m.global);
  }
  std::string out;
  for (auto name : names) {
    out += "  const " + std::string(name) + " = {\n";
    for (const auto& m : bridge::methods()) {
      if (m.global == name) out += function(m);
    }
    out += "  };\n  window." + std::string(name) + " = " + std::string(name) + ";\n";
  }
  return out;
}

}  // namespace

const std::string& source() {
  // A local static is initialised once even when several threads arrive together.
  static const std::string script = std::string(kHead) + globals() + std::string(kTail);
  return script;
}

}  // namespace bridge_script
