#pragma once
// The script injected at document start into the editor page's main frame.
// It gives the page its only way to the native side: QlSpeech, QLMac,
// QLNative (their functions written from the bridge table, bridge_methods.h),
// a Capacitor-shaped object, and the two entry points the native side calls
// back, __qlResolve(id, ok, data) and __qlEmit(event, data). Every call posts
// {id, method, args} to the message handler "ql".

#include <string>

namespace bridge_script {

// Built once; any thread.
const std::string& source();

}  // namespace bridge_script
