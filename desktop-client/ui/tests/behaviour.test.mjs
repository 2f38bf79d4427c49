// The page's behaviour in Chromium, driven through its test hook.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { readFile } from 'node:fs/promises';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import {
  afterPendingWork, callNames, calls, pageDir, pageSuite, release, setReply,
} from './harness.mjs';

const ENTRIES = [
  { item_id: 11, service: 'GitLab', login: 'ivan.petrov', password: 'g1t-Pass' },
  { item_id: 12, service: 'Почта', login: 'IVAN@corp.example', password: 'mail pw' },
  { item_id: 13, service: '<b>Jira</b><img src=x>', login: '', password: 'jira' },
  { item_id: 9007199254740991, service: '', login: 'svc-git', password: 'p"q' },
];
const COPIED = 'Пароль скопирован, очистится через 30 секунд';

const open = pageSuite();

const visible = (page, id) => page.locator(`#${id}`).isVisible();
const text = (page, selector) => page.locator(selector).textContent();
const focused = (page) => page.evaluate(() => document.activeElement?.id ?? '');
const rowServices = (page) => page.locator('#list .row__service').allTextContents();

async function visibleScreens(page) {
  return page.evaluate(() => [...document.querySelectorAll('.screen')].filter((s) => !s.hidden).map((s) => s.id));
}

// Polls until fn() holds. The limit is for a hang, not for speed: a slow, busy machine must not fail here.
async function waitUntil(fn, what) {
  const giveUp = Date.now() + 60000;
  while (!(await fn())) {
    if (Date.now() > giveUp) assert.fail(`timed out waiting for ${what}`);
    await new Promise((ok) => setTimeout(ok, 20));
  }
}


// Unlocks through the form and waits for the list screen.
async function unlock(page, entries = ENTRIES) {
  await setReply(page, 'unlock', { ok: entries });
  await page.fill('#unlockSecret', 'master');
  await page.click('#unlockForm button');
  await page.locator('#vaultScreen').waitFor({ state: 'visible' });
}

// The same on a paused fake clock: moves it past the pause before the list.
async function unlockOnClock(page) {
  await page.locator('#unlockScreen').waitFor({ state: 'visible' });
  await setReply(page, 'unlock', { ok: ENTRIES });
  await page.fill('#unlockSecret', 'm');
  await page.click('#unlockForm button');
  await waitUntil(() => page.locator('#lockBadge.open').count(), 'the unlock answer');
  await page.clock.runFor(400);
}

