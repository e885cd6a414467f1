import { describe, expect, it } from 'vitest';
import { shortenIdeaTitle, splitIdeaText } from './ideaText';

const words = (n: number) => 'word '.repeat(n).trimEnd();

describe('splitIdeaText', () => {
  const line121 = 'a'.repeat(121);
  const long600 = 'b'.repeat(600);
  const words600 = words(120); // 599 characters of five-letter words

  it.each([
    ['empty', '   \n  ', { title: '', description: null }],
    [
      'a short line, trimmed',
      '  Offer a dark theme  ',
      { title: 'Offer a dark theme', description: null },
    ],
    ['exactly 120 characters', 'x'.repeat(120), { title: 'x'.repeat(120), description: null }],
    [
      'a short first line and more lines',
      'Dark theme\nfor night owls\n\nand the tray  ',
      { title: 'Dark theme', description: 'for night owls\n\nand the tray' },
    ],
    ['a first line alone', 'Dark theme\n   ', { title: 'Dark theme', description: null }],
    [
      'Windows line ends',
      'Dark theme\r\nfor night owls',
      { title: 'Dark theme', description: 'for night owls' },
    ],
    [
      'a first line of exactly 500 characters',
      `${'c'.repeat(500)}\nmore`,
      { title: 'c'.repeat(500), description: 'more' },
    ],
  ])('%s', (_name, text, expected) => {
    expect(splitIdeaText(text)).toEqual(expected);
  });

  it('cuts one line of 121 characters to a title of at most 120 and keeps it as description', () => {
    const { title, description } = splitIdeaText(line121);
    expect(title.length).toBeLessThanOrEqual(120);
    expect(title.endsWith('…')).toBe(true);
    expect(description).toBe(line121);
  });

  it.each([
    ['without spaces', long600],
    ['of words', words600],
  ])(
    'cuts a first line of 600 characters %s to at most 500 and keeps the whole text',
    (_n, first) => {
      const text = `${first}\nsecond line`;
      const { title, description } = splitIdeaText(text);
      expect(title.length).toBeLessThanOrEqual(500);
      expect(title.endsWith('…')).toBe(true);
      expect(first.startsWith(title.slice(0, -1))).toBe(true);
      expect(description).toBe(text);
    },
  );
});

describe('shortenIdeaTitle', () => {
  it.each([
    ['a text that fits stays', 'Short one', 20, 'Short one'],
    ['exactly the limit stays', 'abcdefghij', 10, 'abcdefghij'],
    // First 9 characters "abcdef gh"; the space at 6 lies past half of 10.
    ['cuts at the last space past the middle', 'abcdef ghijkl', 10, 'abcdef…'],
    // First 9 characters "ab cdefgh"; the space at 2 is not past the middle.
    ['cuts hard when the space is early', 'ab cdefghijkl', 10, 'ab cdefgh…'],
    // First 9 characters "abcd     " become "abcd" before the ellipsis.
    ['drops trailing blanks before the ellipsis', 'abcd         z', 10, 'abcd…'],
    // A space exactly at half the limit does not count.
    ['a space at exactly half is not past it', 'abcde fghijkl', 10, 'abcde fgh…'],
  ])('%s', (_name, text, limit, expected) => {
    expect(shortenIdeaTitle(text, limit)).toBe(expected);
  });

  it('never cuts a character outside the basic plane in two', () => {
    const title = shortenIdeaTitle(`${'a'.repeat(8)}😀😀😀`, 10);
    expect(title).toBe(`${'a'.repeat(8)}…`);
    expect(title.length).toBeLessThanOrEqual(10);
  });

  it.each([120, 500])('is never longer than the limit %i', (limit) => {
    for (const text of [words(200), 'z'.repeat(1000), `${'q '.repeat(400)}`]) {
      expect(shortenIdeaTitle(text, limit).length).toBeLessThanOrEqual(limit);
    }
  });
});
