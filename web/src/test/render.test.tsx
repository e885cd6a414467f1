import { useQuery, useQueryClient } from '@tanstack/react-query';
import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useCompanionHost } from '../bridge/companionHost';
import { getVersion } from '../shell/app';
import { recordingHost, renderInWindow, type RecordingHost } from './render';

function View() {
  const host = useCompanionHost();
  const version = useQuery({ queryKey: ['v'], queryFn: getVersion });
  return (
    <div>
      <span>{version.data ?? '…'}</span>
      <button onClick={() => host.openExternal('https://app.example.test/t/1')}>open</button>
      <button onClick={() => void host.copyText('link')}>copy</button>
    </div>
  );
}

function NoCache() {
  let cache = true;
  try {
    useQueryClient();
  } catch {
    cache = false;
  }
  return <p>{cache ? 'cache' : 'no cache'}</p>;
}

describe('renderInWindow', () => {
  it('gives a view the fake shell, the query cache and a recording host', async () => {
    const { host } = renderInWindow(<View />, { shell: { version: '1.2.3' } });
    expect(await screen.findByText('1.2.3')).toBeInTheDocument();
    fireEvent.click(screen.getByText('open'));
    fireEvent.click(screen.getByText('copy'));
    expect((host as RecordingHost).opened).toEqual(['https://app.example.test/t/1']);
    expect((host as RecordingHost).copied).toEqual(['link']);
  });

  it('renders like the quick-add window without a query client', () => {
    renderInWindow(<NoCache />, { queryClient: null, shell: { label: 'quickadd' } });
    expect(screen.getByText('no cache')).toBeInTheDocument();
  });

  it('offers a host whose copies fail', async () => {
    await expect(recordingHost({ failCopy: 'clipboard busy' }).copyText('x')).rejects.toBe(
      'clipboard busy',
    );
  });
});
