// @vitest-environment node
import { fileURLToPath } from 'node:url';
import { build, type Rolldown } from 'vite';
import { describe, expect, it } from 'vitest';

// The updater and process modules must stay out of the main script: the build has to emit each
// as a small chunk of its own that only the on-demand loaders reach.
describe('on-demand modules', () => {
  it('are built as separate chunks', async () => {
    const entry = fileURLToPath(new URL('./onDemand.ts', import.meta.url));
    const result = await build({
      configFile: false,
      logLevel: 'silent',
      build: {
        write: false,
        target: 'safari16.4',
        // Keep the loaders' exports, as the app's own code would keep them by calling them.
        rollupOptions: { input: entry, preserveEntrySignatures: 'exports-only' },
      },
    });
    const outputs = (Array.isArray(result) ? result : [result]) as Rolldown.RolldownOutput[];
    const chunks = outputs
      .flatMap((o) => o.output)
      .filter((c): c is Rolldown.OutputChunk => c.type === 'chunk');
    const dynamic = chunks.filter((c) => c.isDynamicEntry).map((c) => c.facadeModuleId);
    expect(dynamic.sort()).toEqual([
      expect.stringMatching(/shell\/process\.ts$/),
      expect.stringMatching(/shell\/updater\.ts$/),
    ]);
    const main = chunks.find((c) => c.isEntry)!;
    expect(main.code).not.toContain('updater.download_and_install');
    expect(main.code).not.toContain('process.restart');
  }, 30_000);
});
