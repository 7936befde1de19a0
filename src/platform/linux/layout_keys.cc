/*
 * Finds the physical X key that stands for a stored key code or a printable ASCII character. A
 * stored code is turned into its US keysym by table, and a freshly fetched XKB map is then
 * searched for a key typing that keysym: current group first, then the other groups, then the key
 * at the same position. The character lookup takes a shorter path and asks Xlib directly about one
 * given group. Nothing is cached between calls, so a layout switch shows up in the next lookup.
 */
#include "platform/linux/layout_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <utility>

#include "platform/linux/shortcut_keycodes.h"

namespace linux_platform {
namespace {

// {stored shortcut key code, US keysym}; letters and digits are their ASCII codes.
constexpr std::pair<std::uint32_t, KeySym> kUsKeysyms[] = {
    {0, XK_a},        {1, XK_s},          {2, XK_d},
    {3, XK_f},        {4, XK_h},          {5, XK_g},
    {6, XK_z},        {7, XK_x},          {8, XK_c},
    {9, XK_v},        {11, XK_b},         {12, XK_q},
    {13, XK_w},       {14, XK_e},         {15, XK_r},
    {16, XK_y},       {17, XK_t},         {18, XK_1},
    {19, XK_2},       {20, XK_3},         {21, XK_4},
    {22, XK_6},       {23, XK_5},         {24, XK_equal},
    {25, XK_9},       {26, XK_7},         {27, XK_minus},
    {28, XK_8},       {29, XK_0},         {30, XK_bracketright},
    {31, XK_o},       {32, XK_u},         {33, XK_bracketleft},
    {34, XK_i},       {35, XK_p},         {36, XK_Return},
    {37, XK_l},       {38, XK_j},         {39, XK_apostrophe},
    {40, XK_k},       {41, XK_semicolon}, {42, XK_backslash},
    {43, XK_comma},   {44, XK_slash},     {45, XK_n},
    {46, XK_m},       {47, XK_period},    {48, XK_Tab},
    {49, XK_space},   {50, XK_grave},     {51, XK_BackSpace},
    {53, XK_Escape},  {64, XK_F17},       {79, XK_F18},
    {80, XK_F19},     {90, XK_F20},       {96, XK_F5},
    {97, XK_F6},      {98, XK_F7},        {99, XK_F3},
    {100, XK_F8},     {101, XK_F9},       {103, XK_F11},
    {105, XK_F13},    {106, XK_F16},      {107, XK_F14},
    {109, XK_F10},    {111, XK_F12},      {113, XK_F15},
    {114, XK_Insert}, {115, XK_Home},     {116, XK_Prior},
    {117, XK_Delete}, {118, XK_F4},       {119, XK_End},
    {120, XK_F2},     {121, XK_Next},     {122, XK_F1},
};

// The group a key uses when `group` is active; keys with fewer groups wrap,
// clamp or redirect as their own settings say. -1 for keys without symbols.
int effectiveGroup(XkbDescPtr xkb, KeyCode code, int group) {
  const int groups = XkbKeyNumGroups(xkb, code);
  // Must come before the wrap below, which would otherwise divide by zero.
  if (groups == 0) return -1;
  if (group < groups) return group;
  const unsigned char info = XkbKeyGroupInfo(xkb, code);
  switch (XkbOutOfRangeGroupAction(info)) {
    case XkbRedirectIntoRange:
      // A redirect target the key doesn't have falls back to the first group, so the result stays
      // a valid index.
      return XkbOutOfRangeGroupNumber(info) < groups ? XkbOutOfRangeGroupNumber(info) : 0;
    case XkbClampIntoRange:
      return groups - 1;
    default:
      // Wrapping: on a key with two groups, group 2 becomes 0 and group 3 becomes 1.
      return group % groups;
  }
}

KeySym keysymAt(XkbDescPtr xkb, KeyCode code, int group, int level) {
  const int g = effectiveGroup(xkb, code, group);
  // The width check keeps the read inside this key's own symbols; a one-level key has nothing at
  // level 1.
  if (g < 0 || level >= XkbKeyGroupWidth(xkb, code, g)) return NoSymbol;
  return XkbKeySymEntry(xkb, code, level, g);
}

// A key typing `sym` in `group`, the key at `preferred` first. Letters count
// only on keys with a Shift level: one-level keys with a letter are the
// spares the typing code fills for a moment. `ownGroup`: the key must really
// have that group, not reach it by wrapping.
std::optional<KeyCode> keyTyping(XkbDescPtr xkb, KeySym sym, int group, bool ownGroup, KeyCode preferred) {
  KeySym lower = NoSymbol, upper = NoSymbol;
  XConvertCase(sym, &lower, &upper);
  // Case conversion leaves digits, punctuation and function keys unchanged, so only keysyms with
  // two cases count as letters.
  const bool letter = lower != upper;
  // Level is the outer loop, so any key typing `sym` without Shift beats even the preferred key if
  // that one needs Shift.
  for (int level : {0, 1}) {
    auto types = [&](KeyCode code) {
      if (ownGroup && group >= XkbKeyNumGroups(xkb, code)) return false;
      const int g = effectiveGroup(xkb, code, group);
      if (g < 0 || (letter && XkbKeyGroupWidth(xkb, code, g) < 2)) return false;
      return keysymAt(xkb, code, group, level) == sym;
    };
    if (preferred && types(preferred)) return preferred;
    // `code` is an int because a KeyCode has eight bits and would wrap at 255 without ending the
    // loop.
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
      if (types(static_cast<KeyCode>(code))) return static_cast<KeyCode>(code);
    }
  }
  return std::nullopt;
}

}  // namespace

