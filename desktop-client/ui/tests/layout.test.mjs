// The page's layout and style in Chromium: sizes, visibility, both colour schemes, screenshots.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import {
  artifactDir, pageSuite, release, screenshot, setReply,
} from './harness.mjs';

const ENTRIES = [
  { item_id: 1, service: 'GitLab', login: 'ivan.petrov', password: 'g1t-Pass' },
  { item_id: 2, service: 'Корпоративная почта', login: 'ivan.petrov@corp.example', password: 'mail-Pw-2026' },
  { item_id: 3, service: 'Jira', login: 'ipetrov', password: 'jira#secret' },
];
const LONG = {
  item_id: 4,
  service: 'Очень длинное название сервиса, которое не помещается в одну строку списка',
  login: 'a.very.long.login.name.that.does.not.fit@department.corp.example',
  password: 'x',
};

const open = pageSuite();

const box = (page, selector) => page.locator(selector).first().boundingBox();
const style = (page, selector, property, pseudo = null) => page.locator(selector).first()
  .evaluate((el, [p, ps]) => getComputedStyle(el, ps).getPropertyValue(p), [property, pseudo]);
// Waits until every transition and animation of the page has run to its end, however long a busy machine takes.
const settle = (page) => page.evaluate(async () => {
  for (let running = document.getAnimations(); running.length > 0; running = document.getAnimations()) {
    await Promise.allSettled(running.map((a) => a.finished));
  }
});

async function openUnlocked(options = {}, entries = ENTRIES) {
  const page = await open({ replies: { is_enrolled: { ok: true }, unlock: { ok: entries } }, ...options });
  await page.locator('#unlockScreen').waitFor({ state: 'visible' });
  await page.fill('#unlockSecret', 'm');
  await page.click('#unlockForm button');
  await page.locator('#vaultScreen').waitFor({ state: 'visible' });
  return page;
}

test('at load only the header with the brand is visible', async () => {
  const page = await open({ replies: { is_enrolled: { hold: true } } });
  await page.locator('.brand').waitFor({ state: 'visible' });
  const hiddenAtStart = ['lockBtn', 'unlockScreen', 'enrollScreen', 'vaultScreen', 'unlockError', 'enrollError',
    'strength', 'empty', 'toast'];
  const state = await page.evaluate((ids) => ({
    hidden: ids.filter((id) => document.getElementById(id).hidden),
    visibleOutsideHeader: [...document.body.querySelectorAll('body > :not(header, script), body > :not(header) *')]
      .filter((el) => el.checkVisibility()).map((el) => el.id || el.className),
    brand: document.querySelector('.brand__name').textContent,
  }), hiddenAtStart);
  assert.deepEqual(state, { hidden: hiddenAtStart, visibleOutsideHeader: ['main'], brand: 'Ярво' });
  assert.equal(await page.locator('#lockBtn').isVisible(), false);
  assert.equal(await page.getAttribute('header.topbar', 'data-yarvo-drag-region'), '');
  assert.equal(await page.title(), 'Ярво');
});