describe('first screen', () => {
  const cases = [
    { name: 'enrolled', replies: { is_enrolled: { ok: true } }, screen: 'unlockScreen', focus: 'unlockSecret' },
    { name: 'not enrolled', replies: { is_enrolled: { ok: false } }, screen: 'enrollScreen', focus: 'enrollServer' },
    { name: 'is_enrolled rejected', replies: { is_enrolled: { reject: 'Нет доступа' } }, screen: 'enrollScreen', focus: 'enrollServer' },
    { name: 'no bridge and no test hook', replies: null, screen: 'enrollScreen', focus: 'enrollServer' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const page = await open({ replies: c.replies });
      await page.locator(`#${c.screen}`).waitFor({ state: 'visible' });
      assert.deepEqual(await visibleScreens(page), [c.screen]);
      assert.equal(await focused(page), c.focus);
      assert.equal(await visible(page, 'lockBtn'), false);
      if (c.replies) assert.deepEqual(await callNames(page), ['is_enrolled']);
    });
  }

  test('without any bridge a setup attempt shows the missing-bridge message', async () => {
    const page = await open({ replies: null });
    await page.locator('#enrollScreen').waitFor({ state: 'visible' });
    await page.fill('#enrollServer', 'https://vault.example');
    await page.click('#enrollForm button');
    await page.locator('#enrollError').waitFor({ state: 'visible' });
    assert.equal(await text(page, '#enrollError'), 'нет моста к программе');
  });

  test("the shell's bridge wins over the test hook and is looked up at every call", async () => {
    const page = await open({ replies: { is_enrolled: { ok: false }, enroll: { reject: 'from the hook' } } });
    await page.locator('#enrollScreen').waitFor({ state: 'visible' });
    await page.evaluate(() => {
      window.__bridgeCalls = [];
      window.__YARVO_BRIDGE__ = {
        invoke: (name, args) => {
          window.__bridgeCalls.push(name);
          return Promise.reject(`bridge refused ${name} ${args.server}`);
        },
      };
    });
    await page.fill('#enrollServer', 'https://a.example');
    await page.click('#enrollForm button');
    await page.locator('#enrollError').waitFor({ state: 'visible' });
    assert.equal(await text(page, '#enrollError'), 'bridge refused enroll https://a.example');
    assert.deepEqual(await page.evaluate(() => window.__bridgeCalls), ['enroll']);
    assert.deepEqual(await callNames(page), ['is_enrolled']);
  });

  test('the page is served with the policy and asks for its three files only', async () => {
    const requests = [];
    const page = await open({
      beforeLoad: (p) => p.on('request', (r) => requests.push(new URL(r.url()).pathname)),
    });
    const response = await page.reload();
    const appJs = await readFile(join(pageDir, 'app.js'));
    const hash = createHash('sha256').update(appJs).digest('base64');
    assert.match(response.headers()['content-security-policy'], new RegExp(`script-src 'self' 'sha256-${hash.replace(/[+/]/g, '\\$&')}'`));
    await page.locator('#unlockScreen').waitFor({ state: 'visible' });
    assert.deepEqual([...new Set(requests)].sort(), ['/app.js', '/index.html', '/style.css']);
  });
});

describe('unlock', () => {
  test('success: badge opens, list shown 380 ms after the answer, field emptied, search focused', async () => {
    const page = await open({ clock: true, replies: { is_enrolled: { ok: true }, unlock: { hold: true } } });
    await page.locator('#unlockScreen').waitFor({ state: 'visible' });
    await page.fill('#unlockSecret', ' my secret ');
    await page.click('#unlockForm button');
    const button = page.locator('#unlockForm button');
    assert.equal(await button.isDisabled(), true);
    assert.equal(await button.textContent(), 'Открываем…');
    assert.deepEqual((await calls(page)).at(-1), { name: 'unlock', args: { secret: ' my secret ' } });
    // While the call is outstanding the form cannot be sent again, not even with Enter.
    await page.press('#unlockSecret', 'Enter');
    assert.equal((await callNames(page)).filter((n) => n === 'unlock').length, 1);

    await release(page, ENTRIES);
    await waitUntil(() => page.locator('#lockBadge.open').count(), 'the badge to open');
    await page.clock.runFor(379);
    assert.deepEqual(await visibleScreens(page), ['unlockScreen']);
    assert.equal(await page.inputValue('#unlockSecret'), ' my secret ');

    await page.clock.runFor(1);
    assert.deepEqual(await visibleScreens(page), ['vaultScreen']);
    assert.equal(await page.inputValue('#unlockSecret'), '');
    assert.equal(await focused(page), 'search');
    assert.equal(await visible(page, 'lockBtn'), true);
    assert.equal(await page.locator('#lockBadge.open').count(), 0);
    assert.equal(await button.isDisabled(), false);
    assert.equal(await button.textContent(), 'Открыть');
    assert.equal(await page.locator('#list .row').count(), ENTRIES.length);
  });

  test('every rejection shows the same message and keeps the secret selected', async () => {
    const page = await open({ replies: { is_enrolled: { ok: true }, unlock: { hold: true } } });
    await page.locator('#unlockScreen').waitFor({ state: 'visible' });
    const rejections = [
      'Сервер недоступен или учётные данные изменились.',
      'Не удалось получить записи.',
      { message: 'нет моста к программе' },
      null,
    ];
    for (const value of rejections) {
      await page.fill('#unlockSecret', 'wrong one');
      await page.click('#unlockForm button');
      // A new attempt hides the previous error while it runs.
      assert.equal(await visible(page, 'unlockError'), false);
      await release(page, value, { reject: true });
      await page.locator('#unlockError').waitFor({ state: 'visible' });
      assert.equal(await text(page, '#unlockError'), 'Неверный мастер-секрет.');
      const selection = await page.evaluate(() => {
        const input = document.getElementById('unlockSecret');
        return [document.activeElement === input, input.value, input.selectionStart, input.selectionEnd];
      });
      assert.deepEqual(selection, [true, 'wrong one', 0, 9]);
      assert.equal(await page.locator('#unlockForm button').textContent(), 'Открыть');
      assert.equal(await page.locator('#unlockForm button').isDisabled(), false);
      assert.equal(await page.locator('#lockBadge.open').count(), 0);
    }
    assert.deepEqual(await visibleScreens(page), ['unlockScreen']);
  });
});

