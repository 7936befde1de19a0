/*
 * Gathers the facts, has them judged and delivers the report in two ways. runDoctor() installs the
 * services it needs, then prints and returns an exit status; doctorReportForPage() uses the
 * services already shared and answers through a callback. Both go through makeReport().
 */
#include "app/doctor_main.h"

#include <cstdio>

#include "app/doctor.h"
#include "base/dispatch.h"
#include "base/main_thread.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/speech_linux.h"

namespace {

doctor::Report makeReport(bool openAtLogin) {
  doctor::AppFacts app = doctor::appFacts();
  app.openAtLogin = openAtLogin;
  auto desktop = linux_platform::probeDesktop();
  // Listing the recogniser's models loads none of them.
  auto recognition = linux_platform::makePocketsphinxRecognition();
  // The recogniser supplies these three fields. They must be filled before evaluate(), which plans
  // the speech model from them.
  desktop.speechModels = recognition->supportedLocales();
  desktop.speechModelRoot = linux_platform::kPocketsphinxModelRoot;
  desktop.languages = recognition->preferredLanguages();
  return doctor::evaluate(desktop, app);
}

}  // namespace

int runDoctor(const std::string& executable) {
  // The shared services have to be in place before makeReport() runs and before the login item is
  // asked.
  platform::CredentialStore::setShared(linux_platform::makeSecretServiceStore());
  platform::LoginItem::setShared(linux_platform::makeAutostartLoginItem(executable));
  platform::AudioInput::setShared(linux_platform::makePulseAudioInput());
  const doctor::Report report = makeReport(platform::LoginItem::shared().isEnabled());
  std::fputs(doctor::format(report).c_str(), stdout);
  return report.dictationCanWork ? 0 : 1;
}

void doctorReportForPage(std::function<void(const Json& report)> done) {
  DCHECK_ON_MAIN_THREAD();
  // Asked here, before leaving the main thread, and carried into the background task as a plain
  // bool.
  const bool openAtLogin = platform::LoginItem::shared().isEnabled();
  dispatch::global(dispatch::Qos::Default).async([done = std::move(done), openAtLogin] {
    Json report = doctor::toJson(makeReport(openAtLogin));
    dispatch::main().async([done, report] { done(report); });
  });
}