describe('geometry in the 460 × 640 window', () => {
  test('header, unlock card and its parts', async () => {
    const page = await open();
    await page.locator('#unlockScreen').waitFor({ state: 'visible' });
    assert.deepEqual(await box(page, '.topbar'), { x: 0, y: 0, width: 460, height: 46 });
    const card = await box(page, '#unlockScreen .lock-card');
    assert.deepEqual([card.x, card.width], [60, 340]);
    const gapAbove = card.y - 46;
    const gapBelow = 640 - (card.y + card.height);
    assert.ok(Math.abs(gapAbove - gapBelow) <= 1, `card centred vertically (${gapAbove} / ${gapBelow})`);
    const badge = await box(page, '#lockBadge');
    assert.deepEqual([badge.width, badge.height, badge.x + badge.width / 2], [54, 54, 230]);
    assert.equal((await box(page, '#unlockSecret')).height, 40);
    const button = await box(page, '#unlockForm button');
    assert.deepEqual([button.height, button.width], [40, 340 - 2 - 52]);
  });

  test('list rows, small buttons and the notice', async () => {
    const page = await openUnlocked({ replies: { is_enrolled: { ok: true }, unlock: { ok: ENTRIES }, copy_password: { ok: null } } });
    assert.equal((await box(page, '.search')).height, 36);
    for (const mini of await page.locator('.mini').all()) {
      const b = await mini.boundingBox();
      assert.deepEqual([b.width, b.height], [32, 32]);
    }
    await page.locator('.row').first().hover();
    await page.locator('.row').first().locator('.mini').nth(1).click();
    await page.locator('#toast.show').waitFor();
    await settle(page);
    const toast = await box(page, '#toast');
    assert.ok(Math.abs(toast.x + toast.width / 2 - 230) <= 0.5, 'notice centred');
    assert.ok(Math.abs(toast.y + toast.height - (640 - 18)) <= 0.5, 'notice 18 px above the bottom');
    assert.ok(toast.height < 13 * 1.5 * 2, 'notice on one line');
    assert.equal(await style(page, '#toast', 'pointer-events'), 'none');
  });

  test('the empty notice sits in the middle of the space under the empty list', async () => {
    const page = await openUnlocked({}, []);
    const list = await box(page, '#list');
    const empty = await box(page, '#empty');
    const above = empty.y - (list.y + list.height);
    const below = 640 - (empty.y + empty.height);
    assert.ok(above > 100 && Math.abs(above - below) <= 1, `centred (${above} / ${below})`);
  });

  test('in the smallest window the setup card scrolls to its button', async () => {
    const page = await open({ viewport: { width: 380, height: 520 }, replies: { is_enrolled: { ok: false } } });
    await page.locator('#enrollScreen').waitFor({ state: 'visible' });
    const card = await box(page, '#enrollScreen .lock-card');
    assert.deepEqual([card.x, card.width], [20, 340]);
    await page.locator('#enrollForm button').scrollIntoViewIfNeeded();
    const button = await box(page, '#enrollForm button');
    assert.ok(button.y + button.height <= 520, 'button reachable');
    assert.ok((await box(page, '.topbar')).y === 0, 'header stays in place');
  });
});

test('long service names and logins stay on one line with an ellipsis; buttons keep their size', async () => {
  const page = await openUnlocked({}, [LONG, ENTRIES[0]]);
  const lines = await page.$$eval('.row', (rows) => rows.map((row) => {
    const cut = (cls) => {
      const el = row.querySelector(cls);
      const s = getComputedStyle(el);
      return { cut: el.scrollWidth > el.clientWidth, ellipsis: s.textOverflow, oneLine: el.clientHeight <= parseFloat(s.lineHeight) + 0.5 };
    };
    return { service: cut('.row__service'), login: cut('.row__login') };
  }));
  assert.deepEqual(lines[0], {
    service: { cut: true, ellipsis: 'ellipsis', oneLine: true },
    login: { cut: true, ellipsis: 'ellipsis', oneLine: true },
  });
  assert.equal(lines[1].service.cut, false);
  const mains = page.locator('.row__main');
  assert.equal((await mains.nth(0).boundingBox()).height, (await mains.nth(1).boundingBox()).height);
  const main = await box(page, '.row__main');
  const actions = await box(page, '.row__actions');
  assert.ok(main.x + main.width <= actions.x, 'text ends before the buttons');
  assert.equal(actions.width, 32 + 4 + 32);
});

