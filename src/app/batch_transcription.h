#pragma once
// The app's batch transcriber: local Whisper in process, the cloud services
// over HTTP. Installed once by main() before the first recording.

#include <memory>

#include "speech/batch_transcriber.h"

std::shared_ptr<BatchTranscriber> makeAppBatchTranscriber();
