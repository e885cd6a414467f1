// The order of a user's changes to their tasks. The service applies requests in the order it gets
// through them, and the system clock may be set back at any time, so neither the order of sending
// nor the time of making decides which change of a task is the last one. Instead:
// - every change gets a number as it is made, from a counter that only goes up; queued changes
//   keep theirs (`OfflineOp.seq`), so the order survives a restart with the queue;
// - a task's requests go one at a time: each waits for the answer to the one before it;
// - a change is never queued, nor kept queued, once a later change of the same task and field was
//   made, whether that later one is queued, on its way or already applied.

import type { OfflineOp, OfflineOpKind } from './offline';

/** Runs a request in its task's turn; called exactly once. */
export type Turn = <T>(send: () => Promise<T>) => Promise<T>;

const fieldKey = (taskId: string, kind: OfflineOpKind) => `${taskId}\n${kind}`;

export class TaskChangeOrder {
  #next = 1;
  // The first number given to a change of this session: a queue read later sits below it.
  #first: number | null = null;
  // Per task and field, the number of the last change made in this session.
  #latest = new Map<string, number>();
  // Per task, settled once every request of the task handed a turn so far has been answered.
  #lanes = new Map<string, Promise<void>>();

  /** Numbers a change of `taskId` that changes `kinds`: from now on it is their last change. */
  make(taskId: string, kinds: readonly OfflineOpKind[]): number {
    const seq = this.#next++;
    this.#first ??= seq;
    for (const kind of kinds) this.#latest.set(fieldKey(taskId, kind), seq);
    return seq;
  }

  /** Whether a change of the operation's task and kind was made after it. */
  isOvertaken(op: Pick<OfflineOp, 'taskId' | 'kind' | 'seq'>): boolean {
    const latest = this.#latest.get(fieldKey(op.taskId, op.kind));
    return latest !== undefined && (op.seq === undefined || latest > op.seq);
  }

  /**
   * Takes a queue read from storage: its changes keep their order among themselves and all come
   * before every change of this session, also when it arrives after some were made. The stored
   * numbers only give that order: they are renumbered into this session's range, so that a number
   * too large to count on from (2^53 and up) or no number at all cannot stall the counter. A queue
   * whose changes do not all carry a finite number is taken in its stored order.
   */
  adopt(queue: readonly OfflineOp[]): OfflineOp[] {
    const numbered = queue.every((op) => typeof op.seq === 'number' && Number.isFinite(op.seq));
    // A stable sort: equal numbers (distinct numbers past 2^53 may read as equal) keep their places.
    const ranked = queue
      .map((op, position) => ({ op, rank: numbered ? op.seq! : position }))
      .sort((a, b) => a.rank - b.rank);
    const seqs = new Map<OfflineOp, number>();
    if (this.#first === null) {
      // Nothing made yet: numbered from the counter on, which then goes on above them.
      ranked.forEach(({ op }, i) => seqs.set(op, this.#next + i));
      this.#next += ranked.length;
    } else {
      const base = this.#first - ranked.length;
      ranked.forEach(({ op }, i) => seqs.set(op, base + i));
    }
    return queue.map((op) => (op.seq === seqs.get(op) ? op : { ...op, seq: seqs.get(op) }));
  }

  /**
   * Takes the task's next turn now, in the order changes are made: the request given to the
   * answer runs once every earlier request of the task has been answered (or has failed).
   */
  turn(taskId: string): Turn {
    const before = this.#lanes.get(taskId) ?? Promise.resolve();
    let answered = () => {};
    const mine = new Promise<void>((resolve) => (answered = resolve));
    const tail = before.then(() => mine);
    this.#lanes.set(taskId, tail);
    void tail.then(() => {
      if (this.#lanes.get(taskId) === tail) this.#lanes.delete(taskId);
    });
    return async <T>(send: () => Promise<T>): Promise<T> => {
      try {
        await before;
        return await send();
      } finally {
        answered();
      }
    };
  }

  /** Runs `send` in the task's next turn. */
  inTurn<T>(taskId: string, send: () => Promise<T>): Promise<T> {
    return this.turn(taskId)(send);
  }
}