describe('first-time setup', () => {
  test('sends server and login trimmed, passwords as typed, then unlocks and shows the list', async () => {
    const page = await open({
      replies: { is_enrolled: { ok: false }, enroll: { hold: true }, unlock: { ok: ENTRIES } },
    });
    await page.locator('#enrollScreen').waitFor({ state: 'visible' });
    await page.fill('#enrollServer', '  https://vault.example \t');
    await page.fill('#enrollLogin', ' ivan ');
    await page.fill('#enrollAccPw', ' acc pw ');
    await page.fill('#enrollSecret', '  long master secret  ');
    await setReply(page, 'secret_strength', { ok: { level: 4, text: 'надёжный' } });
    await page.click('#enrollForm button');
    const button = page.locator('#enrollForm button');
    assert.equal(await button.isDisabled(), true);
    assert.equal(await button.textContent(), 'Настраиваем…');

    await release(page, null);
    await page.locator('#vaultScreen').waitFor({ state: 'visible' });
    const sent = (await calls(page)).filter((c) => c.name === 'enroll' || c.name === 'unlock');
    assert.deepEqual(sent, [
      {
        name: 'enroll',
        args: { server: 'https://vault.example', login: 'ivan', accountPassword: ' acc pw ', secret: '  long master secret  ' },
      },
      { name: 'unlock', args: { secret: '  long master secret  ' } },
    ]);
    assert.equal(await page.locator('#list .row').count(), ENTRIES.length);
    assert.equal(await visible(page, 'lockBtn'), true);
    assert.equal(await button.textContent(), 'Настроить');
    // The setup screen does not come back, so its two secrets are not kept in the page.
    assert.deepEqual([await page.inputValue('#enrollAccPw'), await page.inputValue('#enrollSecret')], ['', '']);
  });

  const failures = [
    { name: 'a native message', enroll: { reject: 'Не удалось войти: проверьте сервер, логин и пароль.' }, shown: 'Не удалось войти: проверьте сервер, логин и пароль.' },
    { name: 'an error object', enroll: { reject: { message: 'Мастер-секрет слишком слабый. Сделайте длиннее и не используйте очевидное.' } }, shown: 'Мастер-секрет слишком слабый. Сделайте длиннее и не используйте очевидное.' },
    { name: 'an empty text', enroll: { reject: '' }, shown: 'Не удалось настроить.' },
    { name: 'nothing at all', enroll: { reject: null }, shown: 'Не удалось настроить.' },
    { name: 'unlock after a successful enroll', enroll: { ok: null }, unlock: { reject: 'Не удалось получить записи.' }, shown: 'Не удалось получить записи.' },
  ];
  for (const f of failures) {
    test(`rejection with ${f.name}`, async () => {
      const page = await open({ replies: { is_enrolled: { ok: false }, enroll: f.enroll, unlock: f.unlock ?? { ok: [] } } });
      await page.locator('#enrollScreen').waitFor({ state: 'visible' });
      const typed = { enrollServer: 'https://v.example', enrollLogin: 'ivan', enrollAccPw: 'pw', enrollSecret: 'secret' };
      for (const [id, value] of Object.entries(typed)) await page.fill(`#${id}`, value);
      await page.click('#enrollForm button');
      await page.locator('#enrollError').waitFor({ state: 'visible' });
      assert.equal(await text(page, '#enrollError'), f.shown);
      assert.deepEqual(await visibleScreens(page), ['enrollScreen']);
      for (const [id, value] of Object.entries(typed)) assert.equal(await page.inputValue(`#${id}`), value);
      assert.equal(await page.locator('#enrollForm button').isDisabled(), false);
      // Trying again sends enroll again and hides the old error meanwhile.
      await setReply(page, 'enroll', { hold: true });
      await page.click('#enrollForm button');
      assert.equal(await visible(page, 'enrollError'), false);
      assert.equal((await calls(page)).filter((c) => c.name === 'enroll').length, 2);
    });
  }
});

