#include "app/doctor_main.h"

#include <cstdio>

#include "app/doctor.h"
#include "base/dispatch.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/speech_linux.h"

namespace {

doctor::Report makeReport() { return doctor::evaluate(linux_platform::probeDesktop(), doctor::appFacts()); }

}  // namespace

int runDoctor(const std::string& executable) {
  platform::CredentialStore::setShared(linux_platform::makeSecretServiceStore());
  platform::LoginItem::setShared(linux_platform::makeAutostartLoginItem(executable));
  platform::AudioInput::setShared(linux_platform::makePulseAudioInput());
  const doctor::Report report = makeReport();
  std::fputs(doctor::format(report).c_str(), stdout);
  return report.dictationCanWork ? 0 : 1;
}

void doctorReportForPage(std::function<void(const Json& report)> done) {
  dispatch::global(dispatch::Qos::Default).async([done = std::move(done)] {
    Json report = doctor::toJson(makeReport());
    dispatch::main().async([done, report] { done(report); });
  });
}
