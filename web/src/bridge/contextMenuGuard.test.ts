import { describe, expect, it } from 'vitest';
import { allowsContextMenu, installContextMenuGuard } from './contextMenuGuard';

function rightClick(target: EventTarget): boolean {
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

describe('installContextMenuGuard', () => {
  it.each([
    ['plain text', '<p id="t">Hello</p>', true],
    ['a button', '<button id="t">Go</button>', true],
    ['a checkbox', '<input id="t" type="checkbox">', true],
    ['a submit input', '<input id="t" type="SUBMIT">', true],
    ['a range input', '<input id="t" type="range">', true],
    ['a file input', '<input id="t" type="file">', true],
    ['a text input', '<input id="t" type="text">', false],
    ['an input without a type', '<input id="t">', false],
    ['an email input', '<input id="t" type="email">', false],
    ['an input of an unknown type', '<input id="t" type="bogus">', false],
    ['a text area', '<textarea id="t"></textarea>', false],
    ['a content-editable block', '<div contenteditable id="t">x</div>', false],
    [
      'text inside a content-editable block',
      '<div contenteditable="true"><b id="t">x</b></div>',
      false,
    ],
    ['plaintext-only editing', '<div contenteditable="plaintext-only" id="t">x</div>', false],
    [
      'inside contenteditable="false"',
      '<div contenteditable="false"><span id="t">x</span></div>',
      true,
    ],
    [
      'editable inside a non-editable block',
      '<div contenteditable="false"><span contenteditable id="t">x</span></div>',
      false,
    ],
    [
      'a non-editable island inside an editable block',
      '<div contenteditable><span contenteditable="false" id="t">x</span></div>',
      true,
    ],
    ['a label around a text input', '<label id="t">Name <input type="text"></label>', true],
  ])('on %s: suppressed %s', (_name, html, suppressed) => {
    document.body.innerHTML = html;
    const remove = installContextMenuGuard();
    expect(rightClick(document.getElementById('t')!)).toBe(suppressed);
    remove();
  });

  it('suppresses targets that are not elements', () => {
    expect(allowsContextMenu(document)).toBe(false);
    expect(allowsContextMenu(window)).toBe(false);
    expect(allowsContextMenu(document.createTextNode('x'))).toBe(false);
    expect(allowsContextMenu(null)).toBe(false);
  });

  it('stops suppressing once removed', () => {
    document.body.innerHTML = '<p id="t">Hello</p>';
    const remove = installContextMenuGuard();
    remove();
    expect(rightClick(document.getElementById('t')!)).toBe(false);
  });

  it('guards only the given target', () => {
    document.body.innerHTML = '<section id="inside"><p id="t">a</p></section><p id="o">b</p>';
    const remove = installContextMenuGuard(document.getElementById('inside')!);
    expect(rightClick(document.getElementById('t')!)).toBe(true);
    expect(rightClick(document.getElementById('o')!)).toBe(false);
    remove();
  });
});
