/*
 * Keeps one JSON file per note so that typed text can be read back later. Callers hand over a
 * draft or an id, the file name is worked out on their thread, and the disk work then runs on one
 * serial queue, so a save followed by a drop of the same note ends with no file. The shared
 * instance has its own mutex because it can be asked for or replaced from different threads.
 */
#include "ui/draft_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/crypto.h"
#include "base/json.h"
#include "base/paths.h"

namespace fs = std::filesystem;

namespace {

std::mutex sharedMutex;
std::shared_ptr<DraftJournal> sharedInstance;

// Bytes are read as unsigned so the shift gives an index from 0 to 15: 0xAF becomes "af".
std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Without fsync: the draft has to outlive the page's process (and ours), not
// the machine; the page's own store is the record.
std::optional<std::string> writeFile(const fs::path& file, const std::string& data) {
  fs::path temporary = file;
  // The name ends in ".json.tmp", so a leftover temporary file has the extension ".tmp" and all()
  // skips it.
  temporary += ".tmp";
  if (paths::replaceFile(file, temporary, data, /*durable=*/false)) return std::nullopt;
  std::string error = std::string("Could not keep the typed text: ") + std::strerror(errno) + ".";
  return error;
}

}  // namespace

DraftJournal::DraftJournal(fs::path folder) : folder_(std::move(folder)) {}

fs::path DraftJournal::fileFor(const std::string& id) const { return folder_ / (hex(crypto::sha256(id)) + ".json"); }

// The JSON is built before queueing, so the caller's draft may change afterwards. Invalid UTF-8 is
// replaced, since a strict dump would throw. With an empty folder nothing is written and `done`
// still reports success.
void DraftJournal::save(const Draft& draft, std::function<void(const std::optional<std::string>& error)> done) {
  queue_.async([this, file = fileFor(draft.id),
                data = Json{{"id", draft.id}, {"text", draft.text}, {"at", draft.at}}.dump(
                    -1, ' ', false, Json::error_handler_t::replace),
                done = std::move(done)] {
    std::optional<std::string> error;
    if (!folder_.empty()) {
      std::error_code ec;
      fs::create_directories(folder_, ec);
      error = writeFile(file, data);
    }
    if (done) done(error);
  });
}

void DraftJournal::drop(const std::string& id, std::function<void()> done) {
  queue_.async([this, file = fileFor(id), done = std::move(done)] {
    std::error_code ec;
    // A file that does not exist is no error, and `done` is called either way.
    if (!folder_.empty()) fs::remove(file, ec);
    if (done) done();
  });
}

void DraftJournal::all(std::function<void(std::vector<Draft>)> done) {
  queue_.async([this, done = std::move(done)] {
    std::vector<Draft> drafts;
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !folder_.empty() && !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".json") continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream buffer;
      buffer << in.rdbuf();
      Json draft = base::parseJson(buffer.str());
      if (draft.is_discarded() || !draft.is_object()) continue;
      auto id = draft.find("id");
      auto text = draft.find("text");
      if (id == draft.end() || !id->is_string() || text == draft.end() || !text->is_string()) continue;
      auto at = draft.find("at");
      // A missing or non-numeric "at" becomes 0, while a draft without a string id and text is
      // skipped. The order is that of the directory, which is unspecified.
      drafts.push_back({id->get<std::string>(), text->get<std::string>(),
                        at != draft.end() && at->is_number() ? at->get<double>() : 0});
    }
    if (done) done(std::move(drafts));
  });
}

DraftJournal& DraftJournal::shared() {
  std::lock_guard lock(sharedMutex);
  if (!sharedInstance) sharedInstance = std::make_shared<DraftJournal>(paths::applicationSupport() / "drafts");
  return *sharedInstance;
}

// Passing null makes the next shared() build the default journal again.
void DraftJournal::setShared(std::shared_ptr<DraftJournal> journal) {
  std::lock_guard lock(sharedMutex);
  sharedInstance = std::move(journal);
}
