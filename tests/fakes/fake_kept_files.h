#pragma once
// For one test: a pending-recordings folder and a typing journal that keep
// nothing, so code that reaches them (the app's launch, the page's calls)
// never touches the real data folder. Make it after the test's TestLoop.

#include <memory>

#include "speech/pending_recordings.h"
#include "ui/draft_journal.h"

struct NoKeptFiles {
  NoKeptFiles() {
    PendingRecordings::setShared(pending);
    DraftJournal::setShared(drafts);
  }
  ~NoKeptFiles() {
    PendingRecordings::setShared(nullptr);
    DraftJournal::setShared(nullptr);
  }
  NoKeptFiles(const NoKeptFiles&) = delete;
  NoKeptFiles& operator=(const NoKeptFiles&) = delete;

  std::shared_ptr<PendingRecordings> pending = std::make_shared<PendingRecordings>();
  std::shared_ptr<DraftJournal> drafts = std::make_shared<DraftJournal>();
};