describe('strength meter', () => {
  test('levels 1 to 4, rejection as level 1, no request for an empty field', async () => {
    const page = await open({ replies: { is_enrolled: { ok: false }, secret_strength: { hold: true } } });
    await page.locator('#enrollScreen').waitFor({ state: 'visible' });
    const answers = [
      [{ level: 1, text: 'слишком слабый' }, '1', 'слишком слабый'],
      [{ level: 2, text: 'приемлемый' }, '2', 'приемлемый'],
      [{ level: 3, text: 'хороший' }, '3', 'хороший'],
      [{ level: 4, text: 'надёжный' }, '4', 'надёжный'],
      ['refused', '1', 'слишком слабый'],
    ];
    let typed = '';
    for (const [answer, level, shown] of answers) {
      typed += 'x';
      await page.type('#enrollSecret', 'x');
      await release(page, answer, { reject: answer === 'refused' });
      await waitUntil(async () => (await text(page, '#strengthText')) === shown
        && (await page.getAttribute('#strength', 'data-lvl')) === level, `level ${level}`);
      assert.equal(await visible(page, 'strength'), true);
      assert.deepEqual((await calls(page)).at(-1), { name: 'secret_strength', args: { secret: typed } });
    }
    const before = (await calls(page)).length;
    await page.fill('#enrollSecret', '');
    assert.equal(await visible(page, 'strength'), false);
    assert.equal((await calls(page)).length, before);
  });

  test('each keystroke sends its own request; an answer to an older one is dropped', async () => {
    const page = await open({ replies: { is_enrolled: { ok: false }, secret_strength: { hold: true } } });
    await page.locator('#enrollScreen').waitFor({ state: 'visible' });
    await page.type('#enrollSecret', 'ab');
    assert.deepEqual((await calls(page)).slice(1).map((c) => c.args.secret), ['a', 'ab']);
    // Emptied while both are outstanding: the late answers must not bring the meter back.
    await page.fill('#enrollSecret', '');
    await release(page, { level: 2, text: 'приемлемый' });
    await release(page, { level: 3, text: 'хороший' });
    await afterPendingWork(page);
    assert.equal(await visible(page, 'strength'), false);

    await page.type('#enrollSecret', 'cd');
    await page.evaluate(async () => {
      const [first, second] = window.__held.splice(0, 2);
      second.ok({ level: 4, text: 'надёжный' });
      await new Promise((ok) => setTimeout(ok, 10));
      first.ok({ level: 1, text: 'слишком слабый' });
    });
    await afterPendingWork(page);
    assert.equal(await page.getAttribute('#strength', 'data-lvl'), '4');
    assert.equal(await text(page, '#strengthText'), 'надёжный');
  });
});

