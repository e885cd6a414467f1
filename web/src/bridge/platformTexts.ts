import { appIdentifier, buildPlatform, packaged, storeProductId } from 'virtual:veltora-config';

// The texts that name a facility of the desktop the program runs on (its theme and sign-in, its
// startup settings, where updates come from, dictation, notification settings, the software
// store), decided here once by the platform the program is built for. Everything else uses the
// same wording on every platform ("Ctrl", "tray").

export type BuildPlatform = 'linux' | 'windows';

/** What the build knows about itself. */
export interface BuildFacts {
  platform: BuildPlatform;
  /** Installed and updated by the system's package manager (the Debian package). */
  packaged: boolean;
  appIdentifier: string;
  storeProductId: string;
}

/** The system's own dictation: the key that starts it and how the program mentions it. */
export interface Dictation {
  /** The note after the hotkey line of Settings. */
  note: string;
  /** The add box's short hint. */
  hint: string;
  keys: readonly string[];
  /** The label of its row in the keyboard-shortcut list. */
  label: string;
}

export interface PlatformTexts {
  themeNote: string;
  startupHintNormal: string;
  startupHintLockedOff: string;
  /** The About section's note on updates; null where the update row speaks for itself. */
  updatesNote: string | null;
  /** Null where the desktop has no system dictation key. */
  dictation: Dictation | null;
  /** What to check when a test notification was sent but may not show. */
  notificationSettingsClause: string;
  /** The name the program registers under with the service, shown on its consent page. */
  oauthClientName: string;
  /** The rating card's link to the program's page in the software store, or null without one. */
  reviewUrl: string | null;
}

/** The Store's review page of the product, or null without an id. */
export function storeReviewUrl(productId: string | null | undefined): string | null {
  const id = (productId ?? '').trim();
  if (!id) return null;
  return `ms-windows-store://review/?ProductId=${encodeURIComponent(id)}`;
}

/** The software centre's page of the program (GNOME Software, KDE Discover), by its identifier. */
export function appstreamUrl(identifier: string | null | undefined): string | null {
  const id = (identifier ?? '').trim();
  return id ? `appstream://${id}` : null;
}

const platformTable: Record<BuildPlatform, (facts: BuildFacts) => PlatformTexts> = {
  windows: (facts) => ({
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
    reviewUrl: storeReviewUrl(facts.storeProductId),
  }),
  linux: (facts) => ({
    themeNote: "System follows your desktop's light/dark setting.",
    startupHintNormal: 'Start Veltora Tasks in the tray when you log in.',
    startupHintLockedOff: "Turned off in your desktop's startup settings. Turn it back on there.",
    // The direct-download program updates itself, and its update row says so.
    updatesNote: facts.packaged
      ? "Updates are delivered through your system's package manager."
      : null,
    dictation: null,
    notificationSettingsClause: 'check your system notification settings',
    oauthClientName: 'Veltora Tasks (Linux)',
    reviewUrl: appstreamUrl(facts.appIdentifier),
  }),
};

export function platformTextsFor(facts: BuildFacts): PlatformTexts {
  return platformTable[facts.platform](facts);
}

/** The texts of this build. */
export const platformTexts: PlatformTexts = platformTextsFor({
  platform: buildPlatform,
  packaged,
  appIdentifier,
  storeProductId,
});
