#pragma once
// Folders as a table the test fills: entries with their dates, in listing
// order, and the change events of the folders being watched, which the test
// fires.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/folders.h"

class FakeFolders final : public platform::Folders {
 public:
  struct Entry {
    std::string path;
    platform::FileDates dates;
  };

  std::unique_ptr<platform::FolderWatch> watch(const std::string& path, std::function<void()> onChange) override {
    if (!entries.contains(path) || unwatchable.contains(path)) return nullptr;
    watching[path] = std::move(onChange);
    return std::make_unique<Handle>(watching, path);
  }
  std::vector<std::string> list(const std::string& path) override {
    std::vector<std::string> paths;
    for (const auto& entry : entries[path]) paths.push_back(entry.path);
    return paths;
  }
  platform::FileDates dates(const std::string& path) override {
    for (const auto& [folder, list] : entries) {
      for (const auto& entry : list) {
        if (entry.path == path) return entry.dates;
      }
    }
    return {};
  }

  // Adds `folder`/`name` created and last modified at the given times; returns its path.
  std::string add(const std::string& folder, const std::string& name, std::optional<double> created,
                  std::optional<double> modified) {
    entries[folder].push_back({folder + "/" + name, {created, modified}});
    return folder + "/" + name;
  }
  // Something changed in `folder`: tells its watch, if any.
  void change(const std::string& folder) {
    if (auto it = watching.find(folder); it != watching.end()) it->second();
  }

  std::map<std::string, std::vector<Entry>> entries;  // by folder
  std::set<std::string> unwatchable;
  std::map<std::string, std::function<void()>> watching;

 private:
  struct Handle final : platform::FolderWatch {
    Handle(std::map<std::string, std::function<void()>>& map, std::string path) : map(map), path(std::move(path)) {}
    ~Handle() override { map.erase(path); }
    std::map<std::string, std::function<void()>>& map;
    std::string path;
  };
};
