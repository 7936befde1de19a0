/*
 * Passes the pane name unchanged to the shared system settings service.
 */
#include "app/privacy.h"

#include "platform/system_services.h"

void Privacy::open(const std::string& pane) { platform::SystemSettings::shared().openPrivacyPane(pane); }
