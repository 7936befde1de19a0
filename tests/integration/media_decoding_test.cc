// The FFmpeg reader behind Transcriber::readAudio on files made here with
// ffmpeg, sox and flite, and `quillet transcribe` on a spoken sentence.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/speech_linux.h"
#include "transcribe/transcriber.h"

namespace {

namespace fs = std::filesystem;

int shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A folder of media files made once for every test here.
class MediaDecodingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("quillet-media-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    platform::AudioFileReader::setShared(linux_platform::makeFfmpegAudioFileReader());
  }
  static void TearDownTestSuite() {
    platform::AudioFileReader::setShared(nullptr);
    fs::remove_all(dir_);
  }
  // ffmpeg with `inputs` and `output options`, writing `name` in the folder.
  static fs::path make(const std::string& name, const std::string& arguments) {
    fs::path file = dir_ / name;
    EXPECT_EQ(shell("ffmpeg -nostdin -loglevel error -y " + arguments + " '" + file.string() + "'"), 0) << name;
    return file;
  }
  static std::string tone(double seconds, int rate = 44100) {
    return "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
           ":duration=" + std::to_string(seconds);
  }
  static std::string picture(double seconds) {
    return "-f lavfi -i testsrc=size=64x48:rate=10:duration=" + std::to_string(seconds);
  }

  static fs::path dir_;
};
fs::path MediaDecodingTest::dir_;

double rms(const std::vector<float>& samples) {
  double sum = 0;
  for (float s : samples) sum += double(s) * s;
  return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

TEST_F(MediaDecodingTest, EveryFormatDecodesToSixteenKilohertzMono) {
  // lavfi's sine has amplitude 1/8: RMS 0.0884 in every format, stereo
  // averaged included. Counts may differ by one output frame: the padding
  // of one codec frame (AAC's 1024 at 44.1 kHz, the largest here, is 372 at
  // 16 kHz); PCM, FLAC, MP3 and Opus come out exact to a sample.
  struct Case {
    std::string name, arguments;
    double seconds;
  };
  const double s = 3.0;
  for (const auto& c : std::vector<Case>{
           {"tone.mp3", tone(s) + " -c:a libmp3lame", s},
           {"tone.m4a", tone(s) + " -c:a aac", s},
           {"vorbis.ogg", tone(s) + " -c:a libvorbis", s},
           {"opus.ogg", tone(s, 48000) + " -c:a libopus", s},
           {"tone.flac", tone(s) + " -c:a flac", s},
           {"u8.wav", tone(s, 22050) + " -c:a pcm_u8", s},
           {"s24.wav", tone(s) + " -c:a pcm_s24le", s},
           {"stereo48k.wav", tone(s, 48000) + " -filter_complex 'asplit[l][r];[l][r]amerge=inputs=2' -c:a pcm_s16le",
            s},
           {"clip.webm", picture(s) + " " + tone(s, 48000) + " -c:v libvpx -c:a libopus -shortest", s},
           {"clip.mkv", picture(s) + " " + tone(s) + " -c:v mpeg4 -c:a libvorbis -shortest", s},
           {"clip.mp4", picture(s) + " " + tone(s) + " -c:v mpeg4 -c:a aac -shortest", s},
       }) {
    fs::path file = make(c.name, c.arguments);
    auto samples = Transcriber::readAudio(file.string());
    ASSERT_TRUE(samples.ok()) << c.name << ": " << samples.error().message;
    const double expected = c.seconds * 16000;
    EXPECT_NEAR(double(samples.value().size()), expected, 1024 * 16000.0 / 44100) << c.name;
    EXPECT_NEAR(rms(samples.value()), 0.125 / std::sqrt(2.0), 0.01) << c.name;
  }
}

TEST_F(MediaDecodingTest, BadFilesGetTheirSentenceAndDamagedOnesWhatCanBeRead) {
  make("silent.mp4", picture(2) + " -c:v mpeg4 -an");
  { std::ofstream(dir_ / "notes.mp3") << "This is a text file, not an mp3.\n"; }
  { std::ofstream(dir_ / "README") << "plain text without an extension\n"; }
  fs::create_directories(dir_ / "folder.wav");
  struct Case {
    std::string name, message;
  };
  for (const auto& c : std::vector<Case>{
           {"silent.mp4", "This file has no audio Quillet can read (mp4)."},
           {"notes.mp3", "This file has no audio Quillet can read (mp3)."},
           {"README", "This file has no audio Quillet can read ()."},
           {"missing.wav", "No such file or directory"},
           {"folder.wav", "Is a directory"},
       }) {
    auto samples = Transcriber::readAudio((dir_ / c.name).string());
    ASSERT_FALSE(samples.ok()) << c.name;
    EXPECT_EQ(samples.error().message, c.message) << c.name;
  }

  // Headers are outside input: a rate of 520 MHz (the resampler would stall
  // on it) is refused at once, and no header gets gigabytes allocated.
  fs::path fast = make("fast.wav", tone(0.1, 8000) + " -c:a pcm_s16le");
  {
    std::fstream patch(fast, std::ios::in | std::ios::out | std::ios::binary);
    patch.seekp(24);
    const char rate[4] = {0, 0, 0, 0x1f};
    patch.write(rate, 4);
  }
  auto refused = Transcriber::readAudio(fast.string());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Could not read the audio of this file.");
  // Damaged headers that once had gigabytes asked for: by FFmpeg's WAV
  // reader, and by resampling a claimed rate of 1 Hz (refused).
  const fs::path huge = QUILLET_MEDIA_CORPUS "/wav-gigabyte-allocation";
  Transcriber::readAudio(huge.string());  // any outcome, but not gigabytes
  auto slow = Transcriber::readAudio(QUILLET_MEDIA_CORPUS "/wav-one-hertz-rate");
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().message, "Could not read the audio of this file.");
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  EXPECT_LT(usage.ru_maxrss, 512 * 1024) << "peak KiB";

  // A file without extension is still read by its content.
  fs::path wav = make("tone-for-rename.wav", tone(1) + " -c:a pcm_s16le");
  fs::rename(wav, dir_ / "recording");
  auto plain = Transcriber::readAudio((dir_ / "recording").string());
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  EXPECT_NEAR(double(plain.value().size()), 16000, 1);

  // Half an mp3 (cut mid-frame) gives about half the sound, no error.
  fs::path whole = make("long.mp3", tone(6) + " -c:a libmp3lame");
  fs::resize_file(whole, fs::file_size(whole) / 2 + 77);
  auto half = Transcriber::readAudio(whole.string());
  ASSERT_TRUE(half.ok()) << half.error().message;
  EXPECT_NEAR(double(half.value().size()), 3 * 16000, 0.2 * 16000);
}

