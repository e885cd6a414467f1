// Rendering helpers for component tests: a view gets what the entry gives it (the host adapter,
// and in the main window the query cache), with a host that records instead of opening links.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { render, type RenderOptions, type RenderResult } from '@testing-library/react';
import type { ReactElement, ReactNode } from 'react';
import { CompanionHostProvider, type CompanionHost } from '../bridge/companionHost';
import { installFakeShell, type FakeShellOptions } from './fakeShell';

export interface RecordingHost extends CompanionHost {
  readonly opened: string[];
  readonly copied: string[];
}

/** A host adapter that records what views open and copy; `failCopy` makes copies reject. */
export function recordingHost(
  overrides: Partial<CompanionHost> & { failCopy?: string } = {},
): RecordingHost {
  const opened: string[] = [];
  const copied: string[] = [];
  const { failCopy, ...rest } = overrides;
  return {
    opened,
    copied,
    openExternal: (url) => void opened.push(url),
    copyText: (text) => {
      if (failCopy !== undefined) return Promise.reject(failCopy);
      copied.push(text);
      return Promise.resolve();
    },
    appBaseUrl: 'https://app.example.test',
    hasHardwareKeyboard: true,
    nativeDatePicker: true,
    ...rest,
  };
}

/** A query client like the main window's, without retries, for one test. */
export function testQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        retry: false,
        refetchOnWindowFocus: false,
        gcTime: Infinity,
        networkMode: 'always',
      },
      mutations: { networkMode: 'always' },
    },
  });
}

export interface WindowRenderOptions extends Omit<RenderOptions, 'wrapper'> {
  /** Fake shell options; false leaves the page without a shell. Default: a main-window shell. */
  shell?: FakeShellOptions | false;
  host?: CompanionHost;
  /** The main window's query cache; null renders like the quick-add window, without one. */
  queryClient?: QueryClient | null;
}

export interface WindowRenderResult extends RenderResult {
  host: CompanionHost;
  queryClient: QueryClient | null;
}

/** Renders a view inside the providers the page gives it. */
export function renderInWindow(
  ui: ReactElement,
  options: WindowRenderOptions = {},
): WindowRenderResult {
  const { shell = {}, host = recordingHost(), queryClient = testQueryClient(), ...rest } = options;
  if (shell !== false) installFakeShell(shell);
  const Wrapper = ({ children }: { children?: ReactNode }) => (
    <CompanionHostProvider host={host}>
      {queryClient ? (
        <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>
      ) : (
        children
      )}
    </CompanionHostProvider>
  );
  return { ...render(ui, { wrapper: Wrapper, ...rest }), host, queryClient };
}
