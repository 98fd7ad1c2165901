// What a person does in the page's dialogs, menu and top bar.
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { until } from './wait.mjs';

// What a person does in the page's dialogs, menu and top bar, on the driver
// `current()` answers (a test may start the program more than once).
export function pageControls(current) {
  /**
   * Waits until no dialog is fading in or out: one that is leaving is still in
   * the page for its fade, and its buttons would take clicks meant for the one
   * beneath.
   */
  async function dialogsSettled() {
    await until('the dialogs to settle', () =>
      current().executeScript(`return document.getAnimations().every((a) => {
        const target = a.effect?.target;
        const inDialog = target && (target.closest('[role=dialog]') || target.querySelector('[role=dialog]'));
        return !inDialog || a.effect.getTiming().iterations === Infinity;
      })`),
    );
  }

  /** Titles of the open dialogs, bottom to top. */
  async function openDialogs() {
    await dialogsSettled();
    return current().executeScript(`return [...document.querySelectorAll('[role=dialog] .title')].map((t) => t.textContent.trim());`);
  }

  async function dialogsAre(expected, what) {
    let seen;
    await until(`${what}: dialogs ${JSON.stringify(expected)}`, async () => {
      seen = await openDialogs();
      return JSON.stringify(seen) === JSON.stringify(expected);
    }).catch(() => assert.deepEqual(seen, expected, what));
  }

  /** A button of the topmost dialog, by its text. */
  async function dialogButton(text) {
    await dialogsSettled();
    const found = await current().findElements(By.xpath(`//div[@role='dialog']//button[normalize-space()='${text}']`));
    assert.ok(found.length > 0, `a dialog button "${text}"`);
    return found.at(-1);
  }

  const press = async (text) => (await dialogButton(text)).click();

  /** Replaces a field's text as a person does: select all, delete, type. */
  async function typeInto(id, text) {
    const field = await current().findElement(By.id(id));
    await field.click();
    await current().executeScript('arguments[0].select()', field);
    await field.sendKeys(Key.BACK_SPACE, text);
    return field;
  }

  /** The text of the topmost dialog's body. */
  const dialogText = () =>
    current().executeScript(`const d = [...document.querySelectorAll('[role=dialog]')].at(-1); return d ? d.innerText : '';`);

  async function menu(dialog) {
    if ((await current().findElements(By.css(`button.entry[data-dialog=${dialog}]`))).length === 0) {
      await current().findElement(By.css('button[aria-label=Menu]')).click();
    }
    // The menu slides in: its entries take clicks once they are in place.
    await until(`the menu entry ${dialog} to take a click`, () => clicked(By.css(`button.entry[data-dialog=${dialog}]`)));
  }

  /** Clicks an element; throws while it is not there or takes no click (`until` tries again). */
  const clicked = async (locator) => {
    await current().findElement(locator).click();
    return true;
  };

  const escape = () => current().actions().sendKeys(Key.ESCAPE).perform();

  /** Answers the login dialog when it shows; it must show when `asked` is true. */
  async function logInIfAsked(asked, password = process.env.TARVO_ADMIN_PASSWORD) {
    const titles = await openDialogs();
    if (!titles.includes('Admin Access Required')) return assert.equal(asked, false, 'the login was asked for');
    assert.equal(asked, true, 'no login while the last one is kept');
    await typeInto('admin-password', password);
    await press('Unlock');
  }

  /** Shows the top bar (it shows with the side menu), clear of the notifications over it. */
  async function openTopBar() {
    for (const close of await current().findElements(By.css('[role=alert] button[aria-label="Close notification"]'))) {
      await close.click().catch(() => {}); // gone by itself meanwhile
    }
    if ((await current().findElements(By.css('nav.side-panel'))).length === 0) {
      await current().findElement(By.css('button[aria-label=Menu]')).click();
    }
  }

  /** Presses a top-bar button. */
  async function topBar(label) {
    await openTopBar();
    await until(`the button "${label}" to take a click`, () => clicked(By.css(`button[aria-label="${label}"]`)));
  }

  return {
    dialogsSettled,
    openDialogs,
    dialogsAre,
    dialogButton,
    press,
    typeInto,
    dialogText,
    menu,
    escape,
    logInIfAsked,
    openTopBar,
    topBar,
  };
}

/** The texts of the notifications shown now, oldest first. */
export const toasts = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('[role=alert] .message')].map((m) => m.textContent)`);

/** Waits for a notification that holds every one of `parts`; answers its text. */
export async function toastWith(driver, parts, ms = 30000) {
  let last = [];
  await until(
    `a notification with ${JSON.stringify(parts)}`,
    async () => (last = await toasts(driver)).some((t) => parts.every((p) => t.includes(p))),
    ms,
  ).catch((error) => assert.fail(`${error.message} (seen ${JSON.stringify(last)})`));
  return last.find((t) => parts.every((p) => t.includes(p)));
}
