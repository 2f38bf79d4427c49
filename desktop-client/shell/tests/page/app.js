// The shell test page: records what the tests look at.
window.__violations = [];
document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.effectiveDirective));
window.__frameReports = [];
window.addEventListener('message', (e) => window.__frameReports.push(e.data));

// The first call of the page, made as soon as its script runs.
window.__firstAnswer = window.__YARVO_BRIDGE__.invoke('first_call', {}).then((v) => v, (e) => 'refused: ' + e);

// A script element added at run time must not run.
const added = document.createElement('script');
added.textContent = 'window.__inlineRan = true;';
document.body.appendChild(added);

window.__moduleRan = true;
