/*
 * The table that ties a page call to the C++ member function answering it. A row gives the
 * JavaScript global and function, the flat method name sent in the message, the shape of the
 * arguments and a plain function pointer. The script builder walks the rows through methods() to
 * write the page's side, while an incoming message is matched by name through find() and its
 * handler is run with the window's targets. The table is constant data, so both sides read the
 * same rows and no setup call is needed.
 */
#include "ui/bridge_methods.h"

#include <algorithm>
#include <array>

namespace {

// Turns a member function into a plain function with the handler signature. The member is a
// template argument, so each use makes its own function that needs no captured state and can sit
// in a constexpr row.
template <void (EditorCalls::*Call)(const Json&, const CallReply&)>
void editor(BridgeTargets& t, const Json& args, const CallReply& reply) {
  (t.editor.*Call)(args, reply);
}

// Same as editor(), but picks the settings object out of the targets.
template <void (SettingsCalls::*Call)(const Json&, const CallReply&)>
void mac(BridgeTargets& t, const Json& args, const CallReply& reply) {
  (t.mac.*Call)(args, reply);
}

using enum BridgeArgs;

// Method names must be unique across all globals, because a message does not carry its global:
// QLMac.get travels as "getMac". For Named rows the parameter names are also the JSON keys the
// handler looks up, so renaming one here means changing the handler too.
constexpr auto kMethods = std::to_array<BridgeMethod>({
    // QlSpeech also has addListener, which stays in the page (bridge_script.cc).
    {"QlSpeech", "start", "start", Object, {}, editor<&EditorCalls::start>},
    {"QlSpeech", "stop", "stop", None, {}, editor<&EditorCalls::stop>},
    {"QlSpeech", "cancel", "cancel", None, {}, editor<&EditorCalls::cancel>},
    {"QlSpeech", "checkPermissions", "checkPermissions", None, {}, editor<&EditorCalls::checkPermissions>},
    {"QlSpeech", "requestPermissions", "requestPermissions", None, {}, editor<&EditorCalls::requestPermissions>},
    {"QlSpeech", "locales", "locales", None, {}, editor<&EditorCalls::locales>},
    {"QlSpeech", "getConfig", "getConfig", None, {}, editor<&EditorCalls::getConfig>},
    {"QlSpeech", "setConfig", "setConfig", Object, {}, editor<&EditorCalls::setConfig>},
    {"QlSpeech", "setKey", "setKey", Object, {}, editor<&EditorCalls::setKey>},
    {"QlSpeech", "checkKey", "checkKey", Object, {}, editor<&EditorCalls::checkKey>},
    {"QlSpeech", "downloadModel", "downloadModel", Object, {}, editor<&EditorCalls::downloadModel>},
    {"QlSpeech", "cancelDownload", "cancelDownload", Object, {}, editor<&EditorCalls::cancelDownload>},
    {"QlSpeech", "deleteModel", "deleteModel", Object, {}, editor<&EditorCalls::deleteModel>},
    {"QlSpeech", "openSettings", "openSettings", None, {}, editor<&EditorCalls::openSettings>},

    {"QLNative", "openUrl", "openUrl", Named, "url", editor<&EditorCalls::openUrl>},
    {"QLNative", "saveDraft", "saveDraft", Named, "id, text, at", editor<&EditorCalls::saveDraft>},
    {"QLNative", "dropDraft", "dropDraft", Named, "id", editor<&EditorCalls::dropDraft>},
    {"QLNative", "drafts", "drafts", None, {}, editor<&EditorCalls::drafts>},

    {"QLMac", "get", "getMac", None, {}, mac<&SettingsCalls::getMac>},
    {"QLMac", "set", "setMac", Object, {}, mac<&SettingsCalls::setMac>},
    {"QLMac", "captureHotkey", "captureHotkey", Named, "on", mac<&SettingsCalls::captureHotkey>},
    {"QLMac", "setHotkey", "setHotkey", Named, "which, keyCode, modifiers", mac<&SettingsCalls::setHotkey>},
    {"QLMac", "resetHotkeys", "resetHotkeys", None, {}, mac<&SettingsCalls::resetHotkeys>},
    {"QLMac", "addVideoFolder", "addVideoFolder", None, {}, mac<&SettingsCalls::addVideoFolder>},
    {"QLMac", "removeVideoFolder", "removeVideoFolder", Named, "path", mac<&SettingsCalls::removeVideoFolder>},
    {"QLMac", "obsTest", "obsTest", None, {}, mac<&SettingsCalls::obsTest>},
    {"QLMac", "setLogin", "setLogin", Named, "on", mac<&SettingsCalls::setLogin>},
    {"QLMac", "openAccessibility", "openAccessibility", None, {}, mac<&SettingsCalls::openAccessibility>},
    {"QLMac", "doctor", "doctor", None, {}, mac<&SettingsCalls::doctor>},
});

}  // namespace

namespace bridge {

std::span<const BridgeMethod> methods() { return kMethods; }

// A linear scan in which the first matching row wins. The pointer leads into the static table, so
// it stays valid and must not be freed.
const BridgeMethod* find(std::string_view method) {
  auto it =
      std::find_if(kMethods.begin(), kMethods.end(), [method](const BridgeMethod& m) { return m.method == method; });
  return it == kMethods.end() ? nullptr : &*it;
}

}  // namespace bridge
