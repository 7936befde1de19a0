#include "app/privacy.h"

#include "platform/system_services.h"

void Privacy::open(const std::string& anchor) { platform::SystemSettings::shared().openPrivacyPane(anchor); }
