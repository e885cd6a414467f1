import { fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { ClearSearchButton } from './ClearSearchButton';
import { ListHeader } from './ListHeader';
import { SheetHeader } from './SheetHeader';
import { Spinner } from './Spinner';
import { portalMenuPosition, StatusFilterMenu } from './StatusFilterMenu';

const STATUSES = ['TODO', 'IN_PROGRESS', 'REVIEW', 'DONE', 'BLOCKED'] as const;
type Status = (typeof STATUSES)[number];
const LABELS: Partial<Record<Status, string>> = {
  TODO: 'To do',
  IN_PROGRESS: 'In progress',
  REVIEW: 'Review',
  DONE: 'Done',
};

describe('portalMenuPosition', () => {
  const viewport = { width: 1000, height: 800 };
  it.each([
    ['below a trigger with room', { top: 100, bottom: 130, right: 600 }, { left: 392, top: 134 }],
    ['inside the right edge', { top: 100, bottom: 130, right: 1000 }, { left: 784, top: 134 }],
    ['inside the left edge', { top: 100, bottom: 130, right: 50 }, { left: 8, top: 134 }],
    ['upwards near the bottom', { top: 700, bottom: 730, right: 600 }, { left: 392, top: 380 }],
    [
      'below with exactly 320 px below',
      { top: 450, bottom: 480, right: 600 },
      { left: 392, top: 484 },
    ],
  ])('opens %s', (_name, rect, expected) => {
    expect(portalMenuPosition(rect, viewport)).toEqual(expected);
  });

  it('stays 8 px from the top when the room above is short', () => {
    expect(
      portalMenuPosition({ top: 250, bottom: 280, right: 300 }, { width: 1000, height: 400 }),
    ).toEqual({
      left: 92,
      top: 8,
    });
  });
});

function Harness(props: { portalMenu?: boolean; onReset?: () => void; initial?: Status[] }) {
  const [selected, setSelected] = useState<Status[]>(props.initial ?? []);
  return (
    <div>
      <p>outside</p>
      <StatusFilterMenu
        statuses={STATUSES}
        labels={LABELS}
        selected={selected}
        onChange={setSelected}
        counts={{ TODO: 3, DONE: 0 }}
        onReset={props.onReset}
        portalMenu={props.portalMenu}
      />
    </div>
  );
}

describe('StatusFilterMenu', () => {
  const trigger = () => screen.getByRole('button', { name: 'Filter by status' });

  it('toggles statuses from the menu, which stays open', () => {
    render(<Harness />);
    expect(trigger()).toHaveTextContent('All');
    expect(trigger()).toHaveAttribute('aria-haspopup');
    fireEvent.click(trigger());
    expect(trigger()).toHaveAttribute('aria-expanded', 'true');
    const menu = screen.getByRole('group', { name: 'Filter by status' });
    const rows = within(menu).getAllByRole('checkbox');
    expect(rows.map((r) => r.textContent)).toEqual([
      'To do3',
      'In progress',
      'Review',
      'Done0',
      'BLOCKED',
    ]);
    fireEvent.click(rows[3]!);
    fireEvent.click(rows[0]!);
    expect(trigger()).toHaveTextContent('2 statuses');
    expect(trigger()).toHaveAttribute('data-partial');
    expect(within(menu).getByRole('checkbox', { name: /Done/ })).toHaveAttribute(
      'aria-checked',
      'true',
    );
    expect(screen.getByRole('group')).toBeInTheDocument();
  });

  it.each<[Status[], string, boolean]>([
    [[], 'All', false],
    [[...STATUSES], 'All', false],
    [['DONE'], 'Done', true],
    [['BLOCKED'], 'BLOCKED', true],
    [['TODO', 'DONE'], '2 statuses', true],
  ])('summarises %o as %s (tinted: %s)', (initial, text, tinted) => {
    render(<Harness initial={initial} />);
    expect(trigger()).toHaveTextContent(text);
    if (tinted) expect(trigger()).toHaveAttribute('data-partial');
    else expect(trigger()).not.toHaveAttribute('data-partial');
  });

  it.each([
    ['a press outside', () => fireEvent.mouseDown(screen.getByText('outside'))],
    ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
    ['the trigger again', () => fireEvent.click(trigger())],
  ])('closes on %s', (_name, close) => {
    render(<Harness />);
    fireEvent.click(trigger());
    fireEvent.mouseDown(screen.getAllByRole('checkbox')[0]!);
    expect(screen.getByRole('group')).toBeInTheDocument();
    close();
    expect(screen.queryByRole('group')).not.toBeInTheDocument();
  });

  it('resets and closes from the reset button', () => {
    const onReset = vi.fn();
    render(<Harness onReset={onReset} />);
    fireEvent.click(trigger());
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(onReset).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('group')).not.toBeInTheDocument();
  });

  it('puts a portal menu on the page body, placed from the trigger', () => {
    const { container } = render(<Harness portalMenu />);
    vi.spyOn(trigger(), 'getBoundingClientRect').mockReturnValue({
      top: 100,
      bottom: 130,
      right: 600,
    } as DOMRect);
    fireEvent.click(trigger());
    const menu = screen.getByRole('group');
    expect(container.contains(menu)).toBe(false);
    expect(menu.style).toMatchObject({
      position: 'fixed',
      left: `${600 - 208}px`,
      top: '134px',
      width: '208px',
    });
    // Clicking a row inside the portal keeps it open.
    fireEvent.mouseDown(within(menu).getAllByRole('checkbox')[0]!);
    expect(screen.getByRole('group')).toBeInTheDocument();
  });
});

describe('small kit components', () => {
  it('Spinner is announced only with a label', () => {
    const { rerender } = render(<Spinner />);
    expect(screen.getByTestId('spinner')).toHaveAttribute('aria-hidden', 'true');
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
    rerender(<Spinner size={24} label="Loading tasks" />);
    expect(screen.getByRole('status', { name: 'Loading tasks' })).toHaveStyle({
      width: '24px',
      height: '24px',
    });
  });

  it('ClearSearchButton clears with its label as name and tooltip', () => {
    const onClear = vi.fn();
    render(<ClearSearchButton onClear={onClear} />);
    const button = screen.getByTestId('search-clear');
    expect(button).toHaveAccessibleName('Clear search');
    expect(button).toHaveAttribute('title', 'Clear search');
    expect(button).toHaveClass('right-4');
    fireEvent.click(button);
    expect(onClear).toHaveBeenCalledTimes(1);
  });

  it('SheetHeader goes back from its Back button', () => {
    const onBack = vi.fn();
    render(
      <SheetHeader
        title="Task"
        onBack={onBack}
        testId="task-back"
        actions={<button>Open</button>}
      />,
    );
    const back = screen.getByRole('button', { name: 'Back' });
    expect(back).toHaveAttribute('data-testid', 'task-back');
    expect(back).toHaveTextContent('Task');
    fireEvent.click(back);
    expect(onBack).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['shows', '3 active', true],
    ['leaves out an empty', '', false],
  ])('ListHeader %s count', (_name, count, shown) => {
    render(<ListHeader title="My tasks" count={count} />);
    expect(screen.getByRole('heading', { level: 1, hidden: true })).toHaveTextContent('My tasks');
    expect(screen.queryByText('3 active')).toEqual(shown ? expect.anything() : null);
  });
});
