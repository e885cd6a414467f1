import { describe, expect, it } from 'vitest';
import { addBoxHint } from '../tasks/AddTaskBox';
import {
  appstreamUrl,
  platformTexts,
  platformTextsFor,
  storeReviewUrl,
  type BuildFacts,
} from './platformTexts';

const facts = (over: Partial<BuildFacts>): BuildFacts => ({
  platform: 'linux',
  packaged: false,
  appIdentifier: 'example.veltora.tasks',
  storeProductId: '9NVELTORATSK',
  ...over,
});

describe('platform texts', () => {
  it('Windows keeps the wording that names its own facilities', () => {
    const t = platformTextsFor(facts({ platform: 'windows' }));
    expect(t).toEqual({
      themeNote: 'System follows your Windows light/dark setting.',
      startupHintNormal: 'Start Veltora Tasks in the tray when you sign in to Windows.',
      startupHintLockedOff:
        'Turned off in Windows Task Manager, on the Startup apps tab. Turn it back on there.',
      updatesNote: 'Updates are delivered through the Microsoft Store.',
      dictation: {
        note: 'Press Win+H in the box to dictate.',
        hint: 'Win+H: dictate',
        keys: ['Win', 'H'],
        label: "Dictate into any box, using Windows' own speech input",
      },
      notificationSettingsClause: 'check Focus assist, and notification settings for Veltora Tasks',
      oauthClientName: 'Veltora Tasks (Windows)',
      reviewUrl: 'ms-windows-store://review/?ProductId=9NVELTORATSK',
    });
    // Packaging does not change the Store's note.
    expect(platformTextsFor(facts({ platform: 'windows', packaged: true }))).toEqual(t);
  });

  it.each([
    ['direct download', false, null],
    ['packaged', true, "Updates are delivered through your system's package manager."],
  ])('Linux (%s) names the desktop instead', (_name, packaged, updatesNote) => {
    expect(platformTextsFor(facts({ packaged }))).toEqual({
      themeNote: "System follows your desktop's light/dark setting.",
      startupHintNormal: 'Start Veltora Tasks in the tray when you log in.',
      startupHintLockedOff: "Turned off in your desktop's startup settings. Turn it back on there.",
      updatesNote,
      dictation: null,
      notificationSettingsClause: 'check your system notification settings',
      oauthClientName: 'Veltora Tasks (Linux)',
      reviewUrl: 'appstream://example.veltora.tasks',
    });
  });

  it('this build is the direct-download Linux program', () => {
    expect(platformTexts).toEqual(platformTextsFor(facts({})));
  });

  it.each([
    [' 9NABC ', 'ms-windows-store://review/?ProductId=9NABC'],
    ['a b', 'ms-windows-store://review/?ProductId=a%20b'],
    ['   ', null],
  ])('storeReviewUrl(%j)', (id, url) => expect(storeReviewUrl(id)).toBe(url));

  it.each([
    ['example.veltora.tasks', 'appstream://example.veltora.tasks'],
    ['', null],
  ])('appstreamUrl(%j)', (id, url) => expect(appstreamUrl(id)).toBe(url));

  it.each([
    ['windows', true, 'Tab: quick · ✨: AI · Win+H: dictate'],
    ['windows', false, 'Tab to parse · Win+H: dictate'],
    ['linux', true, 'Tab: quick · ✨: AI'],
    ['linux', false, 'Tab to parse'],
  ] as const)('the add box hint on %s (AI parse %s)', (platform, smart, hint) => {
    expect(addBoxHint(smart, platformTextsFor(facts({ platform })))).toBe(hint);
  });
});
