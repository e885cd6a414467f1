import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { FeedbackForm } from './FeedbackForm';

const title = () => screen.getByRole('textbox', { name: 'Feedback title' });
const details = () => screen.getByRole('textbox', { name: 'Feedback details' });
const send = () => screen.getByRole('button', { name: 'Send feedback' });

describe('FeedbackForm', () => {
  it('shows the field messages only after the first attempt and sends nothing invalid', async () => {
    const onSubmit = vi.fn();
    render(<FeedbackForm onSubmit={onSubmit} onClose={vi.fn()} />);
    expect(title()).toHaveFocus();
    await userEvent.type(title(), '   ');
    expect(screen.queryByText('Give it a short title.')).not.toBeInTheDocument();
    await userEvent.click(send());
    expect(screen.getByText('Give it a short title.')).toBeInTheDocument();
    expect(screen.getByText('Add a little detail so we can act on it.')).toBeInTheDocument();
    expect(title()).toHaveAttribute('aria-invalid', 'true');
    expect(onSubmit).not.toHaveBeenCalled();

    await userEvent.selectOptions(
      screen.getByRole('combobox', { name: 'Feedback type' }),
      'General feedback',
    );
    await userEvent.type(title(), ' Slow start ');
    await userEvent.type(details(), 'It takes a while.  ');
    expect(screen.queryByText('Give it a short title.')).not.toBeInTheDocument();
    await userEvent.click(send());
    expect(onSubmit).toHaveBeenCalledWith({
      type: 'GENERAL',
      title: 'Slow start',
      description: 'It takes a while.',
    });
  });

  it('keeps an over-long prefill and names its length on the first attempt', async () => {
    const onSubmit = vi.fn();
    const long = 'y'.repeat(5200);
    render(
      <FeedbackForm
        initialDraft={{ type: 'BUG', title: 'Report AI content', description: long }}
        onSubmit={onSubmit}
        onClose={vi.fn()}
      />,
    );
    expect(details()).toHaveValue(long);
    await userEvent.click(send());
    expect(
      screen.getByText('Details are 5200 characters; the maximum is 5000.'),
    ).toBeInTheDocument();
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it('while busy both buttons are disabled and a click sends nothing', async () => {
    const onSubmit = vi.fn();
    render(
      <FeedbackForm
        busy
        initialDraft={{ title: 'T', description: 'D' }}
        onSubmit={onSubmit}
        onClose={vi.fn()}
      />,
    );
    const sending = screen.getByRole('button', { name: 'Sending…' });
    expect(sending).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeDisabled();
    await userEvent.click(sending);
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it('shows the host error and keeps the draft', () => {
    render(
      <FeedbackForm
        error="Connection error. Please check your network and try again."
        initialDraft={{ title: 'Keep me', description: 'And me' }}
        onSubmit={vi.fn()}
        onClose={vi.fn()}
      />,
    );
    expect(screen.getByRole('alert')).toHaveTextContent('Connection error.');
    expect(title()).toHaveValue('Keep me');
  });

  it('confirms a delivery and Done closes', async () => {
    const onClose = vi.fn();
    render(<FeedbackForm sent onSubmit={vi.fn()} onClose={onClose} />);
    expect(screen.getByText('Thanks, that reached us.')).toBeInTheDocument();
    expect(
      screen.getByText(
        'A real person reads these. We may not reply to every one, but every one is read.',
      ),
    ).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
