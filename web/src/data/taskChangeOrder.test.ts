import { describe, expect, it } from 'vitest';
import type { OfflineOp } from './offline';
import { TaskChangeOrder } from './taskChangeOrder';

const op = (taskId: string, seq?: number, kind: OfflineOp['kind'] = 'priority'): OfflineOp => ({
  taskId,
  kind,
  value: 'LOW',
  at: 1,
  ...(seq === undefined ? {} : { seq }),
});

/** A request that answers (or fails) when told, and says whether it was sent. */
function request() {
  let answer: (ok: boolean) => void = () => {};
  let sent = false;
  const send = () => {
    sent = true;
    return new Promise<string>((resolve, reject) => {
      answer = (ok) => (ok ? resolve('ok') : reject(new Error('503')));
    });
  };
  return { send, sent: () => sent, answer: (ok: boolean) => answer(ok) };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('turns', () => {
  it.each([
    ['answered', true],
    ['failed', false],
  ])('a task request waits until the one before it was %s', async (_name, ok) => {
    const order = new TaskChangeOrder();
    const first = request();
    const second = request();
    // Turns are taken when changes are made, before either is sent.
    const firstTurn = order.turn('a');
    const secondTurn = order.turn('a');
    const secondDone = secondTurn(second.send);
    const firstDone = firstTurn(first.send).catch(() => 'failed');
    await settle();
    expect([first.sent(), second.sent()]).toEqual([true, false]);
    first.answer(ok);
    await firstDone;
    await settle();
    expect(second.sent()).toBe(true);
    second.answer(true);
    await expect(secondDone).resolves.toBe('ok');
  });

  it('requests of other tasks go at once', async () => {
    const order = new TaskChangeOrder();
    const a = request();
    const b = request();
    void order.inTurn('a', a.send);
    void order.inTurn('b', b.send);
    await settle();
    expect([a.sent(), b.sent()]).toEqual([true, true]);
  });
});

describe('numbers', () => {
  it('a change overtakes the earlier ones of its task and kinds only', () => {
    const order = new TaskChangeOrder();
    const first = order.make('a', ['priority']);
    const second = order.make('a', ['priority', 'dueDate']);
    expect(second).toBeGreaterThan(first);
    expect(order.isOvertaken(op('a', first))).toBe(true);
    expect(order.isOvertaken(op('a', second))).toBe(false);
    expect(order.isOvertaken(op('a', first, 'dueDate'))).toBe(true);
    expect(order.isOvertaken(op('a', first, 'status'))).toBe(false);
    expect(order.isOvertaken(op('b', first))).toBe(false);
  });

  it.each<[string, unknown[], number[]]>([
    ['renumbers a stored queue in its order', [4, 9, 7], [1, 3, 2]],
    ['numbers an older queue in its own order', [undefined, 3, undefined], [1, 2, 3]],
    ['takes numbers past 2^53 in their order', [2 ** 53 + 2, 2 ** 53, 1e308], [2, 1, 3]],
    ['takes a queue with odd numbers in its stored order', ['7', 2, NaN, Infinity], [1, 2, 3, 4]],
  ])('read at the start, it %s and counts on above them', (_name, stored, seqs) => {
    const order = new TaskChangeOrder();
    const queue = order.adopt(stored.map((seq, i) => ({ ...op(`t${i}`), seq }) as OfflineOp));
    expect(queue.map((q) => q.seq)).toEqual(seqs);
    const next = order.make('x', ['priority']);
    expect(next).toBe(Math.max(...seqs) + 1);
    // The counter goes on: each change is newer than the one before.
    expect(order.make('x', ['priority'])).toBe(next + 1);
  });

  it('a queue read after changes were made comes before them, in its own order', () => {
    const order = new TaskChangeOrder();
    order.adopt([]);
    const made = order.make('a', ['priority']);
    const queue = order.adopt([op('a', 50), op('b', 40)]);
    expect(queue.map((q) => q.taskId)).toEqual(['a', 'b']);
    const [a, b] = queue.map((q) => q.seq!);
    expect(b).toBeLessThan(a!);
    expect(a).toBeLessThan(made);
    expect(order.isOvertaken(queue[0]!)).toBe(true);
    expect(order.make('a', ['priority'])).toBe(made + 1);
  });
});