// The word error rate of `heard` against `reference`, by words.
double wordErrorRate(const std::string& reference, const std::string& heard) {
  auto words = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
  };
  auto r = words(reference), h = words(heard);
  std::vector<std::vector<std::size_t>> d(r.size() + 1, std::vector<std::size_t>(h.size() + 1));
  for (std::size_t i = 0; i <= r.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= h.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= r.size(); ++i)
    for (std::size_t j = 1; j <= h.size(); ++j)
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (r[i - 1] == h[j - 1] ? 0 : 1)});
  return r.empty() ? 0 : double(d[r.size()][h.size()]) / double(r.size());
}

struct Run {
  int status;
  std::string out, err;
};

// `environment`: more `env` arguments, such as "-u LC_ALL LANG=en_GB.UTF-8".
Run quillet(const std::string& arguments, const std::string& environment = "",
            const std::string& configHome = "/nonexistent/quillet-cli") {
  fs::path err = fs::temp_directory_path() / ("quillet-cli-err-" + std::to_string(::getpid()));
  // No display: the command line must not need one. Settings come from a scratch home.
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + environment + " XDG_CONFIG_HOME='" + configHome +
                        "' " QUILLET_BINARY " " + arguments + " 2>'" + err.string() + "'";
  Run run{};
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  int raw = ::pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(err);
  run.err.assign(std::istreambuf_iterator<char>(in), {});
  fs::remove(err);
  return run;
}

TEST_F(MediaDecodingTest, CommandLinePrintsTheWordsAndFailsOnceForANonMediaFile) {
  const std::string sentence = "remind me to call the dentist about my appointment next week";
  fs::path speech = dir_ / "dentist.wav";
  ASSERT_EQ(shell("flite -voice rms -t '" + sentence + "' -o '" + speech.string() + "'"), 0);
  fs::path mp3 = make("dentist.mp3", "-i '" + speech.string() + "' -c:a libmp3lame");

  auto spoken = quillet("transcribe --engine apple --language en-US '" + mp3.string() + "'");
  EXPECT_EQ(spoken.status, 0) << spoken.err;
  EXPECT_LE(wordErrorRate(sentence, spoken.out), 0.25) << "heard: " << spoken.out;
  EXPECT_EQ(spoken.err, "");

  { std::ofstream(dir_ / "list.mp3") << "not audio\n"; }
  auto refused = quillet("transcribe --language en-US '" + mp3.string() + "' '" + (dir_ / "list.mp3").string() + "'");
  EXPECT_EQ(refused.status, 1);
  EXPECT_LE(wordErrorRate(sentence, refused.out), 0.25) << "the good file still prints";
  EXPECT_EQ(refused.err,
            "quillet: " + (dir_ / "list.mp3").string() + ": This file has no audio Quillet can read (mp3).\n");

  fs::path out = dir_ / "texts";
  fs::create_directories(out);
  auto written = quillet("transcribe --language en-US --output-dir '" + out.string() + "' '" + mp3.string() + "'");
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "");
  std::ifstream text(out / "dentist.txt");
  std::string heard((std::istreambuf_iterator<char>(text)), {});
  EXPECT_LE(wordErrorRate(sentence, heard), 0.25) << heard;

  EXPECT_EQ(quillet("transcribe --engine siri x.wav").status, 2);
  EXPECT_EQ(quillet("transcribe").status, 2);
}

