// Keeps the keyboard inside the topmost open layer (a dialog or the help
// overlay): the layer takes the focus when it opens, Tab and Shift-Tab cycle
// inside it, everything else in the page is inert (takes neither focus nor
// clicks), and the focus goes back to what opened the layer once it closes.
//
// Layers of a higher level stay above those of a lower one whatever the order
// in which they open: the help overlay (level 2) stays on top of a dialog
// (level 1) that opens beneath it.

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type=hidden])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'iframe',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

/**
 * Moves the focus to `el` for a keyboard user, with its ring shown: a focus
 * moved by the page does not always count as one the keyboard made.
 */
export function focusShown(el: HTMLElement): void {
  el.classList.add('focus-shown');
  el.addEventListener('blur', () => el.classList.remove('focus-shown'), { once: true });
  el.focus({ preventScroll: true });
}

interface Layer {
  container: HTMLElement;
  level: number;
  opener: Element | null;
  order: number;
}

let layers: Layer[] = [];
let made = 0;
let inerted: HTMLElement[] = [];

function topmost(): Layer | undefined {
  return layers.reduce<Layer | undefined>(
    (top, layer) => (!top || layer.level > top.level || (layer.level === top.level && layer.order > top.order) ? layer : top),
    undefined,
  );
}

/** The elements of `container` that Tab reaches, in document order. */
export function tabStops(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => !el.dataset.focusGuard && el.getClientRects().length > 0 && !el.closest('[inert]'),
  );
}

/** Everything outside the topmost layer becomes inert; earlier marks are lifted first. */
function applyInert(): void {
  for (const el of inerted) el.inert = false;
  inerted = [];
  const top = topmost();
  if (!top) return;
  for (let node: HTMLElement = top.container; node.parentElement && node !== document.body; node = node.parentElement) {
    for (const sibling of node.parentElement.children) {
      if (sibling === node || !(sibling instanceof HTMLElement) || sibling.inert) continue;
      if (sibling.tagName === 'SCRIPT') continue;
      sibling.inert = true;
      inerted.push(sibling);
    }
  }
}

function focusInto(layer: Layer, initial?: HTMLElement | null): void {
  const target = (initial && tabStops(initial)[0]) || tabStops(layer.container)[0] || layer.container;
  target.focus({ preventScroll: true });
}

/**
 * A focusable stop at either end of the layer that sends Tab round to the
 * other end; `scroll`: the stop reached is scrolled into view, as Tab does.
 */
function guard(layer: Layer, end: 'start' | 'end', scroll = false): HTMLElement {
  const el = document.createElement('span');
  el.tabIndex = 0;
  el.dataset.focusGuard = end;
  el.style.cssText = 'position:fixed;width:1px;height:1px;overflow:hidden;clip-path:inset(50%);';
  el.addEventListener('focus', (event) => {
    const stops = tabStops(layer.container);
    if (stops.length === 0) return layer.container.focus({ preventScroll: true });
    const from = event.relatedTarget instanceof Node && layer.container.contains(event.relatedTarget);
    // Leaving past one end wraps to the other; arriving from outside enters at the near end.
    const first = end === 'start' ? !from : from;
    (first ? stops[0] : stops[stops.length - 1]).focus({ preventScroll: !scroll });
  });
  return el;
}

/**
 * Tab past the page's last stop, or Shift-Tab before its first, goes round to
 * the other end inside the page, as in a dialog. Without these stops the web
 * view hands the focus out of the page to the window, where no control shows
 * it, and only the next Tab brings it back. While a layer is open the stops
 * are inert like the rest of the page. The answer removes them.
 */
export function wrapPageFocus(page: HTMLElement = document.body): () => void {
  const layer: Layer = { container: page, level: 0, opener: null, order: 0 };
  const start = guard(layer, 'start', true);
  const end = guard(layer, 'end', true);
  // At the top of the view wherever they stand in the page: reaching one
  // never scrolls the page to the page's end.
  for (const el of [start, end]) Object.assign(el.style, { top: '0', left: '0' });
  page.prepend(start);
  page.append(end);
  return () => {
    start.remove();
    end.remove();
  };
}

/**
 * Holds the focus in `container` while the layer is open; the answer releases
 * it. `initial` is where the focus goes first (its first stop), else the
 * layer's first stop, else the container itself.
 */
export function holdFocus(container: HTMLElement, level: number, initial?: HTMLElement | null): () => void {
  // Focus lost to the page while a layer is open (a control in it disabled)
  // was last inside that layer: the new one goes back where that one came from.
  const active = document.activeElement;
  const lost = !active || active === document.body;
  const opener = lost ? (topmost()?.container ?? active) : active;
  const layer: Layer = { container, level, opener, order: ++made };
  container.inert = false; // reopened while it was still fading out
  if (!container.hasAttribute('tabindex')) container.tabIndex = -1;
  const start = guard(layer, 'start');
  const end = guard(layer, 'end');
  container.prepend(start);
  container.append(end);
  layers.push(layer);
  applyInert();
  if (topmost() === layer) focusInto(layer, initial);

  return () => {
    const wasTop = topmost() === layer;
    layers = layers.filter((l) => l !== layer);
    start.remove();
    end.remove();
    // It may stay on screen a moment longer while it fades out.
    container.inert = true;
    // A layer opened from inside this one goes back to where this one came from.
    for (const other of layers) {
      if (other.opener && container.contains(other.opener)) other.opener = layer.opener;
    }
    applyInert();
    if (!wasTop) return;
    const next = topmost();
    const opener = layer.opener instanceof HTMLElement && layer.opener.isConnected ? layer.opener : null;
    if (opener && !opener.closest('[inert]') && (!next || next.container.contains(opener))) opener.focus({ preventScroll: true });
    else if (next) focusInto(next);
    else (document.activeElement as HTMLElement | null)?.blur?.();
  };
}