KeySym usKeysymForStoredKey(std::uint32_t storedKeyCode) {
  for (const auto& [mac, sym] : kUsKeysyms) {
    if (mac == storedKeyCode) return sym;
  }
  return NoSymbol;
}

std::optional<CharacterKey> layoutKeyForCharacter(Display* display, char32_t c, int group) {
  if (c < 0x20 || c >= 0x7F) return std::nullopt;
  const KeySym sym = c;  // printable ASCII keysyms are the code points
  // Xlib names a single key here; if that key types `c` only in another group or on a higher
  // level, the result is none, with no search of other keys.
  const KeyCode code = XKeysymToKeycode(display, sym);
  if (!code) return std::nullopt;
  if (XkbKeycodeToKeysym(display, code, group, 0) == sym) return CharacterKey{code, false};
  // For 'A' on a US layout the first level gives `a` and the second `A`, so the key is returned as
  // shifted, provided some key carries Shift_L to press.
  if (XkbKeycodeToKeysym(display, code, group, 1) == sym && XKeysymToKeycode(display, XK_Shift_L)) {
    return CharacterKey{code, true};
  }
  return std::nullopt;
}

std::optional<LayoutKey> layoutKeyForStoredKey(Display* display, std::uint32_t storedKeyCode) {
  const auto position = xKeycodeForStoredKey(storedKeyCode);
  // 0 marks a missing position; X keycodes start at 8, so it can't clash with a real key.
  const KeyCode preferred = position ? static_cast<KeyCode>(*position) : 0;
  const KeySym sym = usKeysymForStoredKey(storedKeyCode);
  XkbStateRec state{};
  const int current = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
  XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (!xkb) {
    if (!position) return std::nullopt;
    // Without a map the position is all that is known, so the keysym stays NoSymbol.
    return LayoutKey{preferred, current, false, NoSymbol};
  }
  std::optional<LayoutKey> found;
  if (sym != NoSymbol) {
    if (auto code = keyTyping(xkb, sym, current, false, preferred)) {
      found = LayoutKey{*code, current, false, sym};
    } else {
      // Keys can differ in their number of groups, so the search runs up to the largest count
      // found on any key.
      int groups = 0;
      for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        groups = std::max(groups, static_cast<int>(XkbKeyNumGroups(xkb, static_cast<KeyCode>(code))));
      }
      for (int group = 0; group < groups && !found; ++group) {
        if (group == current) continue;
        // With "ru,us" and Russian active (group 0), code 9 finds no `v` there and matches in
        // group 1. Requiring the key's own group stops a one-group key from matching by wrapping.
        if (auto code = keyTyping(xkb, sym, group, true, preferred)) found = LayoutKey{*code, group, true, sym};
      }
    }
  }
  if (!found && position) found = LayoutKey{preferred, current, false, keysymAt(xkb, preferred, current, 0)};
  // Freed only now because the position fallback above still reads the map; `found` holds plain
  // values and outlives it.
  XkbFreeKeyboard(xkb, 0, True);
  return found;
}

}  // namespace linux_platform