describe('list', () => {
  test('search ignores case and surrounding spaces, matches service or login, never the password', async () => {
    const page = await open();
    await page.locator('#unlockScreen').waitFor({ state: 'visible' });
    await unlock(page);
    const cases = [
      ['', ['GitLab', 'Почта', '<b>Jira</b><img src=x>', '(без названия)'], '4'],
      ['  GIT  ', ['GitLab', '(без названия)'], '2'],
      ['git', ['GitLab', '(без названия)'], '2'],
      ['ivan', ['GitLab', 'Почта'], '2'],
      ['ПОЧТА', ['Почта'], '1'],
      ['<img', ['<b>Jira</b><img src=x>'], '1'],
      ['pass', [], ''],
      ['nothing like it', [], ''],
    ];
    for (const [query, services, count] of cases) {
      await page.fill('#search', query);
      assert.deepEqual(await rowServices(page), services, `query ${JSON.stringify(query)}`);
      assert.equal(await text(page, '#count'), count);
      assert.equal(await visible(page, 'empty'), false);
    }
  });

  test('an unlock with no entries shows the empty notice and no count', async () => {
    const page = await open();
    await page.locator('#unlockScreen').waitFor({ state: 'visible' });
    await unlock(page, []);
    assert.equal(await visible(page, 'empty'), true);
    assert.equal(await text(page, '#count'), '');
    assert.equal(await page.locator('#list .row').count(), 0);
  });

  test('entry texts are shown as text: markup stays literal, empty service and login', async () => {
    const page = await open();
    await page.locator('#unlockScreen').waitFor({ state: 'visible' });
    await unlock(page);
    const rows = await page.$$eval('#list .row', (lis) => lis.map((li) => ({
      service: li.querySelector('.row__service').textContent,
      login: li.querySelector('.row__login').textContent,
      pass: li.querySelector('.row__pass').textContent,
      passHidden: li.querySelector('.row__pass').hidden,
      titles: [...li.querySelectorAll('.row__actions .mini')].map((b) => b.title),
    })));
    assert.deepEqual(rows[2], {
      service: '<b>Jira</b><img src=x>', login: '', pass: '••••••••••', passHidden: true, titles: ['Показать', 'Скопировать пароль'],
    });
    assert.deepEqual([rows[3].service, rows[3].login], ['(без названия)', 'svc-git']);
    assert.equal(await page.locator('#list b, #list img').count(), 0);
  });

  test('show toggles the password line and back', async () => {
    const page = await open();
    await page.locator('#unlockScreen').waitFor({ state: 'visible' });
    await unlock(page);
    const row = page.locator('#list .row').nth(3);
    const pass = row.locator('.row__pass');
    const showBtn = row.locator('.mini[title="Показать"]');
    await showBtn.click();
    assert.equal(await pass.isVisible(), true);
    assert.equal(await pass.textContent(), 'p"q');
    assert.equal(await showBtn.getAttribute('title'), 'Показать');
    await showBtn.click();
    assert.equal(await pass.isVisible(), false);
    assert.equal(await pass.textContent(), '••••••••••');
    assert.equal(await showBtn.getAttribute('title'), 'Показать');
  });

  test('lock empties the page, keeps the search text, and the next unlock is filtered by it', async () => {
    const page = await open({ replies: { is_enrolled: { ok: true }, lock: { reject: 'ignored' } } });
    await page.locator('#unlockScreen').waitFor({ state: 'visible' });
    await unlock(page);
    await page.fill('#search', 'ivan');
    await page.locator('#list .row .mini[title="Показать"]').first().click();
    await page.click('#lockBtn');
    assert.deepEqual(await visibleScreens(page), ['unlockScreen']);
    assert.equal(await visible(page, 'lockBtn'), false);
    assert.equal(await focused(page), 'unlockSecret');
    assert.ok((await callNames(page)).includes('lock'));
    assert.equal(await page.locator('#list .row').count(), 0);
    assert.equal(await page.inputValue('#search'), 'ivan');

    await unlock(page);
    assert.deepEqual(await rowServices(page), ['GitLab', 'Почта']);
    assert.equal(await text(page, '#count'), '2');
  });
});

