import { describe, expect, it } from 'vitest';
import { revealPadding } from './stickyInsets';

const none = { listOffset: 0, rowExcess: 0, viewExcess: 0 };

describe('revealPadding', () => {
  it.each([
    ['whole insets, no drift: as they are', { top: 48, bottom: 0 }, none, { top: 48, bottom: 0 }],
    [
      'a header of 40.5 px: the row clears all of it',
      { top: 40.5, bottom: 0 },
      none,
      { top: 41, bottom: 0 },
    ],
    [
      'the list half a pixel below its offset: less above, more below',
      { top: 40.5, bottom: 0 },
      { ...none, listOffset: 0.5 },
      { top: 40, bottom: 1 },
    ],
    [
      'the list half a pixel above its offset: more above',
      { top: 40, bottom: 0 },
      { ...none, listOffset: -0.5 },
      { top: 41, bottom: 0 },
    ],
    [
      'a row a quarter pixel taller in a view half a pixel shorter than counted',
      { top: 0, bottom: 0 },
      { listOffset: 0, rowExcess: 0.25, viewExcess: 0.5 },
      { top: 0, bottom: 1 },
    ],
    [
      'everything against it at once',
      { top: 0, bottom: 12.25 },
      { listOffset: 0.5, rowExcess: 0.5, viewExcess: 0.5 },
      { top: 0, bottom: 14 },
    ],
    [
      'a row drawn shorter than counted does not pull the row lower',
      { top: 0, bottom: 0 },
      { ...none, rowExcess: -0.5 },
      { top: 0, bottom: 0 },
    ],
    [
      'float noise of a measured size is not a pixel more',
      { top: 40.0000001, bottom: 0 },
      { ...none, viewExcess: 1e-9 },
      { top: 40, bottom: 0 },
    ],
  ])('%s', (_name, insets, drift, expected) => {
    expect(revealPadding(insets, drift)).toEqual(expected);
  });
});
