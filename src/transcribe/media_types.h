#pragma once
// The file name extensions that count as audio and as video: lower case,
// without the dot. File transcription decodes these; the tray accepts them
// when they are dropped on it.

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>

namespace Transcriber {

inline constexpr std::array<std::string_view, 13> audioTypes{"mp3", "wav", "m4a", "mp4",  "ogg", "webm", "flac",
                                                             "wma", "aac", "aif", "aiff", "caf", "mov"};
inline constexpr std::array<std::string_view, 11> videoTypes{"mp4",  "mkv", "avi", "mov", "wmv", "flv",
                                                             "webm", "m4v", "ts",  "mts", "m2ts"};

// The file name's extension in lower case, without the dot; empty when there
// is none (a hidden file such as ".mp3" has none).
inline std::string lowerExtension(const std::string& path) {
  std::string extension = std::filesystem::path(path).filename().extension().string();
  if (extension.empty()) return extension;
  extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return extension;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, const std::string& extension) {
  return !extension.empty() && std::find(list.begin(), list.end(), extension) != list.end();
}

// Whether the file name's extension (any case) is in either list.
inline bool isMediaPath(const std::string& path) {
  const std::string extension = lowerExtension(path);
  return listed(audioTypes, extension) || listed(videoTypes, extension);
}

inline bool isVideoPath(const std::string& path) { return listed(videoTypes, lowerExtension(path)); }

}  // namespace Transcriber