test('row buttons appear on hover and on keyboard focus', async () => {
  const page = await openUnlocked();
  const opacity = (i) => page.locator('.row__actions').nth(i).evaluate((el) => getComputedStyle(el).opacity);
  await page.mouse.move(5, 5);
  await settle(page);
  assert.deepEqual([await opacity(0), await opacity(1)], ['0', '0']);
  await page.locator('.row').nth(1).hover();
  await settle(page);
  assert.deepEqual([await opacity(0), await opacity(1)], ['0', '1']);
  await page.mouse.move(5, 5);
  await page.focus('#search');
  await page.keyboard.press('Tab');
  await settle(page);
  assert.equal(await page.evaluate(() => document.activeElement.title), 'Показать');
  assert.deepEqual([await opacity(0), await opacity(1)], ['1', '0']);
  assert.equal(await style(page, '.mini', 'cursor'), 'pointer');
});

test('a disabled submit button shows at 55 % opacity with the default cursor', async () => {
  const page = await open({ replies: { is_enrolled: { ok: true }, unlock: { hold: true } } });
  await page.locator('#unlockScreen').waitFor({ state: 'visible' });
  const button = '#unlockForm button';
  assert.deepEqual([await style(page, button, 'opacity'), await style(page, button, 'cursor')], ['1', 'pointer']);
  await page.click(button);
  assert.deepEqual([await style(page, button, 'opacity'), await style(page, button, 'cursor')], ['0.55', 'default']);
  await release(page, 'Неверный мастер-секрет.', { reject: true });
  await page.locator('#unlockError').waitFor({ state: 'visible' });
  assert.equal(await style(page, button, 'opacity'), '1');
});

test('strength fill covers a quarter to all of the track, coloured by level', async () => {
  const page = await open({ replies: { is_enrolled: { ok: false } } });
  await page.locator('#enrollScreen').waitFor({ state: 'visible' });
  const levels = [
    [1, 0.25, 'rgb(180, 35, 24)'],
    [2, 0.5, 'rgb(183, 121, 31)'],
    [3, 0.75, 'rgb(27, 58, 107)'],
    [4, 1, 'rgb(21, 128, 61)'],
  ];
  for (const [level, share, colour] of levels) {
    await setReply(page, 'secret_strength', { ok: { level, text: `уровень ${level}` } });
    await page.type('#enrollSecret', 'x');
    await page.locator(`#strength[data-lvl="${level}"]`).waitFor();
    await settle(page);
    const fill = await page.locator('#strengthBar').evaluate((bar) => {
      const after = getComputedStyle(bar, '::after');
      return { share: parseFloat(after.width) / bar.clientWidth, colour: after.backgroundColor };
    });
    assert.ok(Math.abs(fill.share - share) < 0.01, `level ${level}: ${fill.share}`);
    assert.equal(fill.colour, colour);
  }
  assert.equal((await box(page, '#strengthBar')).height, 4);
});

test('the opening padlock: the shackle swings on the class open, the badge turns green at once', async () => {
  for (const colorScheme of ['light', 'dark']) {
    // The badge stays open only for the pause before the list, and the swing runs for 0.4 s: on a paused clock
    // the pause cannot end, and the swing is read in the same task that sees the class, before it can finish.
    const page = await open({ colorScheme, clock: true, replies: { is_enrolled: { ok: true }, unlock: { hold: true } } });
    await page.locator('#unlockScreen').waitFor({ state: 'visible' });
    await page.click('#unlockForm button');
    const swing = await page.evaluate(async () => {
      window.__held.shift().ok([]);
      // A message is a task of its own: the page's reactions to the answer have run when it arrives.
      await new Promise((ok) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => ok();
        channel.port2.postMessage(null);
      });
      const badge = document.getElementById('lockBadge');
      if (!badge.classList.contains('open')) return 'the badge did not open';
      const [transition] = badge.querySelector('.shackle').getAnimations();
      const s = getComputedStyle(badge);
      const timing = transition.effect.getComputedTiming();
      return {
        property: transition.transitionProperty,
        duration: timing.duration,
        easing: timing.easing,
        to: transition.effect.getKeyframes().at(-1).transform,
        origin: getComputedStyle(badge.querySelector('.shackle')).transformOrigin,
        background: s.backgroundColor,
        colour: s.color,
      };
    });
    assert.deepEqual(swing, {
      property: 'transform',
      duration: 400,
      easing: 'ease',
      to: 'rotate(-22deg) translateX(-2px)',
      origin: '12px 11px',
      background: 'rgb(231, 243, 236)',
      colour: 'rgb(21, 128, 61)',
    });
  }
});

