// whisper.cpp's language table (whisper_lang_id), in the library's order: the
// index is the position. Kept in step with the library by hand; the library
// has not changed it since "yue" was added for large-v3.

#include <array>
#include <string_view>

#include "whisper/whisper_api.h"

namespace QLWhisper {
namespace {

// Looks languages up without the library: a linear search over a fixed table turns a code or an
// English name into its position, and the table's size gives the highest position. The WhisperApi
// table of a build without whisper.cpp forwards langId and langMaxId here, so both answers must
// come from the same array. The array is constant, so calls from several threads need no lock.
struct Language {
  std::string_view code;
  std::string_view name;
};

// Inserting, removing or moving a row shifts the ids of other rows. The size is written out: one
// row too many fails to compile, but one too few leaves a blank last entry that knownLanguageMaxId
// still counts.
constexpr std::array<Language, 100> kLanguages{{
    {"en", "english"},        {"zh", "chinese"},       {"de", "german"},    {"es", "spanish"},    {"ru", "russian"},
    {"ko", "korean"},         {"fr", "french"},        {"ja", "japanese"},  {"pt", "portuguese"}, {"tr", "turkish"},
    {"pl", "polish"},         {"ca", "catalan"},       {"nl", "dutch"},     {"ar", "arabic"},     {"sv", "swedish"},
    {"it", "italian"},        {"id", "indonesian"},    {"hi", "hindi"},     {"fi", "finnish"},    {"vi", "vietnamese"},
    {"he", "hebrew"},         {"uk", "ukrainian"},     {"el", "greek"},     {"ms", "malay"},      {"cs", "czech"},
    {"ro", "romanian"},       {"da", "danish"},        {"hu", "hungarian"}, {"ta", "tamil"},      {"no", "norwegian"},
    {"th", "thai"},           {"ur", "urdu"},          {"hr", "croatian"},  {"bg", "bulgarian"},  {"lt", "lithuanian"},
    {"la", "latin"},          {"mi", "maori"},         {"ml", "malayalam"}, {"cy", "welsh"},      {"sk", "slovak"},
    {"te", "telugu"},         {"fa", "persian"},       {"lv", "latvian"},   {"bn", "bengali"},    {"sr", "serbian"},
    {"az", "azerbaijani"},    {"sl", "slovenian"},     {"kn", "kannada"},   {"et", "estonian"},   {"mk", "macedonian"},
    {"br", "breton"},         {"eu", "basque"},        {"is", "icelandic"}, {"hy", "armenian"},   {"ne", "nepali"},
    {"mn", "mongolian"},      {"bs", "bosnian"},       {"kk", "kazakh"},    {"sq", "albanian"},   {"sw", "swahili"},
    {"gl", "galician"},       {"mr", "marathi"},       {"pa", "punjabi"},   {"si", "sinhala"},    {"km", "khmer"},
    {"sn", "shona"},          {"yo", "yoruba"},        {"so", "somali"},    {"af", "afrikaans"},  {"oc", "occitan"},
    {"ka", "georgian"},       {"be", "belarusian"},    {"tg", "tajik"},     {"sd", "sindhi"},     {"gu", "gujarati"},
    {"am", "amharic"},        {"yi", "yiddish"},       {"lo", "lao"},       {"uz", "uzbek"},      {"fo", "faroese"},
    {"ht", "haitian creole"}, {"ps", "pashto"},        {"tk", "turkmen"},   {"nn", "nynorsk"},    {"mt", "maltese"},
    {"sa", "sanskrit"},       {"lb", "luxembourgish"}, {"my", "myanmar"},   {"bo", "tibetan"},    {"tl", "tagalog"},
    {"mg", "malagasy"},       {"as", "assamese"},      {"tt", "tatar"},     {"haw", "hawaiian"},  {"ln", "lingala"},
    {"ha", "hausa"},          {"ba", "bashkir"},       {"jw", "javanese"},  {"su", "sundanese"},  {"yue", "cantonese"},
}};

}  // namespace

// Matching is exact and case-sensitive: "de" and "german" both give 2, while "German" and "auto"
// give -1.
int knownLanguageId(const std::string& codeOrName) {
  // Like the library: codes first, then full names.
  for (std::size_t i = 0; i < kLanguages.size(); ++i) {
    if (kLanguages[i].code == codeOrName) return static_cast<int>(i);
  }
  // Reached only when no code matched, so a code would win over an equal name.
  for (std::size_t i = 0; i < kLanguages.size(); ++i) {
    if (kLanguages[i].name == codeOrName) return static_cast<int>(i);
  }
  // Callers must test for a negative value, since 0 is a real id ("en").
  return -1;
}

// With 100 rows this is 99, the id of "yue"; a buffer holding one entry per language needs one
// more than this.
int knownLanguageMaxId() { return static_cast<int>(kLanguages.size()) - 1; }

}  // namespace QLWhisper
