import * as pageConstants from 'virtual:veltora-config';
import { describe, expect, it } from 'vitest';
import sharedConfig from '../../../config/veltora.json';
import {
  CSP_MARKER,
  contentSecurityPolicy,
  injectPolicy,
  pageConstantsModule,
  buildTargetFromEnv,
  resolvePageConstants,
  type VeltoraConfig,
} from './buildConfig';

const base: VeltoraConfig = {
  product: { name: 'Veltora Tasks', version: '0.3.31', identifier: 'example.veltora.tasks' },
  storeProductId: '9NVELTORATSK',
  devBackend: 'http://localhost:3001',
  devServerPort: 5181,
  ipcOrigin: 'http://ipc.localhost',
  assetOrigin: 'http://asset.localhost',
  localOrigin: 'app://localhost',
  profiles: {
    release: {
      apiOrigin: 'https://api.veltora.example',
      mcpOrigin: 'https://mcp.veltora.example',
      webAppOrigin: 'https://app.veltora.example',
      marketingOrigin: 'https://www.veltora.example',
      rootDomain: 'https://veltora.example',
    },
    dev: {
      apiOrigin: 'http://localhost:3001',
      mcpOrigin: 'http://localhost:3001',
      webAppOrigin: 'http://localhost:3001',
      marketingOrigin: 'http://localhost:3001',
      rootDomain: 'http://localhost:3001',
    },
  },
};

describe('contentSecurityPolicy', () => {
  it.each([
    [
      'release',
      "default-src 'self'; img-src 'self' data: blob: asset: http://asset.localhost; style-src 'self' 'unsafe-inline'; " +
        "connect-src 'self' ipc: http://ipc.localhost https://api.veltora.example https://mcp.veltora.example " +
        "http://127.0.0.1:* http://localhost:3001; frame-src blob:; object-src 'none'; base-uri 'none'",
    ],
    [
      // The API, MCP and development origins are one and the same here; each source is listed once.
      'dev',
      "default-src 'self'; img-src 'self' data: blob: asset: http://asset.localhost; style-src 'self' 'unsafe-inline'; " +
        "connect-src 'self' ipc: http://ipc.localhost http://localhost:3001 http://127.0.0.1:*; " +
        "frame-src blob:; object-src 'none'; base-uri 'none'",
    ],
  ])('is built for the %s profile', (profile, expected) => {
    expect(contentSecurityPolicy(resolvePageConstants(base, profile))).toBe(expected);
  });

  it('never allows scripts beyond the page’s own origin', () => {
    const policy = contentSecurityPolicy(resolvePageConstants(base, 'release'));
    expect(policy).not.toMatch(/script-src|unsafe-eval/);
    expect(policy.match(/'unsafe-inline'/g)).toHaveLength(1); // styles only
  });
});

describe('resolvePageConstants', () => {
  it('takes the chosen profile’s origins and the shared values', () => {
    expect(resolvePageConstants(base, 'release')).toMatchObject({
      profile: 'release',
      productName: 'Veltora Tasks',
      appVersion: '0.3.31',
      apiOrigin: 'https://api.veltora.example',
      webAppOrigin: 'https://app.veltora.example',
      ipcOrigin: 'http://ipc.localhost',
    });
  });

  it.each(['staging', 'toString', '__proto__'])('rejects the unknown profile %s', (profile) => {
    expect(() => resolvePageConstants(base, profile)).toThrow(
      `build configuration has no profile "${profile}" (known: release, dev)`,
    );
  });

  it.each([
    ['a trailing slash', 'apiOrigin', 'https://api.veltora.example/'],
    ['a path', 'mcpOrigin', 'https://mcp.veltora.example/mcp'],
    [
      'a policy separator',
      'webAppOrigin',
      "https://app.veltora.example; script-src 'unsafe-inline'",
    ],
    ['no scheme', 'marketingOrigin', 'www.veltora.example'],
    ['an empty text', 'rootDomain', ''],
  ])('rejects an origin with %s', (_name, key, value) => {
    const config = structuredClone(base);
    Object.assign(config.profiles.release!, { [key]: value });
    expect(() => resolvePageConstants(config, 'release')).toThrow(key);
  });

  it('accepts the repository’s configuration for every profile', () => {
    const config: VeltoraConfig = sharedConfig;
    for (const profile of Object.keys(config.profiles)) {
      expect(() => resolvePageConstants(config, profile)).not.toThrow();
    }
  });
});

describe('injectPolicy', () => {
  const page = `<meta http-equiv="Content-Security-Policy" content="${CSP_MARKER}" />`;

  it('fills the meta element, escaped for an attribute', () => {
    expect(injectPolicy(page, `default-src 'self' "x" & <y>`)).toBe(
      `<meta http-equiv="Content-Security-Policy" content="default-src 'self' &quot;x&quot; &amp; &lt;y>" />`,
    );
  });

  it.each([
    ['no marker', '<meta charset="UTF-8" />', 0],
    ['two markers', page + page, 2],
  ])('fails on a page with %s', (_name, html, found) => {
    expect(() => injectPolicy(html, 'x')).toThrow(`found ${found} times`);
  });
});

describe('the page constants module', () => {
  it('exports every constant under its own name', () => {
    const constants = resolvePageConstants(base, 'release');
    const module = pageConstantsModule(constants);
    expect(module).toContain('export const apiOrigin = "https://api.veltora.example";\n');
    expect(module.match(/^export const /gm)).toHaveLength(Object.keys(constants).length);
  });

  it('is what the page gets for the profile being built', () => {
    expect({ ...pageConstants }).toEqual(
      resolvePageConstants(sharedConfig, pageConstants.profile, buildTargetFromEnv(process.env)),
    );
  });
});

describe('buildTargetFromEnv', () => {
  it.each([
    [{}, { platform: 'linux', packaged: false }],
    [{ VELTORA_PACKAGED: 'true' }, { platform: 'linux', packaged: true }],
    [{ VELTORA_PACKAGED: 'ON' }, { platform: 'linux', packaged: true }],
    [{ VELTORA_PACKAGED: 'false' }, { platform: 'linux', packaged: false }],
    [{ VELTORA_PLATFORM: 'windows' }, { platform: 'windows', packaged: false }],
  ])('%j gives %j', (env, target) => {
    expect(buildTargetFromEnv(env)).toEqual(target);
  });

  it.each([[{ VELTORA_PLATFORM: 'macos' }], [{ VELTORA_PACKAGED: 'maybe' }]])(
    'refuses %j',
    (env) => {
      expect(() => buildTargetFromEnv(env)).toThrow();
    },
  );

  it('puts the target and the identifier among the constants', () => {
    expect(
      resolvePageConstants(base, 'release', { platform: 'windows', packaged: true }),
    ).toMatchObject({
      appIdentifier: 'example.veltora.tasks',
      buildPlatform: 'windows',
      packaged: true,
    });
  });
});