test('text outside the fields cannot be selected, nor a shown password; field text can', async () => {
  const page = await openUnlocked();
  await page.locator('.row').first().locator('.mini').first().click();
  for (const selector of ['.row__service', '.row__pass', '.brand__name']) {
    await page.locator(selector).first().click({ clickCount: 3 });
    assert.equal(await page.evaluate(() => window.getSelection().toString()), '', selector);
  }
  await page.fill('#search', 'git');
  await page.locator('#search').selectText();
  assert.equal(await page.evaluate(() => {
    const input = document.getElementById('search');
    return input.value.slice(input.selectionStart, input.selectionEnd);
  }), 'git');
  assert.equal(await style(page, '#search', 'user-select'), 'text');
});

describe('colour schemes', () => {
  // [selector, property, light, dark]
  const WHITE = 'rgb(255, 255, 255)';
  const BLUE = 'rgb(27, 58, 107)';
  const unlockRules = [
    ['body', 'background-color', 'rgb(238, 241, 245)', 'rgb(19, 23, 34)'],
    ['body', 'color', 'rgb(26, 32, 53)', 'rgb(231, 235, 242)'],
    ['.topbar', 'background-color', BLUE, BLUE],
    ['.topbar', 'color', WHITE, WHITE],
    ['#unlockScreen .card', 'background-color', WHITE, 'rgb(26, 32, 48)'],
    ['#unlockScreen .card', 'border-top-color', 'rgb(215, 221, 230)', 'rgb(42, 50, 66)'],
    ['#unlockScreen .lock-sub', 'color', 'rgb(91, 102, 117)', 'rgb(154, 165, 180)'],
    ['#unlockSecret', 'background-color', WHITE, 'rgb(19, 23, 34)'],
    ['#unlockSecret', 'color', 'rgb(26, 32, 53)', 'rgb(231, 235, 242)'],
    ['#enrollServer', 'border-top-color', 'rgb(195, 205, 217)', 'rgb(47, 56, 73)'],
    ['#lockBadge', 'background-color', 'rgb(238, 242, 248)', 'rgb(34, 44, 64)'],
    ['#lockBadge', 'color', BLUE, BLUE],
    ['#unlockError', 'color', 'rgb(180, 35, 24)', 'rgb(242, 184, 178)'],
    ['#unlockError', 'background-color', 'rgb(253, 242, 241)', 'rgb(42, 29, 29)'],
    ['#unlockError', 'border-top-color', 'rgb(243, 201, 196)', 'rgb(90, 43, 38)'],
    ['#unlockForm button', 'background-color', BLUE, BLUE],
    ['.strength__bar', 'background-color', 'rgb(226, 231, 238)', 'rgb(226, 231, 238)'],
    ['#toast', 'background-color', 'rgb(15, 34, 64)', 'rgb(15, 34, 64)'],
  ];
  const vaultRules = [
    ['.vault-head', 'background-color', WHITE, WHITE],
    ['.vault-head', 'border-bottom-color', 'rgb(215, 221, 230)', 'rgb(42, 50, 66)'],
    ['.search', 'background-color', 'rgba(0, 0, 0, 0)', 'rgb(19, 23, 34)'],
    ['.search', 'border-top-color', 'rgb(195, 205, 217)', 'rgb(47, 56, 73)'],
    ['.search > svg', 'color', 'rgb(91, 102, 117)', 'rgb(154, 165, 180)'],
    ['#search', 'color', 'rgb(26, 32, 53)', 'rgb(231, 235, 242)'],
    ['.row + .row', 'border-top-color', 'rgb(238, 241, 245)', 'rgb(238, 241, 245)'],
    ['.row__service', 'color', 'rgb(26, 32, 53)', 'rgb(231, 235, 242)'],
    ['.row__login', 'color', 'rgb(91, 102, 117)', 'rgb(154, 165, 180)'],
    ['.row__pass', 'color', BLUE, BLUE],
    ['.mini', 'background-color', WHITE, 'rgb(26, 32, 48)'],
    ['.mini', 'border-top-color', 'rgb(215, 221, 230)', 'rgb(42, 50, 66)'],
  ];
  const check = async (page, rules, column) => {
    const seen = [];
    for (const rule of rules) seen.push([rule[0], rule[1], await style(page, rule[0], rule[1])]);
    assert.deepEqual(seen, rules.map((r) => [r[0], r[1], r[column]]));
  };

  for (const [colorScheme, column] of [['light', 2], ['dark', 3]]) {
    test(`${colorScheme} scheme`, async () => {
      const page = await open({ colorScheme, replies: { is_enrolled: { ok: true }, unlock: { reject: 'x' } } });
      await page.locator('#unlockScreen').waitFor({ state: 'visible' });
      await page.click('#unlockForm button');
      await page.locator('#unlockError').waitFor({ state: 'visible' });
      await check(page, unlockRules, column);

      await setReply(page, 'unlock', { ok: ENTRIES });
      await page.click('#unlockForm button');
      await page.locator('#vaultScreen').waitFor({ state: 'visible' });
      assert.equal(await style(page, '.search', 'border-top-color'), BLUE, 'focused search frame');
      await page.locator('#search').blur();
      await check(page, vaultRules, column);
      await page.locator('.row').nth(1).hover();
      assert.equal(await style(page, '.row:nth-child(2)', 'background-color'), colorScheme === 'light' ? 'rgb(245, 247, 250)' : 'rgb(31, 38, 54)');
    });
  }
});