TEST_F(MediaDecodingTest, CommandLineHelpVersionAndEngineNames) {
  auto help = quillet("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* item : {"quillet transcribe", "--doctor", "--version", "builtin"})
    EXPECT_NE(help.out.find(item), std::string::npos) << item << " is not in the help:\n" << help.out;
  auto version = quillet("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quillet " QUILLET_VERSION "\n");
  auto unknown = quillet("transcribe --engine siri x.wav");
  EXPECT_EQ(unknown.err,
            "quillet: Unknown engine \"siri\" (choose builtin, whisper, openai or gemini). See quillet --help.\n");
}

// The built-in recogniser under the locales real machines have: a fresh
// Debian install, containers and SSH sessions (C.UTF-8), none at all, a
// regional English, a language without a model. No settings and no
// --language: the environment decides.
TEST_F(MediaDecodingTest, CommandLineTranscribesUnderEveryEnglishOrPlainLocale) {
  const std::string sentence = "remind me to call the dentist about my appointment next week";
  fs::path speech = dir_ / "locale-dentist.wav";
  ASSERT_EQ(shell("flite -voice rms -t '" + sentence + "' -o '" + speech.string() + "'"), 0);
  const std::string clean = "-u LC_ALL -u LC_MESSAGES -u LANGUAGE ";
  struct Case {
    std::string environment, engine;
    bool generated;  // a locale glibc must have, so that the run is really under it
  };
  for (const auto& c : std::vector<Case>{{"LANG=C.UTF-8", "builtin", true},
                                         {"LANG=en_GB.UTF-8", "apple", true},
                                         {"-u LANG", "builtin", false},
                                         {"LANG=en_AU.UTF-8", "builtin", false},
                                         // No German model: the English one serves.
                                         {"LANG=de_DE.UTF-8", "builtin", false}}) {
    SCOPED_TRACE(c.environment);
    if (c.generated) {
      ASSERT_NE(shell("env " + clean + c.environment + " locale 2>&1 | grep -q 'Cannot set'"), 0)
          << "this machine has not generated " << c.environment << " (scripts/setup does)";
    }
    auto run = quillet("transcribe --engine " + c.engine + " '" + speech.string() + "'", clean + c.environment);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LE(wordErrorRate(sentence, run.out), 0.25) << "heard: " << run.out;
  }
}

#ifdef QUILLET_WHISPER_TEST_MODELS
// Local Whisper from the command line, with whisper.cpp's tiny test model
// (random weights: the words mean nothing, but every step runs) under the
// test catalogue, chosen in the settings like a downloaded model.
TEST_F(MediaDecodingTest, CommandLineTranscribesWithLocalWhisperAndRefusesADamagedModel) {
  const fs::path home = dir_ / "whisper-home";
  const fs::path models = home / "data" / "Quillet" / "models";
  fs::create_directories(models);
  fs::create_directories(home / "config" / "Quillet");
  std::ofstream(home / "config" / "Quillet" / "preferences.json") << R"({"speechWhisperModel": "tiny"})";
  const std::string environment =
      "XDG_DATA_HOME='" + (home / "data").string() + "' QUILLET_WHISPER_MODELS='" QUILLET_WHISPER_CATALOGUE "'";
  const std::string config = (home / "config").string();
  const std::string command = "transcribe --engine whisper --language en-US '" QUILLET_WHISPER_SAMPLE "'";
  const fs::path model = models / "for-tests-ggml-tiny.bin";

  auto missing = quillet(command, environment, config);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("The Whisper model is not downloaded yet (Settings > Speech)."), std::string::npos)
      << missing.err;

  fs::copy_file(fs::path(QUILLET_WHISPER_TEST_MODELS) / "for-tests-ggml-tiny.bin", model);
  // Random weights may well decode to no words: the engine answering at all is what counts.
  auto ran = quillet(command, environment, config);
  if (ran.status == 0) {
    EXPECT_EQ(ran.err, "");
  } else {
    EXPECT_EQ(ran.err, "quillet: " QUILLET_WHISPER_SAMPLE ": No speech found\n");
  }

  {
    std::fstream damage(model, std::ios::binary | std::ios::in | std::ios::out);
    damage.seekp(300000);
    damage.put('\x5a');
  }
  auto refused = quillet(command, environment, config);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("The Whisper model \"Tiny test\" is damaged: its checksum is not the published one. "
                             "Delete it and download it again (Settings > Speech)."),
            std::string::npos)
      << refused.err;
}
#endif

}  // namespace
