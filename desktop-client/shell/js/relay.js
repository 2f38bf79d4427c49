// The shell's relay: runs in the shell's isolated script world of the top frame and carries the bridge's calls
// (js/bridge.js) to the native side and their answers back. A call is a POST of its text to the shell's IPC
// endpoint, whose answer is the envelope text. The request carries this run's token, written into this script
// by the shell as it starts: the page's own world cannot read it, so only this relay's requests are answered.
(() => {
  'use strict';
  const CALL_EVENT = 'yarvo-bridge-call';
  const ANSWER_EVENT = 'yarvo-bridge-answer';
  const ENDPOINT = 'yarvo-ipc://localhost/';
  const TOKEN_HEADER = 'Yarvo-Bridge-Token';
  const TOKEN = '__YARVO_RELAY_TOKEN__';
  if (window.top !== window) return;

  const answer = (id, text) => window.dispatchEvent(new CustomEvent(ANSWER_EVENT, { detail: id + '\n' + text }));
  const failure = (message) => JSON.stringify([1, message]);
  const send = (text) =>
    window.fetch(ENDPOINT, {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain', [TOKEN_HEADER]: TOKEN },
      body: text,
    }).then((response) => (response.ok ? response.text() : failure('call refused: ' + response.status)));

  // Each call is sent once the one before it has been answered, so calls reach the native side in the page's
  // order.
  let previous = Promise.resolve();
  window.addEventListener(CALL_EVENT, (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const cut = detail.indexOf('\n');
    if (cut < 1) return;
    const id = detail.slice(0, cut);
    if (!/^[0-9]+$/.test(id)) return;
    const text = detail.slice(cut + 1);
    previous = previous.then(() => send(text)).then(
      (envelope) => answer(id, envelope),
      (error) => answer(id, failure(String(error && error.message ? error.message : error))));
  });
})();
