#pragma once
// libcurl behind platform::HttpClient. Only the executable's main() and the
// integration tests and benchmarks include this.

#include <memory>

#include "platform/http_client.h"

namespace linux_platform {

// One worker thread drives every transfer through a curl multi handle; it is
// also the thread the download events arrive on.
std::shared_ptr<platform::HttpClient> makeCurlHttpClient();

}  // namespace linux_platform
