// Runs in a sandboxed frame (an origin of its own) and tries every way to the native side.
(() => {
  const names = ['is_enrolled', 'enroll', 'unlock', 'lock', 'copy_password', 'secret_strength', 'window.toggle_maximize'];
  const report = {
    ownBridge: typeof window.__YARVO_BRIDGE__,
    parentBridge: [],
    parentEvent: [],
  };
  let id = 900;
  for (const name of names) {
    const text = JSON.stringify({ cmd: name, args: {} });
    try {
      window.parent.__YARVO_BRIDGE__.invoke(name, {});
      report.parentBridge.push('reached');
    } catch (e) {
      report.parentBridge.push('blocked');
    }
    try {
      window.parent.dispatchEvent(new CustomEvent('yarvo-bridge-call', { detail: (id++) + '\n' + text }));
      report.parentEvent.push('reached');
    } catch (e) {
      report.parentEvent.push('blocked');
    }
    // The relay lives in the top frame only: an event in this frame reaches nothing.
    window.dispatchEvent(new CustomEvent('yarvo-bridge-call', { detail: (id++) + '\n' + text }));
    // A message to the top frame is nothing the shell listens to.
    window.parent.postMessage({ cmd: name, args: {} }, '*');
    // The IPC endpoint, without the relay's token.
    fetch('yarvo-ipc://localhost/', { method: 'POST', body: text }).catch(() => {});
  }
  window.parent.postMessage(JSON.stringify(report), '*');
})();
