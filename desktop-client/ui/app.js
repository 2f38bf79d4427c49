// Behaviour of the window's page: first screen, setup, unlock, the list of entries, lock.
// The page reaches the native side only through invoke(); it never builds markup from entry texts.

const BULLETS = '••••••••••';
const COPIED = 'Пароль скопирован, очистится через 30 секунд';
const CLIPBOARD_CLEAR_MS = 30000;
const UNLOCK_PAUSE_MS = 380;
const TOAST_SHOW_MS = 1600;
const TOAST_FADE_MS = 220;

// The last unlock result, in the order the native side sent it.
let entries = [];

// Pending steps of the notice now showing, cancelled by the next notice.
let toastFrame = 0;
let toastTimers = [];

// Number of the latest strength request; answers to older ones are dropped.
let strengthSeq = 0;

// The shell's bridge wins over the test hook; both are looked up at every call.
function invoke(name, args) {
  return new Promise((resolve) => {
    const bridge = window.__YARVO_BRIDGE__;
    if (bridge && typeof bridge.invoke === 'function') {
      resolve(bridge.invoke(name, args));
      return;
    }
    const stub = window.__YARVO_STUB__;
    if (typeof stub === 'function') {
      resolve(stub(name, args));
      return;
    }
    throw new Error('нет моста к программе');
  });
}

function $(id) {
  return document.getElementById(id);
}

function show(id) {
  for (const screen of document.querySelectorAll('.screen')) {
    screen.hidden = screen.id !== id;
  }
  $('lockBtn').hidden = id !== 'vaultScreen';
}

function toast(text) {
  const el = $('toast');
  cancelAnimationFrame(toastFrame);
  for (const timer of toastTimers) clearTimeout(timer);
  el.textContent = text;
  el.hidden = false;
  toastFrame = requestAnimationFrame(() => el.classList.add('show'));
  toastTimers = [
    setTimeout(() => el.classList.remove('show'), TOAST_SHOW_MS),
    setTimeout(() => { el.hidden = true; }, TOAST_SHOW_MS + TOAST_FADE_MS),
  ];
}

