// Writes a field's shown text from the stored value, except while the person
// is typing in it: a re-rendered value (say, with one decimal) would move the
// caret and rewrite what is being typed. Leaving the field shows the stored
// value again.
export function shownValue(node: HTMLInputElement, text: string) {
  let latest = text;
  const show = () => {
    if (node.value !== latest) node.value = latest;
  };
  // After the change that leaving the field commits has reached the store.
  const onBlur = () => queueMicrotask(show);
  show();
  node.addEventListener('blur', onBlur);
  return {
    update(next: string) {
      latest = next;
      if (document.activeElement !== node) show();
    },
    destroy() {
      node.removeEventListener('blur', onBlur);
    },
  };
}
