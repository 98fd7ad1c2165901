// Writes a field's shown text from the stored value, except for the change
// that the person's own typing in the focused field caused: a re-rendered
// value (say, with one decimal) would move the caret and rewrite what is being
// typed. Every other change (an arrow of a stepper, held or pressed; a load)
// shows at once, so the field always shows what a save would store once it is
// left. Leaving the field shows the stored value again.
export function shownValue(node: HTMLInputElement, text: string) {
  let latest = text;
  // Set by an input event, cleared once the updates it caused have run.
  let typing = false;
  let typingTimer: ReturnType<typeof setTimeout> | undefined;
  const show = () => {
    if (node.value !== latest) node.value = latest;
  };
  const onInput = () => {
    typing = true;
    clearTimeout(typingTimer);
    typingTimer = setTimeout(() => (typing = false));
  };
  // After the change that leaving the field commits has reached the store.
  const onBlur = () => queueMicrotask(show);
  show();
  node.addEventListener('input', onInput);
  node.addEventListener('blur', onBlur);
  return {
    update(next: string) {
      latest = next;
      if (!typing || document.activeElement !== node) show();
    },
    destroy() {
      clearTimeout(typingTimer);
      node.removeEventListener('input', onInput);
      node.removeEventListener('blur', onBlur);
    },
  };
}
