// The shell's relay: runs in the shell's isolated script world of the top frame, the only place where the
// native message channel exists, and carries the bridge's calls (js/bridge.js) to it and the answers back.
(() => {
  'use strict';
  const CALL_EVENT = 'yarvo-bridge-call';
  const ANSWER_EVENT = 'yarvo-bridge-answer';
  if (window.top !== window) return;
  const channel = window.webkit.messageHandlers.yarvoBridge;

  // A call that the native side answers later is replied to with LATER; its answer then comes through
  // RELAY_ANSWER, which exists in this isolated world only.
  const LATER = '\u0001later';
  const RELAY_ANSWER = '__yarvoRelayAnswer';
  const answer = (id, text) => window.dispatchEvent(new CustomEvent(ANSWER_EVENT, { detail: id + '\n' + text }));
  Object.defineProperty(window, RELAY_ANSWER, {
    value: (id, text) => answer(String(id), String(text)),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  window.addEventListener(CALL_EVENT, (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const cut = detail.indexOf('\n');
    if (cut < 1) return;
    const id = detail.slice(0, cut);
    if (!/^[0-9]+$/.test(id)) return;
    channel.postMessage(id + '\n' + detail.slice(cut + 1)).then(
      (text) => { if (text !== LATER) answer(id, String(text)); },
      (error) => answer(id, JSON.stringify([1, String(error && error.message ? error.message : error)])));
  });
})();
