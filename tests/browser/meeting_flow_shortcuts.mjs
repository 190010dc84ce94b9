// Driving the meeting-flow bar from a test: its shortcuts as one table, shared by the test that
// presses every one of them in both consoles and by the test that checks each console's help
// lists them, and the waits and presses the bar's tests share.

// The event stream's report of a change, this page's own included, makes the page load its view
// again; keys that need a current view and no action in flight wait for that load and for the
// answer to an action that changes no revision (activating, stepping).
export async function settle(page) {
  await page.waitForFunction(() => !window.corvaleMeetingFlowBar.busy() &&
    window.__meetingFlowRevision === window.corvaleMeetingFlowBar.view().revision);
  await page.evaluate(() => window.ensureMeetingFlowReady());
}

// A press on free space of the card list makes the flow the undo scope.
export async function pressOnBar(page) {
  const box = await page.locator('.mf-list').boundingBox();
  await page.mouse.click(box.x + box.width - 6, box.y + box.height / 2);
}

// One row per shortcut of the bar, in an order where each leaves what the next one needs.
// `press` says where the pointer goes first: on the bar ("flow", which makes the flow the undo
// scope), nowhere ("none", a dialog is open) or by default on the console's own list; `post` is
// the flow action the keys must send, `shows`/`hides` what they must open or close.
export const SHORTCUTS = [
  { keys: 'Shift+KeyT', shows: '.mf-memo-dialog' },
  { keys: 'Escape', press: 'none', hides: '.mf-memo-dialog', focus: '.mf-memo-button' },
  { keys: 'Shift+KeyN', shows: '.mf-notice-dialog' },
  { keys: 'Escape', press: 'none', hides: '.mf-notice-dialog' },
  { keys: 'Escape', press: 'none', before: (page) => page.click('.mf-picker', { button: 'right' }), hides: '.mf-menu' },
  { keys: 'F2', press: 'flow', shows: '.mf-editor', after: (page) => page.keyboard.press('Escape') },
  { keys: 'Control+KeyZ', press: 'flow', post: () => ({ action: 'undo' }) },
  { keys: 'Control+Shift+KeyZ', press: 'flow', post: () => ({ action: 'redo' }) },
  { keys: 'Alt+Shift+BracketRight', post: () => ({ action: 'move_flow', flowId: 'flow1', direction: 1 }) },
  { keys: 'Alt+Shift+BracketLeft', post: () => ({ action: 'move_flow', flowId: 'flow1', direction: -1 }) },
  { keys: 'Alt+BracketRight', post: (c) => ({ action: 'switch', flowId: c.slots[1] }) },
  { keys: 'Alt+BracketLeft', post: (c) => ({ action: 'switch', flowId: c.slots[0] }) },
  { keys: 'Alt+BracketLeft', post: (c) => ({ action: 'switch', flowId: c.slots.at(-1) }) },
  { keys: 'Alt+Backslash', post: (c) => ({ action: 'switch', flowId: c.slots[0] }) },
  { keys: 'Shift+ArrowDown', post: (c) => ({ action: 'activate', id: c.cards.at(-1) }) },
  { keys: 'Shift+ArrowUp', post: (c) => ({ action: 'activate', id: c.cards[0] }) },
  { keys: 'Shift+ArrowRight', post: () => ({ action: 'step', direction: 1 }) },
  { keys: 'Shift+ArrowLeft', post: () => ({ action: 'step', direction: -1 }) },
  { keys: 'Delete', press: 'flow', post: (c) => ({ action: 'remove', id: c.cards[0] }) },
  { keys: 'Shift+ArrowUp', post: (c) => ({ action: 'activate', id: c.cards[0] }) },
  { keys: 'Backspace', press: 'flow', post: (c) => ({ action: 'remove', id: c.cards[0] }) },
  { keys: 'Alt+KeyL', post: () => ({ action: 'delete_lock', flowId: 'flow1', locked: true }) },
  { keys: 'Alt+KeyL', post: () => ({ action: 'delete_lock', flowId: 'flow1', locked: false }) },
  { keys: 'Alt+KeyG', shows: '.mf-clear.armed' },
  { keys: 'g', press: 'none', select: true, post: (c) => ({ action: 'toggle_selected', flowId: 'flow1', selections: c.selection }) },
  { keys: 'Shift+KeyG', post: () => ({ action: 'create' }), shows: '.mf-editor', after: (page) => page.keyboard.press('Escape') },
  { keys: 'Shift+KeyF', hides: 'section.meeting-flow-shell' },
  { keys: 'Shift+KeyF', shows: 'section.meeting-flow-shell' },
];

// How the help writes the keys of a row of the table above.
const KEY_NAMES = { Control: 'Ctrl', KeyZ: 'Z', KeyT: 'T', KeyN: 'N', KeyL: 'L', KeyG: 'G', KeyF: 'F', g: 'G', Escape: 'Esc',
  BracketLeft: '[', BracketRight: ']', Backslash: '\\', ArrowLeft: '←', ArrowRight: '→', ArrowUp: '↑', ArrowDown: '↓' };
export function helpKeyLabel(keys) { return keys.split('+').map((part) => KEY_NAMES[part] || part).join('+'); }
