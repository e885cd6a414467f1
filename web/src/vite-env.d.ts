/// <reference types="vite/client" />

// Generated from the shared build configuration for the profile being built (see vite.config.ts).
declare module 'virtual:veltora-config' {
  export const profile: string;
  export const productName: string;
  export const appVersion: string;
  export const appIdentifier: string;
  export const buildPlatform: 'linux' | 'windows';
  export const packaged: boolean;
  export const storeProductId: string;
  export const apiOrigin: string;
  export const mcpOrigin: string;
  export const webAppOrigin: string;
  export const marketingOrigin: string;
  export const rootDomain: string;
  export const devBackend: string;
  export const ipcOrigin: string;
  export const assetOrigin: string;
  export const localOrigin: string;
}
