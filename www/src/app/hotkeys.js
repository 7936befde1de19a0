// Shortcut capture: the settings screen records a shortcut from a browser
// key event and hands the native side a virtual key code (the numbering of
// Apple keyboards) and Carbon-style modifier bits (Option is Alt, Command is
// Super). A code stands for the character its key types on a US keyboard;
// the native side grabs whichever key types that character on the layout in
// use, so a Latin letter or digit is captured as the character typed (Dvorak
// gives the letter the user pressed) and every other key by its position.

export const MOD = Object.freeze({
  command: 0x0100,
  shift: 0x0200,
  option: 0x0800,
  control: 0x1000,
});

// KeyboardEvent.code (the physical key, as on a US keyboard) -> virtual key code.
export const VK_BY_CODE = Object.freeze({
  KeyA: 0x00, KeyS: 0x01, KeyD: 0x02, KeyF: 0x03, KeyH: 0x04, KeyG: 0x05, KeyZ: 0x06, KeyX: 0x07,
  KeyC: 0x08, KeyV: 0x09, IntlBackslash: 0x0a, KeyB: 0x0b, KeyQ: 0x0c, KeyW: 0x0d, KeyE: 0x0e, KeyR: 0x0f,
  KeyY: 0x10, KeyT: 0x11, Digit1: 0x12, Digit2: 0x13, Digit3: 0x14, Digit4: 0x15, Digit6: 0x16, Digit5: 0x17,
  Equal: 0x18, Digit9: 0x19, Digit7: 0x1a, Minus: 0x1b, Digit8: 0x1c, Digit0: 0x1d, BracketRight: 0x1e, KeyO: 0x1f,
  KeyU: 0x20, BracketLeft: 0x21, KeyI: 0x22, KeyP: 0x23, Enter: 0x24, KeyL: 0x25, KeyJ: 0x26, Quote: 0x27,
  KeyK: 0x28, Semicolon: 0x29, Backslash: 0x2a, Comma: 0x2b, Slash: 0x2c, KeyN: 0x2d, KeyM: 0x2e, Period: 0x2f,
  Tab: 0x30, Space: 0x31, Backquote: 0x32, Backspace: 0x33,
  F17: 0x40, NumpadDecimal: 0x41, NumpadMultiply: 0x43, NumpadAdd: 0x45, NumLock: 0x47,
  NumpadDivide: 0x4b, NumpadEnter: 0x4c, NumpadSubtract: 0x4e, F18: 0x4f, F19: 0x50, NumpadEqual: 0x51,
  Numpad0: 0x52, Numpad1: 0x53, Numpad2: 0x54, Numpad3: 0x55, Numpad4: 0x56, Numpad5: 0x57, Numpad6: 0x58,
  Numpad7: 0x59, F20: 0x5a, Numpad8: 0x5b, Numpad9: 0x5c,
  F5: 0x60, F6: 0x61, F7: 0x62, F3: 0x63, F8: 0x64, F9: 0x65, F11: 0x67, F13: 0x69, F16: 0x6a, F14: 0x6b,
  F10: 0x6d, F12: 0x6f, F15: 0x71, Insert: 0x72, Help: 0x72, Home: 0x73, PageUp: 0x74, Delete: 0x75, F4: 0x76,
  End: 0x77, F2: 0x78, PageDown: 0x79, F1: 0x7a, ArrowLeft: 0x7b, ArrowRight: 0x7c, ArrowDown: 0x7d, ArrowUp: 0x7e,
});

const MODIFIER_CODES = new Set([
  'ShiftLeft', 'ShiftRight', 'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight',
  'MetaLeft', 'MetaRight', 'OSLeft', 'OSRight', 'CapsLock', 'Fn', 'FnLock', 'AltGraph',
]);

export function modifierBits(e) {
  let m = 0;
  if (e.ctrlKey) m |= MOD.control;
  if (e.altKey) m |= MOD.option;
  if (e.shiftKey) m |= MOD.shift;
  if (e.metaKey) m |= MOD.command;
  return m;
}

export function modifierNames(bits) {
  const out = [];
  if (bits & MOD.control) out.push('Control');
  if (bits & MOD.option) out.push('Alt');
  if (bits & MOD.shift) out.push('Shift');
  if (bits & MOD.command) out.push('Super');
  return out;
}

const NAME_BY_CODE = {
  Space: 'Space', Enter: 'Return', Tab: 'Tab', Backspace: 'Delete', Delete: 'Forward Delete',
  ArrowLeft: '←', ArrowRight: '→', ArrowUp: '↑', ArrowDown: '↓', Home: 'Home', End: 'End',
  PageUp: 'Page Up', PageDown: 'Page Down', Insert: 'Help', NumpadEnter: 'Enter',
};

// The Latin letter or digit a main-block key typed on the active layout,
// upper-case; '' for anything else (the keypad's digits are keys of their own).
function latinCharacter(e) {
  if (typeof e.code === 'string' && e.code.startsWith('Numpad')) return '';
  return typeof e.key === 'string' && /^[a-z0-9]$/i.test(e.key) ? e.key.toUpperCase() : '';
}

/** The virtual key code a key press stands for, undefined for keys that cannot be part of a shortcut. */
export function virtualKeyCode(e) {
  const c = latinCharacter(e);
  if (c) return VK_BY_CODE[/\d/.test(c) ? 'Digit' + c : 'Key' + c];
  return VK_BY_CODE[e.code];
}

/** The key's own name for a preview while capturing; the native side gives the real label. */
export function keyName(e) {
  if (NAME_BY_CODE[e.code]) return NAME_BY_CODE[e.code];
  if (/^F\d{1,2}$/.test(e.code)) return e.code;
  if (latinCharacter(e)) return latinCharacter(e);
  if (/^Key[A-Z]$/.test(e.code)) return e.code.slice(3);
  if (/^Digit\d$/.test(e.code)) return e.code.slice(5);
  if (/^Numpad\d$/.test(e.code)) return 'Keypad ' + e.code.slice(6);
  if (typeof e.key === 'string' && e.key.length === 1) return e.key.toUpperCase();
  return e.code || '?';
}

/**
 * What a key press means while a shortcut is being captured:
 *   {kind: 'modifiers', preview}        only modifiers held so far
 *   {kind: 'cancel'}                    Escape without modifiers
 *   {kind: 'invalid', message, preview} a key that cannot make a shortcut
 *   {kind: 'shortcut', keyCode, modifiers, preview}
 */
export function interpretKey(e) {
  const mods = modifierBits(e);
  const names = modifierNames(mods);
  if (MODIFIER_CODES.has(e.code) || ['Shift', 'Control', 'Alt', 'Meta', 'OS', 'AltGraph'].includes(e.key)) {
    return { kind: 'modifiers', preview: names.length ? names.join('+') + '+…' : '' };
  }
  if (e.code === 'Escape' && mods === 0) return { kind: 'cancel' };
  const preview = [...names, keyName(e)].join('+');
  const keyCode = virtualKeyCode(e);
  if (keyCode === undefined) {
    return { kind: 'invalid', message: "That key can't be part of a shortcut. Try a letter, a number or a function key.", preview };
  }
  if (!(mods & (MOD.control | MOD.option | MOD.command))) {
    return { kind: 'invalid', message: 'A shortcut needs Control, Alt or Super.', preview };
  }
  return { kind: 'shortcut', keyCode, modifiers: mods, preview };
}
