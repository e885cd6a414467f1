// Values the global test setup (vitest.globalSetup.ts) provides to the tests.
import 'vitest';

declare module 'vitest' {
  export interface ProvidedContext {
    /** Origin of the real HTTP server the HTTP tests talk to through the fake shell. */
    httpTestOrigin: string;
  }
}
