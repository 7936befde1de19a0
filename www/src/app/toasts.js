// Short messages at the bottom of the window, with an optional action.
import { h } from './dom.js';

export class Toasts {
  constructor(root) {
    this.root = root;
  }

  /**
   * @param {string} message
   * @param {object} opts { action, onAction, timeout, kind: 'info'|'error' }
   */
  show(message, opts = {}) {
    if (!this.root) return null;
    const { action, onAction, timeout = 4500, kind = 'info' } = opts;
    const close = () => {
      clearTimeout(timer);
      el.classList.add('leaving');
      setTimeout(() => el.remove(), 180);
    };
    const el = h('div', { class: `toast ${kind}`, role: kind === 'error' ? 'alert' : 'status' },
      h('span', { class: 'toast-text' }, message),
      action ? h('button', { class: 'toast-action', onclick: () => { close(); onAction && onAction(); } }, action) : null,
      h('button', { class: 'toast-close', 'aria-label': 'Dismiss', onclick: close }, '×'));
    this.root.appendChild(el);
    while (this.root.children.length > 4) this.root.firstElementChild.remove();
    const timer = setTimeout(close, timeout);
    return close;
  }
}