test('screenshots of each screen in both schemes', async () => {
  const names = [];
  for (const colorScheme of ['light', 'dark']) {
    const shot = async (page, name) => {
      await settle(page);
      await screenshot(page, `${name}-${colorScheme}`);
      names.push(`${name}-${colorScheme}.png`);
    };

    let page = await open({
      colorScheme,
      replies: { is_enrolled: { ok: false }, secret_strength: { ok: { level: 3, text: 'хороший' } }, enroll: { reject: 'Не удалось войти: проверьте сервер, логин и пароль.' } },
    });
    await page.locator('#enrollScreen').waitFor({ state: 'visible' });
    await shot(page, 'enroll');
    await page.fill('#enrollServer', 'https://vault.corp.example');
    await page.fill('#enrollLogin', 'ivan.petrov');
    await page.fill('#enrollAccPw', 'account');
    await page.type('#enrollSecret', 'correct horse');
    await page.click('#enrollForm button');
    await page.locator('#enrollError').waitFor({ state: 'visible' });
    await page.locator('#enrollForm button').scrollIntoViewIfNeeded();
    await shot(page, 'enroll-error');

    page = await open({ colorScheme, replies: { is_enrolled: { ok: true }, unlock: { reject: 'x' }, copy_password: { ok: null } } });
    await page.locator('#unlockScreen').waitFor({ state: 'visible' });
    await shot(page, 'unlock');
    await page.fill('#unlockSecret', 'wrong');
    await page.click('#unlockForm button');
    await page.locator('#unlockError').waitFor({ state: 'visible' });
    await shot(page, 'unlock-error');

    await setReply(page, 'unlock', { ok: [...ENTRIES, LONG] });
    await page.click('#unlockForm button');
    await page.locator('#vaultScreen').waitFor({ state: 'visible' });
    await page.locator('.row').nth(1).locator('.mini').first().click();
    await page.locator('.row').nth(1).locator('.mini').nth(1).click();
    await shot(page, 'vault');

    page = await openUnlocked({ colorScheme }, []);
    await shot(page, 'vault-empty');
  }
  for (const name of names) assert.ok(existsSync(join(artifactDir, name)), name);
});