describe('copy', () => {
  const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());

  test('through the native side: the item id goes back unchanged and the notice shows', async () => {
    const page = await open({ replies: { is_enrolled: { ok: true }, copy_password: { ok: null } } });
    await page.locator('#unlockScreen').waitFor({ state: 'visible' });
    await page.evaluate(() => navigator.clipboard.writeText('before'));
    await unlock(page);
    await page.locator('#list .row').nth(3).locator('.mini[title="Скопировать пароль"]').click();
    await page.locator('#toast.show').waitFor();
    assert.equal(await text(page, '#toast'), COPIED);
    assert.deepEqual((await calls(page)).at(-1), { name: 'copy_password', args: { itemId: 9007199254740991 } });
    assert.equal(await clipboard(page), 'before');
  });

  test('refused natively: copied through the web view and cleared 30 s later if unchanged', async () => {
    const page = await open({ clock: true, replies: { is_enrolled: { ok: true }, copy_password: { reject: 'Не удалось скопировать.' } } });
    await unlockOnClock(page);
    const copyBtn = (i) => page.locator('#list .row').nth(i).locator('.mini[title="Скопировать пароль"]');

    await copyBtn(0).click();
    await waitUntil(async () => (await clipboard(page)) === 'g1t-Pass', 'the fallback copy');
    await page.clock.runFor(20);
    assert.equal(await page.locator('#toast.show').count(), 1);
    await page.clock.runFor(29970);
    assert.equal(await clipboard(page), 'g1t-Pass');
    await page.clock.runFor(20);
    await waitUntil(async () => (await clipboard(page)) === '', 'the clearing');

    // Something else copied meanwhile is left alone.
    await copyBtn(1).click();
    await waitUntil(async () => (await clipboard(page)) === 'mail pw', 'the second copy');
    await page.evaluate(() => navigator.clipboard.writeText('user text'));
    await page.clock.runFor(30100);
    await page.waitForTimeout(100);
    assert.equal(await clipboard(page), 'user text');
  });

  test('refused natively and by the web view: no notice', async () => {
    const page = await open({
      replies: { is_enrolled: { ok: true }, copy_password: { reject: 'Не удалось скопировать.' } },
      beforeLoad: (p) => p.addInitScript(() => {
        navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
      }),
    });
    await page.locator('#unlockScreen').waitFor({ state: 'visible' });
    await unlock(page);
    await page.locator('#list .row').first().locator('.mini[title="Скопировать пароль"]').click();
    await page.waitForTimeout(150);
    assert.equal(await visible(page, 'toast'), false);
  });

  test('two copies 1000 ms apart: the second notice gets its full 1600 ms, then fades and hides', async () => {
    const page = await open({ clock: true, replies: { is_enrolled: { ok: true }, copy_password: { ok: null } } });
    await unlockOnClock(page);
    const copyBtn = page.locator('#list .row').first().locator('.mini[title="Скопировать пароль"]');
    const state = () => page.evaluate(() => {
      const t = document.getElementById('toast');
      return [t.hidden, t.classList.contains('show')];
    });

    await copyBtn.click();
    await waitUntil(async () => !(await state())[0], 'the first notice');
    await page.clock.runFor(20);
    assert.deepEqual(await state(), [false, true]);
    await page.clock.runFor(980);
    await copyBtn.click();
    await waitUntil(async () => (await calls(page)).filter((c) => c.name === 'copy_password').length === 2, 'the second copy');
    await page.clock.runFor(1599);
    assert.deepEqual(await state(), [false, true], 'still shown 1599 ms after the second copy');
    await page.clock.runFor(2);
    assert.deepEqual(await state(), [false, false], 'fading after 1600 ms');
    await page.clock.runFor(218);
    assert.deepEqual(await state(), [false, false]);
    await page.clock.runFor(2);
    assert.deepEqual(await state(), [true, false], 'hidden 220 ms after the fade');
  });
});
