// The text editor: one CodeMirror view whose state is swapped per note, so
// every note keeps its own undo history, cursor and scroll position while
// the page is open.
import { EditorState, Annotation, EditorSelection } from '@codemirror/state';
import {
  EditorView, keymap, drawSelection, highlightActiveLine, placeholder, dropCursor,
  rectangularSelection, highlightSpecialChars,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import {
  search, searchKeymap, highlightSelectionMatches, openSearchPanel, closeSearchPanel,
  setSearchQuery, SearchQuery, searchPanelOpen,
} from '@codemirror/search';
import { syntaxHighlighting, HighlightStyle, indentOnInput, LanguageSupport } from '@codemirror/language';
// Only the Markdown grammar: notes get headings, emphasis and lists, without
// the embedded HTML and code languages (which would triple the bundle).
import { markdownLanguage } from '@codemirror/lang-markdown';
import { tags as t } from '@lezer/highlight';

/** Marks changes that did not come from the user's typing (dictation, live chunks). */
export const External = Annotation.define();

const theme = EditorView.theme(
  {
    '&': { color: 'var(--text)', backgroundColor: 'transparent', height: '100%', fontSize: 'var(--editor-size)' },
    '.cm-scroller': { fontFamily: 'var(--font-text)', lineHeight: '1.65', overflow: 'auto' },
    '.cm-content': {
      caretColor: 'var(--accent)', padding: '28px 0 35vh', maxWidth: '46rem', margin: '0 auto',
      boxSizing: 'border-box', width: '100%',
    },
    '.cm-line': { padding: '0 clamp(18px, 5vw, 44px)' },
    '&.cm-focused': { outline: 'none' },
    '.cm-cursor, .cm-dropCursor': { borderLeftColor: 'var(--accent)', borderLeftWidth: '2px' },
    '&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection':
      { backgroundColor: 'var(--selection)' },
    '.cm-activeLine': { backgroundColor: 'var(--active-line)' },
    '.cm-placeholder': { color: 'var(--text-faint)', fontStyle: 'normal' },
    '.cm-searchMatch': { backgroundColor: 'var(--match)', borderRadius: '2px', outline: '1px solid var(--match-edge)' },
    '.cm-searchMatch.cm-searchMatch-selected': { backgroundColor: 'var(--match-current)' },
    '.cm-selectionMatch': { backgroundColor: 'var(--selection-match)' },
    '.cm-panels': { backgroundColor: 'var(--panel)', color: 'var(--text)', zIndex: 3 },
    '.cm-panels.cm-panels-top': { borderBottom: '1px solid var(--line)' },
    '.cm-panel.cm-search': {
      padding: '8px 44px 8px 14px', display: 'flex', position: 'relative', flexWrap: 'wrap', alignItems: 'center', gap: '6px',
      fontFamily: 'var(--font-ui)', fontSize: '13px',
    },
    '.cm-panel.cm-search br': { flexBasis: '100%', height: 0, content: '""' },
    '.cm-panel.cm-search input, .cm-panel.cm-search button, .cm-panel.cm-search label': { margin: 0 },
    '.cm-textfield': {
      backgroundColor: 'var(--field)', color: 'var(--text)', border: '1px solid var(--line-strong)',
      borderRadius: '6px', padding: '5px 8px', fontSize: '13px', fontFamily: 'var(--font-ui)',
    },
    '.cm-textfield:focus': { outline: '2px solid var(--focus)', outlineOffset: '-1px', borderColor: 'transparent' },
    '.cm-button': {
      backgroundImage: 'none', backgroundColor: 'var(--button)', color: 'var(--text)', border: '1px solid var(--line-strong)',
      borderRadius: '6px', padding: '4px 9px', fontSize: '12.5px', fontFamily: 'var(--font-ui)', cursor: 'pointer',
    },
    '.cm-button:hover': { backgroundColor: 'var(--button-hover)' },
    '.cm-button:focus-visible': { outline: '2px solid var(--focus)' },
    '.cm-panel.cm-search label': { color: 'var(--text-dim)', display: 'inline-flex', alignItems: 'center', gap: '4px' },
    '.cm-panel.cm-search [name=close]': {
      color: 'var(--text-dim)', fontSize: '18px', position: 'absolute', right: '10px', top: '6px',
      background: 'none', border: 'none', cursor: 'pointer',
    },
    '.cm-tooltip': { backgroundColor: 'var(--panel)', border: '1px solid var(--line-strong)' },
  },
  { dark: true },
);

const highlight = HighlightStyle.define([
  { tag: t.heading1, fontSize: '1.5em', fontWeight: '650', color: 'var(--heading)' },
  { tag: t.heading2, fontSize: '1.28em', fontWeight: '650', color: 'var(--heading)' },
  { tag: [t.heading3, t.heading4, t.heading5, t.heading6], fontWeight: '650', color: 'var(--heading)' },
  { tag: t.strong, fontWeight: '700', color: 'var(--text-strong)' },
  { tag: t.emphasis, fontStyle: 'italic' },
  { tag: t.strikethrough, textDecoration: 'line-through', color: 'var(--text-dim)' },
  { tag: t.link, color: 'var(--accent)', textDecoration: 'underline' },
  { tag: t.url, color: 'var(--accent-dim)' },
  { tag: t.monospace, fontFamily: 'var(--font-mono)', color: 'var(--code)', fontSize: '0.92em' },
  { tag: t.quote, color: 'var(--text-dim)', fontStyle: 'italic' },
  { tag: [t.processingInstruction, t.meta, t.contentSeparator], color: 'var(--text-faint)' },
  { tag: t.list, color: 'var(--text)' },
]);

/**
 * @param {HTMLElement} parent
 * @param {object} hooks { onDocChange(view, update), onSelection() , extraKeys: [] }
 */
export function createEditor(parent, hooks = {}) {
  const extensions = [
    highlightSpecialChars(),
    history(),
    drawSelection(),
    dropCursor(),
    rectangularSelection(),
    indentOnInput(),
    highlightActiveLine(),
    highlightSelectionMatches(),
    search({ top: true }),
    new LanguageSupport(markdownLanguage),
    syntaxHighlighting(highlight),
    EditorView.lineWrapping,
    EditorView.contentAttributes.of({ 'aria-label': 'Note text', spellcheck: 'true', autocapitalize: 'sentences' }),
    placeholder('Start writing, or press the microphone to dictate…'),
    theme,
    keymap.of([...(hooks.extraKeys || []), ...searchKeymap, ...historyKeymap, ...defaultKeymap]),
    EditorView.updateListener.of((u) => {
      if (u.docChanged && hooks.onDocChange) hooks.onDocChange(u);
      if ((u.selectionSet || u.docChanged) && hooks.onSelection) hooks.onSelection(u);
    }),
  ];
  const make = (doc) => EditorState.create({ doc, extensions });
  const view = new EditorView({ state: make(''), parent });
  return { view, makeState: make };
}

/** Replaces the selection with `text` and puts the cursor after it. */
export function insertAtCursor(view, text) {
  const sel = view.state.selection.main;
  view.dispatch({
    changes: { from: sel.from, to: sel.to, insert: text },
    selection: EditorSelection.cursor(sel.from + text.length),
    annotations: External.of(true),
    scrollIntoView: true,
    userEvent: 'input.dictation',
  });
}

/** Appends at the end of the document; follows the end when the cursor was there. */
export function appendText(view, text) {
  const end = view.state.doc.length;
  const atEnd = view.state.selection.main.head === end;
  view.dispatch({
    changes: { from: end, insert: text },
    selection: atEnd ? EditorSelection.cursor(end + text.length) : undefined,
    annotations: External.of(true),
    scrollIntoView: atEnd,
    userEvent: 'input.dictation',
  });
}

export function openFind(view, query) {
  if (typeof query === 'string') {
    view.dispatch({ effects: setSearchQuery.of(new SearchQuery({ search: query, caseSensitive: false })) });
  }
  openSearchPanel(view);
}

export function closeFind(view) {
  if (searchPanelOpen(view.state)) closeSearchPanel(view);
}

export function selectRange(view, from, to) {
  const len = view.state.doc.length;
  const a = Math.max(0, Math.min(from, len));
  const b = Math.max(a, Math.min(to, len));
  view.dispatch({
    selection: EditorSelection.range(a, b),
    effects: EditorView.scrollIntoView(a, { y: 'center' }),
  });
}

export { EditorView, EditorState, searchPanelOpen };
