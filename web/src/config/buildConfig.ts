// Turns the shared build configuration (config/veltora.json) into what the page is built with:
// the constants of one profile and the content-security policy of index.html. Pure functions, so
// the build and the tests use the same code; reading the file is the build's job.

export interface VeltoraConfig {
  product: { name: string; version: string; identifier: string };
  storeProductId: string;
  devBackend: string;
  devServerPort: number;
  ipcOrigin: string;
  assetOrigin: string;
  localOrigin: string;
  profiles: Record<string, ServiceOrigins | undefined>;
}

export interface ServiceOrigins {
  apiOrigin: string;
  mcpOrigin: string;
  webAppOrigin: string;
  marketingOrigin: string;
  rootDomain: string;
}

/** The platform the program is built for, and whether the system's package manager installs it. */
export type BuildPlatform = 'linux' | 'windows';

export interface BuildTarget {
  platform: BuildPlatform;
  packaged: boolean;
}

/** The values the page may import from `virtual:veltora-config`. */
export interface PageConstants extends ServiceOrigins {
  profile: string;
  productName: string;
  appVersion: string;
  appIdentifier: string;
  buildPlatform: BuildPlatform;
  packaged: boolean;
  storeProductId: string;
  devBackend: string;
  ipcOrigin: string;
  assetOrigin: string;
  localOrigin: string;
}

export const DEFAULT_PROFILE = 'dev';

/** The placeholder in index.html that the build replaces with the policy. */
export const CSP_MARKER = '%VELTORA_CSP%';

const ORIGIN_KEYS = [
  'apiOrigin',
  'mcpOrigin',
  'webAppOrigin',
  'marketingOrigin',
  'rootDomain',
  'devBackend',
  'ipcOrigin',
  'assetOrigin',
] as const;

// Every origin ends up in the policy or in code that builds URLs from it, so a path, a trailing
// slash or a stray character in the configuration fails the build instead of the page.
function checkOrigin(key: string, value: unknown): void {
  let origin: string | undefined;
  try {
    origin = typeof value === 'string' ? new URL(value).origin : undefined;
  } catch {
    origin = undefined;
  }
  if (origin === undefined || origin === 'null' || origin !== value) {
    throw new Error(
      `build configuration: ${key} must be a bare origin like "https://host[:port]", got ${JSON.stringify(value)}`,
    );
  }
}

/**
 * The build target from the environment the native build sets (VELTORA_PLATFORM, VELTORA_PACKAGED);
 * a build of its own (tests, the dev server) is the direct-download Linux program.
 */
export function buildTargetFromEnv(env: Record<string, string | undefined>): BuildTarget {
  const platform = env.VELTORA_PLATFORM || 'linux';
  if (platform !== 'linux' && platform !== 'windows') {
    throw new Error(
      `VELTORA_PLATFORM must be "linux" or "windows", got ${JSON.stringify(platform)}`,
    );
  }
  const packaged = (env.VELTORA_PACKAGED ?? '').toLowerCase();
  if (!['', '0', '1', 'off', 'on', 'false', 'true'].includes(packaged)) {
    throw new Error(`VELTORA_PACKAGED must be true or false, got ${JSON.stringify(packaged)}`);
  }
  return { platform, packaged: ['1', 'on', 'true'].includes(packaged) };
}

const DIRECT_DOWNLOAD_LINUX: BuildTarget = { platform: 'linux', packaged: false };

export function resolvePageConstants(
  config: VeltoraConfig,
  profile: string,
  target: BuildTarget = DIRECT_DOWNLOAD_LINUX,
): PageConstants {
  const origins = Object.hasOwn(config.profiles, profile) ? config.profiles[profile] : undefined;
  if (!origins) {
    const known = Object.keys(config.profiles).join(', ');
    throw new Error(`build configuration has no profile "${profile}" (known: ${known})`);
  }
  const constants: PageConstants = {
    profile,
    productName: config.product.name,
    appVersion: config.product.version,
    appIdentifier: config.product.identifier,
    buildPlatform: target.platform,
    packaged: target.packaged,
    storeProductId: config.storeProductId,
    apiOrigin: origins.apiOrigin,
    mcpOrigin: origins.mcpOrigin,
    webAppOrigin: origins.webAppOrigin,
    marketingOrigin: origins.marketingOrigin,
    rootDomain: origins.rootDomain,
    devBackend: config.devBackend,
    ipcOrigin: config.ipcOrigin,
    assetOrigin: config.assetOrigin,
    localOrigin: config.localOrigin,
  };
  for (const key of ORIGIN_KEYS) checkOrigin(key, constants[key]);
  return constants;
}

function sources(...list: string[]): string {
  return [...new Set(list)].join(' ');
}

/** The page's policy, directive by directive. In the dev profile several origins coincide. */
export function contentSecurityPolicy(c: PageConstants): string {
  return [
    `default-src 'self'`,
    `img-src ${sources(`'self'`, 'data:', 'blob:', 'asset:', c.assetOrigin)}`,
    `style-src 'self' 'unsafe-inline'`,
    `connect-src ${sources(`'self'`, 'ipc:', c.ipcOrigin, c.apiOrigin, c.mcpOrigin, 'http://127.0.0.1:*', c.devBackend)}`,
    `frame-src blob:`,
    `object-src 'none'`,
    `base-uri 'none'`,
  ].join('; ');
}

function escapeAttribute(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

/** Puts the policy into the page's meta element; the page must name the marker exactly once. */
export function injectPolicy(html: string, policy: string): string {
  const parts = html.split(CSP_MARKER);
  if (parts.length !== 2) {
    throw new Error(
      `index.html must contain ${CSP_MARKER} exactly once (found ${parts.length - 1} times)`,
    );
  }
  return parts.join(escapeAttribute(policy));
}

/** The module text behind `virtual:veltora-config`: one named export per constant. */
export function pageConstantsModule(c: PageConstants): string {
  return Object.entries(c)
    .map(([name, value]) => `export const ${name} = ${JSON.stringify(value)};\n`)
    .join('');
}