function pause(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// What a failed setup shows: the message, else the value as text, else a fixed sentence.
function failureText(reason) {
  const message = reason != null && typeof reason.message === 'string' ? reason.message : '';
  if (message !== '') return message;
  const text = reason == null ? '' : String(reason);
  return text !== '' ? text : 'Не удалось настроить.';
}

async function boot() {
  let enrolled = false;
  try {
    enrolled = Boolean(await invoke('is_enrolled'));
  } catch {
    enrolled = false;
  }
  if (enrolled) {
    show('unlockScreen');
    $('unlockSecret').focus();
  } else {
    show('enrollScreen');
    $('enrollServer').focus();
  }
}

async function onUnlock(event) {
  event.preventDefault();
  const button = $('unlockForm').querySelector('button');
  const secret = $('unlockSecret').value;
  $('unlockError').hidden = true;
  button.disabled = true;
  button.textContent = 'Открываем…';
  try {
    entries = await invoke('unlock', { secret });
    $('lockBadge').classList.add('open');
    await pause(UNLOCK_PAUSE_MS);
    $('unlockSecret').value = '';
    renderVault();
    show('vaultScreen');
    $('search').focus();
  } catch {
    $('unlockError').textContent = 'Неверный мастер-секрет.';
    $('unlockError').hidden = false;
    $('unlockSecret').select();
  } finally {
    button.disabled = false;
    button.textContent = 'Открыть';
    $('lockBadge').classList.remove('open');
  }
}

async function onSecretInput() {
  const secret = $('enrollSecret').value;
  const seq = ++strengthSeq;
  if (secret === '') {
    $('strength').hidden = true;
    return;
  }
  let level;
  let text;
  try {
    ({ level, text } = await invoke('secret_strength', { secret }));
  } catch {
    level = 1;
    text = 'слишком слабый';
  }
  if (seq !== strengthSeq) return;
  $('strength').hidden = false;
  $('strength').setAttribute('data-lvl', String(level));
  $('strengthText').textContent = text;
}

async function onEnroll(event) {
  event.preventDefault();
  const button = $('enrollForm').querySelector('button');
  $('enrollError').hidden = true;
  button.disabled = true;
  button.textContent = 'Настраиваем…';
  try {
    await invoke('enroll', {
      server: $('enrollServer').value.trim(),
      login: $('enrollLogin').value.trim(),
      accountPassword: $('enrollAccPw').value,
      secret: $('enrollSecret').value,
    });
    entries = await invoke('unlock', { secret: $('enrollSecret').value });
    // The setup screen never comes back; its secrets have no further use.
    $('enrollAccPw').value = '';
    $('enrollSecret').value = '';
    renderVault();
    show('vaultScreen');
  } catch (reason) {
    $('enrollError').textContent = failureText(reason);
    $('enrollError').hidden = false;
  } finally {
    button.disabled = false;
    button.textContent = 'Настроить';
  }
}

function renderVault() {
  const query = $('search').value.trim().toLowerCase();
  const shown = entries.filter((entry) => query === ''
    || entry.service.toLowerCase().includes(query)
    || entry.login.toLowerCase().includes(query));
  $('count').textContent = shown.length > 0 ? String(shown.length) : '';
  $('empty').hidden = entries.length !== 0;
  const rows = document.createDocumentFragment();
  for (const entry of shown) rows.append(rowEl(entry));
  $('list').replaceChildren(rows);
}

function line(className, text) {
  const el = document.createElement('div');
  el.className = className;
  el.textContent = text;
  return el;
}

function rowEl(entry) {
  const row = document.createElement('li');
  row.className = 'row';

  const main = document.createElement('div');
  main.className = 'row__main';
  const pass = line('row__pass', BULLETS);
  pass.hidden = true;
  main.append(line('row__service', entry.service || '(без названия)'), line('row__login', entry.login || ''), pass);

  const actions = document.createElement('div');
  actions.className = 'row__actions';
  actions.append(
    miniBtn('Показать', eyeSvg(), () => {
      if (pass.hidden) {
        pass.textContent = entry.password;
        pass.hidden = false;
      } else {
        pass.textContent = BULLETS;
        pass.hidden = true;
      }
    }),
    miniBtn('Скопировать пароль', copySvg(), () => copyPassword(entry)),
  );

  row.append(main, actions);
  return row;
}

async function copyPassword(entry) {
  try {
    await invoke('copy_password', { itemId: entry.item_id });
  } catch {
    // The native side refused: copy through the web view and clear it by the same 30-second rule.
    try {
      await navigator.clipboard.writeText(entry.password);
    } catch {
      return;
    }
    clearClipboardLater(entry.password);
  }
  toast(COPIED);
}

function clearClipboardLater(password) {
  setTimeout(async () => {
    let current;
    try {
      current = await navigator.clipboard.readText();
    } catch {
      return;
    }
    if (current !== password) return;
    try {
      await navigator.clipboard.writeText('');
    } catch {
      // Nothing more the page can do.
    }
  }, CLIPBOARD_CLEAR_MS);
}

// Icon markup is fixed text of the page; it never carries entry data.
function miniBtn(title, iconMarkup, onClick) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'mini';
  button.title = title;
  button.innerHTML = iconMarkup;
  button.addEventListener('click', onClick);
  return button;
}

function eyeSvg() {
  return '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" aria-hidden="true">'
    + '<path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7-10-7-10-7Z"/><circle cx="12" cy="12" r="3"/></svg>';
}

function copySvg() {
  return '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" aria-hidden="true">'
    + '<rect x="9" y="9" width="11" height="11" rx="2"/><path d="M5 15V5a2 2 0 0 1 2-2h10"/></svg>';
}

function onLock() {
  entries = [];
  // The locked page keeps no entry: the rows and their handlers go with the list.
  $('list').replaceChildren();
  invoke('lock').catch(() => {});
  show('unlockScreen');
  $('unlockSecret').focus();
}

$('unlockForm').addEventListener('submit', onUnlock);
$('enrollSecret').addEventListener('input', onSecretInput);
$('enrollForm').addEventListener('submit', onEnroll);
$('search').addEventListener('input', renderVault);
$('lockBtn').addEventListener('click', onLock);

boot();
