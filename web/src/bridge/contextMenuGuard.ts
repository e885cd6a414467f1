/** Input types that are not text fields: the browser's menu stays suppressed on them. */
export const editableTargetTypes: readonly string[] = [
  'button',
  'checkbox',
  'color',
  'file',
  'hidden',
  'image',
  'radio',
  'range',
  'reset',
  'submit',
];

function isElement(value: unknown): value is Element {
  return typeof value === 'object' && value !== null && (value as Node).nodeType === 1;
}

/** Whether a right-click on the target may show the browser's own (edit) menu. */
export function allowsContextMenu(target: EventTarget | null): boolean {
  if (!isElement(target)) return false;
  const field = target.closest('input, textarea, [contenteditable]');
  if (!field) return false;
  switch (field.localName) {
    case 'textarea':
      return true;
    case 'input':
      return !editableTargetTypes.includes((field as HTMLInputElement).type.toLowerCase());
    default:
      return field.getAttribute('contenteditable') !== 'false';
  }
}

/**
 * Suppresses the browser's context menu (reload, inspect, …) everywhere except in editable
 * fields, where cut, copy and paste stay available. Returns a function that removes the guard.
 */
export function installContextMenuGuard(target: EventTarget = document): () => void {
  const onContextMenu = (event: Event) => {
    if (!allowsContextMenu(event.target)) event.preventDefault();
  };
  target.addEventListener('contextmenu', onContextMenu);
  return () => target.removeEventListener('contextmenu', onContextMenu);
}
