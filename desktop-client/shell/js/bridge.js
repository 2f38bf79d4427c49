// The shell's page-side script: the command bridge object and the drag region. It runs in the page's own
// world of the top frame, before any script of the page. Calls travel as JSON text in DOM events to the
// shell's relay (js/relay.js), which runs in an isolated world that only the shell can reach and carries them
// to the native side; their answers come back the same way.
(() => {
  'use strict';
  const BRIDGE_OBJECT = '__YARVO_BRIDGE__';
  const DRAG_REGION_ATTRIBUTE = 'data-yarvo-drag-region';
  const CALL_EVENT = 'yarvo-bridge-call';
  const ANSWER_EVENT = 'yarvo-bridge-answer';
  const DRAG_THRESHOLD = 3;

  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, BRIDGE_OBJECT)) return;

  const pending = new Map();
  let nextId = 1;

  window.addEventListener(ANSWER_EVENT, (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const cut = detail.indexOf('\n');
    const id = Number(detail.slice(0, cut));
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let answer;
    try {
      answer = JSON.parse(detail.slice(cut + 1));
    } catch (e) {
      call.reject('malformed answer');
      return;
    }
    if (answer[0] === 0) call.resolve(answer[1]);
    else call.reject(answer[1]);
  });

  function invoke(name, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      let text;
      try {
        text = JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args });
      } catch (e) {
        reject(String(e && e.message ? e.message : e));
        return;
      }
      pending.set(id, { resolve, reject });
      window.dispatchEvent(new CustomEvent(CALL_EVENT, { detail: id + '\n' + text }));
    });
  }

  Object.defineProperty(window, BRIDGE_OBJECT, {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // The drag region: a press of the primary button on the marked element itself, followed by a move of a
  // few pixels, starts moving the window (starting at the press itself would swallow double clicks); a
  // double press toggles between maximised and restored. Refusals are ignored.
  let press = null;
  const quiet = () => {};
  window.addEventListener('mousedown', (event) => {
    press = null;
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute(DRAG_REGION_ATTRIBUTE)) return;
    if (event.detail === 2) {
      invoke('window.toggle_maximize').catch(quiet);
      return;
    }
    if (event.detail === 1) press = { x: event.screenX, y: event.screenY };
  }, true);
  window.addEventListener('mousemove', (event) => {
    if (!press) return;
    if ((event.buttons & 1) === 0) {
      press = null;
      return;
    }
    if (Math.abs(event.screenX - press.x) < DRAG_THRESHOLD && Math.abs(event.screenY - press.y) < DRAG_THRESHOLD) return;
    press = null;
    invoke('window.start_dragging').catch(quiet);
  }, true);
  window.addEventListener('mouseup', () => { press = null; }, true);
})();
