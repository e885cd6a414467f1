import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { normalizeIssue, type Issue } from '../data/issueModel';
import { useIssueActions, type UseIssueActionsOptions } from './useIssueActions';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const shown = normalizeIssue({ id: 'iss_1', title: 'Disk full', updateRevision: 4 });
const answer = (revision: number): Issue => ({ ...shown, updateRevision: revision });
const conflict = {
  status: 409,
  code: 'REVISION_CONFLICT',
  message: 'Someone else changed this issue in the meantime. Reload it and try again.',
};

function setup(
  overrides: Partial<UseIssueActionsOptions['client']> = {},
  issue: Issue | null = shown,
) {
  const log: string[] = [];
  const client = {
    updateIssue: vi.fn((_id: string, _changes: Record<string, unknown>) =>
      Promise.resolve(answer(5)),
    ),
    resolveIssue: vi.fn(() => Promise.resolve(answer(5))),
    moveIssueToProject: vi.fn(() => Promise.resolve(answer(5))),
    createComment: vi.fn(() => Promise.resolve({} as never)),
    uploadIssueAttachment: vi.fn(() => Promise.resolve({} as never)),
    deleteIssueAttachment: vi.fn(() => Promise.resolve()),
    ...overrides,
  };
  const options: UseIssueActionsOptions = {
    client,
    issueId: 'iss_1',
    issue,
    refresh: vi.fn(() => {
      log.push('refresh');
      return Promise.resolve();
    }),
    refreshComments: vi.fn(() => Promise.resolve()),
    refreshAttachments: vi.fn(() => Promise.resolve()),
    track: vi.fn((kind: string) => void log.push(`track:${kind}`)),
  };
  const hook = renderHook((props: UseIssueActionsOptions) => useIssueActions(props), {
    initialProps: options,
  });
  return { ...hook, client, options, log };
}

describe('useIssueActions', () => {
  it.each<[string, (a: ReturnType<typeof useIssueActions>) => Promise<boolean>, string, string]>([
    ['transition', (a) => a.transition('BLOCKED'), 'updateIssue', 'transition'],
    ['edit', (a) => a.edit({ title: 'x' }), 'updateIssue', 'edit'],
    ['resolve', (a) => a.resolve('fixed', 'RESOLVED'), 'resolveIssue', 'resolve'],
    ['moveToProject', (a) => a.moveToProject('prj_web'), 'moveIssueToProject', 'move'],
  ])('%s: busy while running, then the event, then the refresh', async (_n, act1, op, kind) => {
    const gate = deferred<Issue>();
    const { result, client, log } = setup({ [op]: vi.fn(() => gate.promise) });
    let done!: Promise<boolean>;
    act(() => {
      done = act1(result.current);
    });
    expect(result.current.busy).toBe(true);
    expect(log).toEqual([]);
    await act(async () => {
      gate.resolve(answer(5));
      expect(await done).toBe(true);
    });
    expect(log).toEqual([`track:${kind}`, 'refresh']);
    expect(result.current).toMatchObject({ busy: false, error: null });
    expect(client[op as keyof typeof client]).toHaveBeenCalledTimes(1);
  });

  it('sends the shown revision and the action phrase on failure', async () => {
    const { result, client, log } = setup({
      updateIssue: vi.fn(() => Promise.reject({ status: 400, code: null, message: null })),
      moveIssueToProject: vi.fn(() => Promise.reject({ status: 400, code: null, message: null })),
    });
    await act(async () => {
      expect(await result.current.transition('BLOCKED')).toBe(false);
    });
    expect(client.updateIssue).toHaveBeenCalledWith('iss_1', {
      status: 'BLOCKED',
      expectedUpdateRevision: 4,
    });
    expect(result.current.error).toBe(
      'Could not update the issue. Please check your input and try again.',
    );
    expect(result.current.busy).toBe(false);
    // No event and no reload for a change that did not happen.
    expect(log).toEqual([]);

    await act(async () => {
      await result.current.moveToProject('prj_web');
    });
    expect(result.current.error).toBe(
      'Could not file the issue into a project. Please check your input and try again.',
    );
  });

  it('clears the error when the next action starts', async () => {
    const gate = deferred<Issue>();
    const updateIssue = vi
      .fn()
      .mockRejectedValueOnce({ status: 500, code: null, message: null })
      .mockReturnValueOnce(gate.promise);
    const { result } = setup({ updateIssue });
    await act(async () => {
      await result.current.edit({ title: 'a' });
    });
    expect(result.current.error).not.toBeNull();
    let second!: Promise<boolean>;
    await act(async () => {
      second = result.current.edit({ title: 'b' });
      await Promise.resolve();
    });
    expect(result.current).toMatchObject({ busy: true, error: null });
    await act(async () => {
      gate.resolve(answer(5));
      await second;
    });
    expect(result.current.busy).toBe(false);
  });

  it('a revision conflict shows the service text and reloads the issue', async () => {
    const { result, log } = setup({ updateIssue: vi.fn(() => Promise.reject(conflict)) });
    await act(async () => {
      await result.current.edit({ description: 'typed' });
    });
    expect(result.current.error).toBe(conflict.message);
    expect(log).toEqual(['refresh']);
  });

  it('a second change waits for the first and sends the revision it answered', async () => {
    const gate = deferred<Issue>();
    const updateIssue = vi
      .fn((_id: string, _changes: Record<string, unknown>) => Promise.resolve(answer(6)))
      .mockReturnValueOnce(gate.promise);
    const { result } = setup({ updateIssue });
    let first!: Promise<boolean>;
    let second!: Promise<boolean>;
    act(() => {
      first = result.current.edit({ title: 'New title' });
      second = result.current.edit({ description: 'More detail' });
    });
    await act(async () => {
      gate.resolve(answer(5));
      await Promise.all([first, second]);
    });
    expect(updateIssue.mock.calls.map(([, changes]) => changes.expectedUpdateRevision)).toEqual([
      4, 5,
    ]);
  });

  it('transition and edit do nothing before the issue has loaded', async () => {
    const { result, client } = setup({}, null);
    await act(async () => {
      expect(await result.current.transition('BLOCKED')).toBe(false);
      expect(await result.current.edit({ title: 'x' })).toBe(false);
    });
    expect(client.updateIssue).not.toHaveBeenCalled();
    expect(result.current.busy).toBe(false);
  });

  it('comments and attachments pass their failures on and leave busy and error alone', async () => {
    const { result, client, options } = setup({
      createComment: vi.fn(() => Promise.reject(new Error('nope'))),
    });
    await expect(result.current.postComment('hi')).rejects.toThrow('nope');
    await act(async () => {
      await result.current.uploadAttachment({
        fileName: 'a.png',
        mimeType: 'image/png',
        bytes: new Uint8Array(1),
      });
      await result.current.removeAttachment('att_1');
    });
    expect(client.uploadIssueAttachment).toHaveBeenCalledWith('iss_1', expect.anything());
    expect(options.track).toHaveBeenCalledWith('attachment');
    expect(options.refreshAttachments).toHaveBeenCalledTimes(2);
    expect(result.current).toMatchObject({ busy: false, error: null });
  });
});
