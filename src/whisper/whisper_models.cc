/*
 * Decides which Whisper models the app knows, where their files lie and whether a file really is
 * the model it stands for. models() settles the catalogue, and lookup, listing and deletion all go
 * through it. Two checks differ in cost: isDownloaded() compares the size, while
 * problemWithModelFile() goes on to the header and a hash of the whole file, and checkModelFile()
 * turns its answer into a sentence for the user. Presence is never cached; the shared state is the
 * catalogue, handed out by reference without a lock.
 */
#include "whisper/whisper_models.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

#include "base/paths.h"
#include "whisper/whisper_downloader.h"
#include "whisper/whisper_transcriber.h"

namespace fs = std::filesystem;

namespace QLWhisper {

namespace {

std::vector<Model>& testModels() {
  static std::vector<Model> models;
  return models;
}

// The catalogue named by QUILLET_WHISPER_MODELS, for tests that run the app
// with whisper.cpp's own test models (a JSON array of {key, file, bytes,
// label, note, architecture: [state, audio layers, text layers, mels], sha1});
// none when unset. A file that cannot be used is reported once and ignored.
std::optional<std::vector<Model>> catalogueFromEnvironment() {
  const char* named = std::getenv("QUILLET_WHISPER_MODELS");
  if (!named || !*named) return std::nullopt;
  std::ifstream in(named, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  Json entries = base::parseJson(text);
  std::vector<Model> catalogue;
  try {
    // Reading through the buffer iterators leaves the stream's state alone, so !in means the file
    // could not be opened. The throw shares the handler below with missing or mistyped fields: one
    // bad entry discards the whole catalogue, not just itself.
    if (!in || !entries.is_array() || entries.empty()) throw std::runtime_error("not a list of models");
    for (const auto& e : entries) {
      const auto& a = e.at("architecture");
      // The file keeps its last path component, since path() puts it under dir():
      // "/tmp/x/tiny.bin" becomes "tiny.bin". The note alone may be absent.
      catalogue.push_back({e.at("key").get<std::string>(),
                           fs::path(e.at("file").get<std::string>()).filename(),
                           e.at("bytes").get<std::int64_t>(),
                           e.at("label").get<std::string>(),
                           e.value("note", std::string()),
                           {a.at(0).get<int>(), a.at(1).get<int>(), a.at(2).get<int>(), a.at(3).get<int>()},
                           e.at("sha1").get<std::string>()});
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quillet: QUILLET_WHISPER_MODELS (%s) is ignored: %s\n", named, error.what());
    return std::nullopt;
  }
  return catalogue;
}

std::string labelled(const Model& model) { return "The Whisper model \"" + model.label + "\""; }
std::string downloadAgain() { return " Delete it and download it again (Settings > Speech)."; }

}  // namespace

const std::vector<Model>& models() {
  // The SHA-1s are those whisper.cpp's release lists for its models (models/README.md).
  static const std::vector<Model> all{
      {"base",
       "ggml-base.bin",
       147951465,
       "Base",
       "148 MB. Fast; fine for clear English, weak on Turkish and names.",
       {512, 6, 6, 80},
       "465707469ff3a37a2b9b8d8f89f2f99de7299dac"},
      {"small",
       "ggml-small.bin",
       487601967,
       "Small",
       "488 MB. Clearly better across languages, still quick.",
       {768, 12, 12, 80},
       "55356645c2b361a969dfd0ef2c5a50d530afd8d5"},
      {"turbo",
       "ggml-large-v3-turbo-q5_0.bin",
       574041195,
       "Large v3 Turbo",
       "574 MB. The best, Turkish included. Wants a recent computer with a fast processor or a GPU.",
       {1280, 32, 4, 128},
       "e050f7970618a659205450ad97eb95a18d69c9ee"},
  };
  // Read once, on the first call, so a later change to the variable has no effect and a bad file
  // is reported once.
  static const std::optional<std::vector<Model>> fromEnvironment = catalogueFromEnvironment();
  // Tests win over the environment, which wins over the built-in list.
  if (!testModels().empty()) return testModels();
  return fromEnvironment ? *fromEnvironment : all;
}

// Replaces the contents behind the reference models() may have returned, so pointers obtained
// earlier from model() must not be used afterwards, and no other thread may be reading the
// catalogue meanwhile.
void setModelsForTesting(std::vector<Model> models) { testModels() = std::move(models); }

std::optional<std::string> sha1HexOfFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1) return std::nullopt;
  std::vector<char> piece(1 << 20);
  // A 2.5 MiB file takes three rounds: 1 MiB, 1 MiB, then a short read that sets eof and fail yet
  // still delivers gcount() bytes. Those must be hashed before the loop ends, which is why just
  // bad() counts as an error.
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (in.bad()) return std::nullopt;
    EVP_DigestUpdate(context.get(), piece.data(), static_cast<std::size_t>(in.gcount()));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return std::nullopt;
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // Two digits and the terminating null. The padding matters because digests are compared as
    // text: byte 10 must give "0a", not "a".
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// The checks run from cheap to expensive, so a truncated or foreign file is refused before the
// whole of it is hashed.
std::optional<std::string> problemWithModelFile(const Model& model, const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return "cannot be read.";
  if (static_cast<std::int64_t>(size) != model.bytes) {
    return "is incomplete or damaged: it has " + std::to_string(size) + " bytes instead of " +
           std::to_string(model.bytes) + ".";
  }
  // "lmgg" (the magic 0x67676d6c, little-endian), then eleven int32 fields:
  // n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer,
  // n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype.
  std::array<char, 48> header{};
  std::ifstream in(file, std::ios::binary);
  if (!in.read(header.data(), header.size())) return "cannot be read.";
  if (std::memcmp(header.data(), "lmgg", 4) != 0) return "is not a whisper.cpp model file.";
  // Field 2 starts at byte 4 + 4 * 2 = 12, and field 10, the last, ends at byte 48. The bytes are
  // copied as they stand, which suits a little-endian host.
  auto field = [&header](int index) {
    std::int32_t value = 0;
    std::memcpy(&value, header.data() + 4 + 4 * index, sizeof value);
    return static_cast<int>(value);
  };
  const Architecture found{field(2), field(4), field(8), field(9)};
  // All four fields must match: a file of width 1280 with 32 audio and 32 text layers is refused
  // as turbo, which has 4 text layers.
  if (!(found == model.architecture)) {
    return "holds another model (width " + std::to_string(found.audioState) + ", " + std::to_string(found.audioLayers) +
           " audio layers).";
  }
  const auto sha1 = sha1HexOfFile(file);
  if (!sha1) return "cannot be read.";
  if (*sha1 != model.sha1) return "is damaged: its checksum is not the published one.";
  return std::nullopt;
}

Result<void> checkModelFile(const Model& model, const fs::path& file) {
  std::error_code ec;
  // Asked first, so that a missing file leads to "not downloaded yet" instead of advice to delete
  // it.
  if (!fs::exists(file, ec)) {
    return Result<void>::failure(labelled(model) + " is not downloaded yet (Settings > Speech).");
  }
  if (auto problem = problemWithModelFile(model, file)) {
    return Result<void>::failure(labelled(model) + " " + *problem + downloadAgain());
  }
  return {};
}

std::string recommendedModel(unsigned processors, std::int64_t memoryBytes) {
  constexpr std::int64_t kGB = 1000LL * 1000 * 1000;
  // A little under the round figure: the kernel keeps some of the RAM for itself.
  if (processors >= 8 && memoryBytes >= 15 * kGB) return "turbo";
  // Both limits must hold: 16 threads with 8 GB get "small", and 2 threads with 32 GB get "base".
  if (processors >= 4 && memoryBytes >= 7 * kGB) return "small";
  return "base";
}

std::string recommendedModel() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf() gives -1 for a value it cannot tell; memory then counts as 0 and the choice falls to
  // "base", as it does when hardware_concurrency() returns 0. The cast comes before the product so
  // that it is computed in 64 bits.
  const std::int64_t memory = pages > 0 && pageSize > 0 ? static_cast<std::int64_t>(pages) * pageSize : 0;
  return recommendedModel(std::thread::hardware_concurrency(), memory);
}

// The pointer leads into the catalogue; copy the Model to keep it for later work, as transcribe()
// does.
const Model* model(const std::string& key) {
  for (const auto& m : models()) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

fs::path dir() {
  fs::path folder = paths::applicationSupport() / "models";
  std::error_code ec;
  // The tag is written just by the call that creates the folder; an existing folder is left as it
  // is. If creation fails the path is still returned, and the failure shows when a file there is
  // used.
  if (!fs::exists(folder, ec)) {
    // Two first uses may race; the loser's failure does not matter.
    if (fs::create_directories(folder, ec)) {
      // The models can always be fetched again: the cache-directory tag keeps
      // them out of backups made with tools that honour it (tar, borg, restic).
      std::ofstream tag(folder / "CACHEDIR.TAG");
      tag << "Signature: 8a477f597d28d172789f06886806bc55\n"
             "# Quillet's downloaded Whisper models; they can be downloaded again.\n";
    }
  }
  return folder;
}

fs::path path(const Model& model) { return dir() / model.file; }

// Cheap enough for every listing, but a damaged file of the right size passes. Going through
// path() also creates the folder if it is missing.
bool isDownloaded(const Model& model) {
  std::error_code ec;
  auto size = fs::file_size(path(model), ec);
  return !ec && static_cast<std::int64_t>(size) == model.bytes;
}

Json modelStates() {
  Json states = Json::array();
  auto& downloads = Downloader::shared();
  for (const auto& m : models()) {
    Json state{
        {"key", m.key}, {"label", m.label}, {"note", m.note}, {"bytes", m.bytes}, {"downloaded", isDownloaded(m)}};
    // Both entries are absent when no download runs, so a reader must take absence as "not
    // downloading".
    if (auto fraction = downloads.progress(m.key)) {
      state["downloading"] = true;
      state["progress"] = *fraction;
    }
    states.push_back(std::move(state));
  }
  return states;
}

void deleteModel(const std::string& key) {
  const Model* m = model(key);
  if (!m) return;
  auto& downloads = Downloader::shared();
  downloads.cancel(key);
  downloads.forgetResume(key);
  // On the whisper queue, so it never pulls the model from under a running transcription.
  unloadIfLoaded(key);
  std::error_code ec;
  // The unload above is merely queued, so the file may go while its context is still in memory. A
  // file that was never there is no error.
  fs::remove(path(*m), ec);
}

}  // namespace QLWhisper
