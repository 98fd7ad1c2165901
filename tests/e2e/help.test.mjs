// The help site in the real window: opened from the side menu over the whole
// page, served by the program itself, in English and French. Started by
// tests/suites/window_e2e.sh, which provides the display, the driver and a
// temporary home.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { paintedFrames, pngPixel, quitProgram, saveScreenshot, settled, startProgram, suiteEnv, until } from './support.mjs';

const { TARVO_BIN: bin } = suiteEnv('TARVO_BIN', 'TARVO_WEBDRIVER_URL', 'TARVO_SCREENSHOT_DIR');

/** A screenshot of the window once the help frame and the page around it have painted; answers it. */
async function screenshot(driver, name) {
  await paintedFrames(driver);
  await driver.switchTo().defaultContent();
  const shot = await saveScreenshot(driver, name);
  await driver.switchTo().frame(await driver.findElement(By.css('iframe[title="Help"]')));
  return shot;
}

describe('help', () => {
  let driver;

  before(async () => {
    driver = await startProgram(bin);
    // No device is remembered in this home, so the start-up opens the input
    // device dialog over the menu; Escape closes it.
    const dialogs = () => driver.findElements(By.css('[role=dialog]'));
    await until('the input device dialog', async () => (await dialogs()).length > 0);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await until('the input device dialog to close', async () => (await dialogs()).length === 0);
  });

  after(() => quitProgram(driver));

  async function openHelp() {
    const entry = await driver.findElements(By.css('button[data-dialog="help"]'));
    if (entry.length === 0) await driver.findElement(By.css('button[aria-label="Menu"]')).click();
    // The menu slides in; its entry takes clicks once it has arrived.
    await until("the side menu's help entry to take a click", async () => {
      await driver.findElement(By.css('button[data-dialog="help"]')).click();
      return true;
    });
    const frame = await until('the help frame', async () => (await driver.findElements(By.css('iframe[title="Help"]')))[0]);
    await driver.switchTo().frame(frame);
  }

  async function closeHelp() {
    // The overlay scales in: its button is where it looks only once that is over.
    await until('the help to finish opening', () =>
      driver.executeScript(`return document.getAnimations().every((a) => !a.effect?.target?.closest?.('.help'))`),
    );
    await driver.findElement(By.css('button[aria-label="Close help"]')).click();
    await until('the help to close', async () => (await driver.findElements(By.css('iframe[title="Help"]'))).length === 0);
  }

  /** The help document's state, read inside the frame once its script has taken over. */
  async function helpPage(title, activeNav = null) {
    // Read inside the frame, which may be between two documents meanwhile.
    return until(`the help page "${title}"`, async () => {
      const page = await driver.executeScript(`return {
          title: document.title,
          path: location.pathname,
          lang: document.documentElement.lang,
          dark: document.documentElement.classList.contains('dark'),
          // the heading's own text, without its anchor link
          h1: [...(document.querySelector('.VPDoc h1')?.childNodes ?? [])].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim() || null,
          hero: [...document.querySelectorAll('.VPHero .name, .VPHero .text, .VPHero .tagline, .VPHero .VPButton')].map((e) => e.textContent.trim()),
          sidebar: [...document.querySelectorAll('.VPSidebar .text')].map((e) => e.textContent.trim()),
          outline: document.querySelector('.VPDocAsideOutline .outline-title')?.textContent.trim() ?? null,
          ids: [...document.querySelectorAll('.vp-doc h1[id], .vp-doc h2[id], .vp-doc h3[id]')].map((e) => e.id),
          // one rule between sections: the theme's own above each second-level heading, no written one
          rules: [document.querySelectorAll('.vp-doc hr').length, [...document.querySelectorAll('.vp-doc h2')].filter((h) => getComputedStyle(h).borderTopStyle === 'none').length],
          hydrated: !!document.querySelector('#app')?.__vue_app__,
          activeNav: document.querySelector('.VPNavBarMenuLink.active')?.textContent.trim() ?? null,
          hashMap: typeof window.__VP_HASH_MAP__ === 'object',
          // every script, style sheet, font, image and link the document names
          resources: [...document.querySelectorAll('script[src], link[href], img[src], a[href]')].map((e) => e.src || e.href),
        }`);
      // The navigation bar follows the move a moment after the title.
      return page.title === title && page.hydrated && page.activeNav === activeNav ? page : null;
    });
  }

  test('opens over the whole window, served by the program, and moves between its languages', async () => {
    await openHelp();
    const home = await helpPage('TARVO', 'Home');
    assert.equal(home.path, '/help/index.html');
    assert.deepEqual(home.hero, ['TARVO', 'User Guide', 'Sound level measurement application', 'English', 'Français']);
    assert.equal(home.lang, 'en-US');
    assert.equal(home.dark, true);
    // The documents' own inline scripts ran under the page-file policy, which
    // refuses any other inline script.
    assert.equal(home.hashMap, true);
    const injected = await driver.executeScript(`
      const s = document.createElement('script');
      s.textContent = 'window.__injected = true';
      document.head.appendChild(s);
      return window.__injected === true;`);
    assert.equal(injected, false);
    const fonts = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       document.fonts.load('16px Inter').then((faces) => done(faces.length), (e) => done(String(e)));`,
    );
    assert.equal(fonts, 1, 'the Inter font loads from the program');
    // The navigation bar's controls keep clear of the overlay's close button.
    const controls = await driver.executeScript(`return [...document.querySelectorAll('.VPNavBar a, .VPNavBar button')]
      .map((e) => { const r = e.getBoundingClientRect(); return { what: e.textContent.trim() || e.getAttribute('aria-label'), left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width }; })
      .filter((r) => r.width > 0);`);
    await driver.switchTo().defaultContent();
    // Measured once the overlay has finished scaling in.
    await settled(driver);
    const close = await driver.executeScript(
      'return JSON.parse(JSON.stringify(document.querySelector(\'button[aria-label="Close help"]\').getBoundingClientRect()))',
    );
    const frame = await driver.findElement(By.css('iframe[title="Help"]'));
    const at = await driver.executeScript('return JSON.parse(JSON.stringify(arguments[0].getBoundingClientRect()))', frame);
    await driver.switchTo().frame(frame);
    const underClose = controls.filter(
      (c) =>
        c.left + at.left < close.right && close.left < c.right + at.left && c.top + at.top < close.bottom && close.top < c.bottom + at.top,
    );
    assert.deepEqual(
      underClose.map((c) => c.what),
      [],
      'controls under the close button',
    );

    // The picture shows the help, not the page before it: the hero's "English" button is the theme's blue.
    const english = await driver.executeScript(
      `const r = [...document.querySelectorAll('.VPHero .VPButton')][0].getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`,
    );
    const [r, g, b] = pngPixel(
      await screenshot(driver, 'help-home.png'),
      Math.round(english[0] + at.left),
      Math.round(english[1] + at.top),
    );
    assert.ok(b > r + 60 && b > g + 40, `help-home.png shows the help's "English" button: rgb(${r}, ${g}, ${b})`);

    // A move inside the site: its router loads the French page's module, the document stays.
    await driver.executeScript('window.__sameDocument = true');
    await driver.findElement(By.xpath('//a[contains(@class,"VPButton") and normalize-space()="Français"]')).click();
    const fr = await helpPage('TARVO - Guide utilisateur | TARVO', 'Français');
    assert.equal(await driver.executeScript('return window.__sameDocument === true'), true);
    assert.equal(fr.path, '/help/fr/');
    assert.equal(fr.h1, 'TARVO - Guide utilisateur');
    assert.equal(fr.lang, 'fr-FR');
    assert.deepEqual(fr.rules, [0, 0]);
    assert.equal(fr.outline, 'On this page');
    assert.deepEqual(fr.sidebar, ['Guide utilisateur', "Vue d'ensemble"]);
    for (const id of [
      'tarvo-guide-utilisateur',
      'barre-superieure',
      'menu-lateral',
      'set-time-intervals',
      'spectre-par-bandes-d-octave',
      'legende',
    ]) {
      assert.ok(fr.ids.includes(id), `anchor ${id} in ${fr.ids}`);
    }
    await screenshot(driver, 'help-fr.png');

    await driver.findElement(By.xpath('//nav//a[normalize-space()="English"]')).click();
    const en = await helpPage('TARVO - User Guide | TARVO', 'English');
    assert.equal(en.h1, 'TARVO - User Guide');
    assert.deepEqual(en.sidebar, ['User Guide', 'Overview']);
    assert.equal(en.lang, 'en-US');
    assert.deepEqual(en.rules, [0, 0]);
    for (const id of ['tarvo-user-guide', 'top-bar', 'left-menu', 'set-time-intervals', 'level-status', 'octave-band-spectrum', 'legend']) {
      assert.ok(en.ids.includes(id), `anchor ${id} in ${en.ids}`);
    }
    await screenshot(driver, 'help-en.png');

    // A full load of a guide in folder form is served by the page-file fallbacks.
    await driver.executeScript('location.href = "/help/fr/"');
    const loaded = await helpPage('TARVO - Guide utilisateur | TARVO', 'Français');
    assert.equal(await driver.executeScript('return window.__sameDocument'), null);
    assert.equal(loaded.h1, 'TARVO - Guide utilisateur');
    assert.equal(loaded.lang, 'fr-FR');
    // It names nothing outside the program's own help site.
    assert.ok(loaded.resources.length > 10);
    assert.deepEqual(
      loaded.resources.filter((r) => !r.startsWith('tarvo://localhost/help/')),
      [],
    );

    await driver.switchTo().defaultContent();
    // The layer covers the whole window: no part of the main page can be clicked.
    const covered = await driver.executeScript(`
      const layer = document.querySelector('iframe[title="Help"]').parentElement;
      const points = [[2, 2], [40, 40], [innerWidth / 2, innerHeight / 2], [innerWidth - 2, innerHeight - 2], [2, innerHeight - 2]];
      return points.every(([x, y]) => layer.contains(document.elementFromPoint(x, y)));`);
    assert.equal(covered, true);
    // Escape does not close it: two frames after the key, the help is there
    // and no transition (its closing) has begun.
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await paintedFrames(driver);
    assert.equal((await driver.findElements(By.css('iframe[title="Help"]'))).length, 1);
    assert.equal(
      await driver.executeScript('return document.getAnimations().every((a) => a.effect?.getTiming().iterations === Infinity)'),
      true,
    );
  });

  test('"Close help" closes it, and opening it again shows the home page', async () => {
    await closeHelp();
    assert.equal(await driver.getTitle(), 'Sonvara');

    await openHelp();
    const home = await helpPage('TARVO', 'Home');
    assert.equal(home.path, '/help/index.html');
    assert.equal(home.hero[0], 'TARVO');
    await driver.switchTo().defaultContent();
    await closeHelp();
  });
});
