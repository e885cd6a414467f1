import { describe, expect, it } from 'vitest';
import { placeMenu, type Box } from './menuPlacement';

// A row's actions button at the right of a 1280 x 800 window, its menu 234 x 380.
const menu = { width: 234, height: 380 };
const options = { gap: 5, margin: 8, marginX: 8, preferRight: true };
const button = (top: number, left = 1240): Box => ({
  left,
  right: left + 20,
  top,
  bottom: top + 20,
});
const win: Box = { left: 0, top: 0, right: 1280, bottom: 800 };

describe('placeMenu', () => {
  it.each([
    ['room below: down', button(100), win, { alignRight: true, up: false, maxHeight: null }],
    ['just enough below', button(387), win, { alignRight: true, up: false, maxHeight: null }],
    [
      'short below, room above: up',
      button(393),
      win,
      { alignRight: true, up: true, maxHeight: null },
    ],
    ['near the bottom: up', button(700), win, { alignRight: true, up: true, maxHeight: null }],
    [
      'a short column, roomier below: down, cut',
      button(200),
      { ...win, top: 40, bottom: 420 },
      { alignRight: true, up: false, maxHeight: 187 },
    ],
    [
      'a short column, roomier above: up, cut',
      button(300),
      { ...win, top: 40, bottom: 420 },
      { alignRight: true, up: true, maxHeight: 247 },
    ],
    [
      'the column starts low: what is above it does not count',
      button(650),
      { ...win, top: 300 },
      { alignRight: true, up: true, maxHeight: 337 },
    ],
    [
      'a button near the left edge: lined up with its left edge',
      button(100, 60),
      win,
      { alignRight: false, up: false, maxHeight: null },
    ],
    [
      'fits neither way sideways: the preferred edge',
      button(100, 60),
      { ...win, right: 200 },
      { alignRight: true, up: false, maxHeight: null },
    ],
  ])('%s', (_name, anchor, bounds, expected) => {
    expect(placeMenu(anchor, menu, bounds, options)).toEqual(expected);
  });
});
