import {
  apiOrigin,
  marketingOrigin,
  mcpOrigin,
  storeProductId as configuredStoreProductId,
  webAppOrigin as configuredWebAppOrigin,
} from 'virtual:veltora-config';
import { platformTexts } from './platformTexts';

// Service constants of the build profile (config/veltora.json).

/** The REST base of the service. */
export const apiBaseUrl = `${apiOrigin}/api`;
/** The web application's origin, without a trailing slash. */
export const webAppOrigin = configuredWebAppOrigin;
/** The marketing website's origin. */
export { marketingOrigin };
/** The program's Store product identifier. */
export const storeProductId = configuredStoreProductId;
/** The service's MCP endpoint: where OAuth discovery starts, and the resource indicator. */
export const oauthResourceUrl = `${mcpOrigin}/mcp`;
/** The name the service shows on its consent page: the build platform's own. */
export const oauthClientName = platformTexts.oauthClientName;
export const oauthScope = 'tasks';

export type PlatformKind = 'macos' | 'windows' | 'other';

/** The platform named by a user agent text. */
export function platformKindOf(userAgent: string): PlatformKind {
  if (/macintosh/i.test(userAgent)) return 'macos';
  if (/windows/i.test(userAgent)) return 'windows';
  return 'other';
}

function currentUserAgent(): string {
  try {
    return typeof navigator !== 'undefined' && typeof navigator.userAgent === 'string'
      ? navigator.userAgent
      : '';
  } catch {
    return '';
  }
}

/**
 * The platform the texts and shortcuts are written for. Everything but "macos" uses the Windows
 * forms ("Ctrl", "tray"), which is what this program's web views get.
 */
export const platformKind: PlatformKind = platformKindOf(currentUserAgent());
export const isMac = platformKind === 'macos';

/** "loopback" for an http(s) redirect URI, "scheme" for a private-use scheme. */
export function redirectKind(redirectUri: string): 'loopback' | 'scheme' {
  return /^https?:\/\//i.test(redirectUri) ? 'loopback' : 'scheme';
}
