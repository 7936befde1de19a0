#pragma once
// The editor's typing journal: the text of a note the user is typing in,
// sent by the page after each change and written here at once, so text typed
// since the page last stored the note survives its web process dying (or the
// app being killed). The page drops a note's draft once its store holds that
// text, and after a reload offers to restore any draft whose text the store
// lacks.
//
// One JSON file {"id", "text", "at"} per note in $XDG_DATA_HOME/Quillet/drafts,
// named by the SHA-256 of the note's id (ids come from the page), written
// through a temporary file and a rename. Files are written, read and deleted
// in order on the serial queue "quillet.drafts"; completions run there.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/dispatch.h"

class DraftJournal {
 public:
  struct Draft {
    std::string id;
    std::string text;
    double at = 0;  // when the page made the change, in ms since 1970
    bool operator==(const Draft&) const = default;
  };

  // An empty folder keeps nothing (tests).
  explicit DraftJournal(std::filesystem::path folder = {});

  // `done` gets none once the draft is on disk, else the failure's sentence.
  void save(const Draft& draft, std::function<void(const std::optional<std::string>& error)> done);
  void drop(const std::string& id, std::function<void()> done);
  // Every readable draft; unreadable files are left alone.
  void all(std::function<void(std::vector<Draft>)> done);

  // The app's journal, made on first use.
  static DraftJournal& shared();
  static void setShared(std::shared_ptr<DraftJournal> journal);

 private:
  std::filesystem::path fileFor(const std::string& id) const;

  std::filesystem::path folder_;
  dispatch::SerialQueue queue_{"quillet.drafts"};
};
