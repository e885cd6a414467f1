import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { applyOfflineOps, readOfflineQueue, saveOfflineQueue, type OfflineOp } from './offline';
import type { RestClient } from './rest/client';
import { lateLandingWindowMs, TaskLedger, type ChangeRequest } from './taskLedger';
import type { Task } from './taskModel';
import { makeTask } from './testSupport';

const ORG = 'org-1';
const timeout = { status: 0, code: 'TIMEOUT', message: 'The request timed out.' };
const unavailable = { status: 503, code: null, message: 'Request failed (HTTP 503)' };

/**
 * A service in memory whose requests can be held: a held request can be answered, failed, or given
 * up on by the client (a time-out) and still applied by the service later.
 */
function fakeService(initial: Task[]) {
  let tasks = initial;
  const sent: string[] = [];
  const holds: Array<ReturnType<typeof makeHold>> = [];
  let holdNext = 0;
  function makeHold(apply: () => Task | undefined) {
    let resolve: (t: Task | undefined) => void = () => {};
    let reject: (e: unknown) => void = () => {};
    const promise = new Promise<Task | undefined>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return {
      promise,
      /** The service applies it and answers. */
      land: () => resolve(apply()),
      /** The service answers with an error; nothing is applied. */
      fail: (error: unknown) => reject(error),
      /** The client stops waiting; the service may still apply it. */
      giveUp: () => reject(timeout),
      /** The service applies a request the client gave up on. */
      applyLate: () => void apply(),
    };
  }
  const run = (label: string, apply: () => Task | undefined) => {
    sent.push(label);
    if (holdNext > 0) {
      holdNext -= 1;
      const hold = makeHold(apply);
      holds.push(hold);
      return hold.promise;
    }
    return Promise.resolve(apply());
  };
  const patch = (id: string, p: Partial<Task>) => {
    tasks = tasks.map((t) => (t.id === id ? { ...t, ...p } : t));
    return tasks.find((t) => t.id === id);
  };
  const client = {
    updateTask: (id: string, p: Partial<Task>) =>
      run(`update ${id} ${JSON.stringify(p)}`, () => patch(id, p)),
    completeTask: (id: string) => run(`complete ${id}`, () => patch(id, { status: 'DONE' })),
    reopenTask: (id: string) => run(`reopen ${id}`, () => patch(id, { status: 'IN_PROGRESS' })),
    findProjectTask: (_project: string, id: string) =>
      run(`read ${id}`, () => tasks.find((t) => t.id === id)).then((t) => t ?? null),
    deleteTask: (id: string) =>
      run(`delete ${id}`, () => {
        if (!tasks.some((t) => t.id === id))
          throw Object.assign(new Error('gone'), { status: 404 });
        tasks = tasks.filter((t) => t.id !== id);
        return undefined;
      }),
  };
  return {
    client: client as unknown as RestClient,
    tasks: () => tasks,
    task: (id = 'a') => tasks.find((t) => t.id === id),
    sent,
    /** The next `n` requests wait for the test; answers the handles as they are made. */
    hold: (n = 1) => {
      holdNext += n;
      return holds;
    },
    /** The handles of the requests held so far. */
    held: () => holds,
  };
}

/** Lets promises and zero timers run. */
const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
};

function setup(tasks: Task[] = [makeTask({ id: 'a', priority: 'HIGH' })]) {
  const service = fakeService(tasks);
  let clock = 1_000;
  const start = () =>
    new TaskLedger({ orgId: ORG, userId: 'u1', client: service.client, now: () => clock });
  let ledger = start();
  let detach = ledger.attach();
  // The lists on screen: what each last fetched, and at which tick of the ledger.
  const lists = new Map<string, { tick: number; tasks: Task[] }>();
  const shownValues: Array<string | null | undefined> = [];
  const shown = (list = 'mine', id = 'a', kind: keyof Task = 'priority') => {
    const fetched = lists.get(list);
    if (!fetched) return undefined;
    const task = applyOfflineOps(fetched.tasks, ledger.overlay(fetched.tick)).find(
      (t) => t.id === id,
    );
    return task ? (task[kind] as string | null) : null;
  };
  /** Task a as its row shows it, or as the service holds it before any list was fetched. */
  const shownTask = (list = 'mine', id = 'a') => {
    const fetched = lists.get(list);
    if (!fetched) return service.tasks().find((t) => t.id === id);
    return applyOfflineOps(fetched.tasks, ledger.overlay(fetched.tick)).find((t) => t.id === id);
  };
  const ctx = {
    service,
    get ledger() {
      return ledger;
    },
    detach: () => detach(),
    /** The program starts again with the queue it left. */
    restart: () => {
      detach();
      ledger = start();
      detach = ledger.attach();
    },
    shown,
    shownTask,
    /** Every value the row of task a showed in My tasks, one per step. */
    shownValues,
    advance: (ms: number) => (clock += ms),
    /** A fetch of a list: it sees the service as it is now. */
    fetch: async (list = 'mine') => {
      const tick = ledger.fetchStarted();
      const tasks = service.tasks();
      lists.set(list, { tick, tasks });
      ledger.listAnswered(tick, tasks);
      await step();
    },
    priority: (value: string, extra: Partial<ChangeRequest> = {}) =>
      void ledger.change({
        taskId: 'a',
        sets: [{ kind: 'priority', value }],
        queueable: true,
        send: (c) => c.updateTask('a', { priority: value }),
        shown: shownTask(),
        ...extra,
      }),
    done: (done: boolean) =>
      void ledger.change({
        taskId: 'a',
        sets: [{ kind: 'status', value: done ? 'DONE' : 'IN_PROGRESS' }],
        queueable: true,
        send: (c) => (done ? c.completeTask('a') : c.reopenTask('a')),
      }),
    /** A priority change whose request the service holds: answers its handle. */
    held: async (value: string) => {
      service.hold();
      ctx.priority(value);
      await step();
      return service.held().at(-1)!;
    },
    /** A priority change the service answered with 503: it waits in the queue. */
    queued: async (value: string) => {
      (await ctx.held(value)).fail(unavailable);
      await step();
    },
    /** A priority change the client gave up on: the service may still apply it (`applyLate`). */
    timedOut: async (value: string) => {
      const hold = await ctx.held(value);
      hold.giveUp();
      await step();
      return hold;
    },
    replay: async () => {
      await ledger.replay();
      await step();
    },
    step: () => step(),
  };
  async function step() {
    await settle();
    shownValues.push(shown());
  }
  return ctx;
}

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe('two changes of a task', () => {
  type Ctx = ReturnType<typeof setup>;
  // Each row: how the first change (Critical) and the second (Low) meet; the service holds the
  // second in the end, the queue is empty, the row shows Low and never went back to Critical once
  // it showed Low.
  it.each<[string, (t: Ctx) => Promise<void>]>([
    [
      'answered in order',
      async (t) => {
        t.priority('CRITICAL');
        await t.step();
        t.priority('LOW');
        await t.step();
      },
    ],
    [
      'the first answered after the second was made',
      async (t) => {
        const first = await t.held('CRITICAL');
        t.priority('LOW');
        await t.step();
        // The second waits for the first's answer.
        expect(t.service.sent).toHaveLength(1);
        first.land();
        await t.step();
      },
    ],
    [
      'the first failing (503) after the second was made',
      async (t) => {
        const first = await t.held('CRITICAL');
        t.priority('LOW');
        await t.step();
        first.fail(unavailable);
        await t.step();
        await t.fetch();
        await t.replay();
      },
    ],
    [
      'the first timing out, the second answered, then the first landing',
      async (t) => {
        const late = await t.timedOut('CRITICAL');
        // Queued, and the list is out of reach.
        expect(t.ledger.getSnapshot()).toMatchObject({
          unreachable: true,
          queue: [{ value: 'CRITICAL' }],
        });
        await t.fetch();
        t.priority('LOW');
        await t.step();
        await t.fetch();
        expect(t.service.task()?.priority).toBe('LOW');
        // The service applies the request the client gave up on.
        t.advance(30_000);
        late.applyLate();
        await t.fetch();
        // Seen once: the user's last word goes again, and only once.
        await t.fetch();
        await t.fetch();
      },
    ],
    [
      'the first timing out, sent again by the replay, the second answered, then the first landing',
      async (t) => {
        const late = await t.timedOut('CRITICAL');
        await t.fetch();
        await t.replay();
        await t.fetch();
        t.priority('LOW');
        await t.step();
        await t.fetch();
        late.applyLate();
        await t.fetch();
        await t.fetch();
      },
    ],
    [
      "an agent's detail edit after a queued change",
      async (t) => {
        await t.queued('CRITICAL');
        expect(readOfflineQueue(ORG)).toMatchObject([{ value: 'CRITICAL' }]);
        // The detail of an agent's task sends its edit itself.
        await t.ledger.changeTask('a', [{ kind: 'priority', value: 'LOW' }], (c) =>
          c.updateTask('a', { priority: 'LOW' }),
        );
        await t.step();
        await t.fetch();
        await t.replay();
      },
    ],
    [
      'a restart between them',
      async (t) => {
        await t.queued('CRITICAL');
        t.restart();
        t.priority('LOW');
        await t.step();
        await t.fetch();
        await t.replay();
      },
    ],
  ])('%s', async (_name, meet) => {
    const t = setup();
    await t.fetch();
    await meet(t);
    await t.fetch();
    expect(t.service.task()?.priority).toBe('LOW');
    expect(readOfflineQueue(ORG)).toEqual([]);
    expect(t.shown()).toBe('LOW');
    const firstLow = t.shownValues.indexOf('LOW');
    expect(t.shownValues.slice(firstLow)).not.toContain('CRITICAL');
    // Nothing of the first is sent after the second's last request.
    const last = t.service.sent.lastIndexOf('update a {"priority":"LOW"}');
    expect(t.service.sent.slice(last + 1)).toEqual([]);
  });

  it('a delete takes every waiting change of its task with it', async () => {
    const t = setup();
    await t.fetch();
    t.service.hold();
    t.done(true);
    await t.step();
    const first = t.service.held()[0]!;
    void t.ledger.change({
      taskId: 'a',
      sets: [],
      removes: true,
      send: (c) => c.deleteTask('a'),
    });
    await t.step();
    // "Mark done" fails after the delete was made: it waits behind the delete, which then goes.
    first.fail(unavailable);
    await t.step();
    expect(t.service.task()).toBeUndefined();
    expect(readOfflineQueue(ORG)).toEqual([]);
    await t.fetch();
    await t.replay();
    expect(t.service.sent).toEqual(['complete a', 'delete a']);
    expect(t.ledger.getSnapshot()).toMatchObject({ queue: [], dropped: [] });
  });

  it('a stored queue with numbers past 2^53 or no numbers still lets a later change win', async () => {
    for (const seq of [2 ** 53, 2 ** 53 + 4, 'x', null]) {
      localStorage.clear();
      saveOfflineQueue(ORG, [
        { taskId: 'b', kind: 'priority', value: 'LOW', at: 1, seq } as unknown as OfflineOp,
      ]);
      const t = setup([makeTask({ id: 'a', priority: 'HIGH' }), makeTask({ id: 'b' })]);
      await t.fetch();
      const first = await t.held('CRITICAL');
      t.priority('LOW');
      await t.step();
      first.fail(unavailable);
      await t.step();
      expect(t.service.task()?.priority).toBe('LOW');
      // The failed Critical is not queued over the later Low.
      expect(readOfflineQueue(ORG).map((op) => [op.taskId, op.value])).toEqual([['b', 'LOW']]);
      t.detach();
    }
  });
});

describe('a request given up on that lands late', () => {
  async function lateCritical(ledgerStep?: (t: ReturnType<typeof setup>) => void) {
    const t = setup();
    await t.fetch();
    const late = await t.timedOut('CRITICAL');
    await t.fetch();
    t.priority('LOW');
    await t.step();
    await t.fetch();
    ledgerStep?.(t);
    late.applyLate();
    return t;
  }

  it('past the window, a value equal to it is a change of another device and stays', async () => {
    const t = await lateCritical((c) => c.advance(lateLandingWindowMs + 1));
    await t.fetch();
    expect(t.service.task()?.priority).toBe('CRITICAL');
    expect(t.shown()).toBe('CRITICAL');
  });

  it('after a sign-out discarded the queue, nothing is sent again', async () => {
    const t = await lateCritical((c) => c.ledger.discardQueuedChanges());
    const sent = t.service.sent.length;
    await t.fetch();
    expect(t.service.sent).toHaveLength(sent);
  });

  it('another value than the request had is not fought', async () => {
    const t = await lateCritical();
    // Another device sets Medium instead; the late request did not land.
    await t.service.client.updateTask('a', { priority: 'MEDIUM' });
    await t.fetch();
    expect(t.service.task()?.priority).toBe('MEDIUM');
  });

  it("while the user's last word is sent again, the row keeps showing it", async () => {
    const t = await lateCritical();
    const holds = t.service.hold();
    await t.fetch();
    expect(t.service.sent.at(-1)).toBe('update a {"priority":"LOW"}');
    expect(t.shown()).toBe('LOW');
    holds.at(-1)!.land();
    await t.step();
    expect(t.shown()).toBe('LOW');
  });
});

describe('what each list shows', () => {
  it('an applied change shows on a list until that list was fetched after it', async () => {
    const t = setup();
    await t.fetch('mine');
    await t.fetch('project');
    await t.queued('LOW');
    await t.replay();
    expect(t.service.task()?.priority).toBe('LOW');
    await t.fetch('mine');
    // The project's fetch is slow or failed: its rows still show the applied change.
    expect(t.shown('project')).toBe('LOW');
    await t.fetch('project');
    expect(t.shown('project')).toBe('LOW');
    // Once a list was fetched after it, the service's state alone shows (another device's too).
    await t.service.client.updateTask('a', { priority: 'MEDIUM' });
    await t.fetch('project');
    expect(t.shown('project')).toBe('MEDIUM');
  });

  it('a queued change replaced by one still out keeps showing until that one is answered', async () => {
    const t = setup();
    await t.fetch();
    await t.queued('LOW');
    expect(t.shown()).toBe('LOW');
    const critical = await t.held('CRITICAL');
    // Not the service's High while Critical is out.
    expect(t.shown()).toBe('LOW');
    await t.fetch();
    expect(t.shown()).toBe('LOW');
    critical.land();
    await t.step();
    expect(t.shown()).toBe('CRITICAL');
  });

  it('after the replay applied one change and the user another, a failed refetch shows the later', async () => {
    const t = setup();
    await t.fetch();
    await t.queued('LOW');
    await t.replay();
    t.priority('CRITICAL');
    await t.step();
    // No new list: the one fetched before both.
    expect(t.shown()).toBe('CRITICAL');
  });

  it('a refused change shows the service state and says so', async () => {
    const t = setup();
    await t.fetch();
    (await t.held('LOW')).fail({ status: 400, message: 'No such priority.' });
    await t.step();
    expect(t.shown()).toBe('HIGH');
    expect(t.ledger.getSnapshot().mutationError).toBe('No such priority.');
  });
});

describe('a change of a field the service has not answered', () => {
  it('is the newest change out, waiting its turn or queued; none once answered or refused', async () => {
    const t = setup();
    await t.fetch();
    const pending = () => t.ledger.pendingValue('a', 'priority');
    expect(pending()).toBeUndefined();
    const low = await t.held('LOW');
    expect(pending()).toBe('LOW');
    // A newer change waits for its turn: it is the last word, while the list still shows High.
    t.priority('CRITICAL');
    expect(pending()).toBe('CRITICAL');
    expect(t.shown()).toBe('HIGH');
    expect(t.ledger.pendingValue('a', 'status')).toBeUndefined();
    expect(t.ledger.pendingValue('b', 'priority')).toBeUndefined();
    low.land();
    await t.step();
    expect(pending()).toBeUndefined();
    expect(t.shown()).toBe('CRITICAL');

    await t.queued('MEDIUM');
    expect(pending()).toBe('MEDIUM');
    (await t.held('LOW')).fail({ status: 400, message: 'No such priority.' });
    await t.step();
    expect(pending()).toBeUndefined();
  });
});

describe('a change whose outcome nobody learnt', () => {
  type Ctx = ReturnType<typeof setup>;
  const updates = (t: Ctx) => t.service.sent.filter((line) => line.startsWith('update a'));

  /** Low is set with its request held; the page ends before the answer, which never comes. */
  async function endedWhileOut(t: Ctx) {
    await t.fetch();
    await t.held('LOW');
    // Stored before the request went, as sent: a restart finds it.
    expect(readOfflineQueue(ORG)).toMatchObject([{ value: 'LOW', sent: true, before: ['HIGH'] }]);
    // While out, the row shows what it showed before, and nothing counts as queued.
    expect(t.shown()).toBe('HIGH');
    expect(t.ledger.getSnapshot().queue).toEqual([]);
    t.restart();
    await t.step();
  }

  // The service's state when the page is back decides: the field as it was before the change (the
  // request was lost: sent again, once), the change's value (it landed: nothing sent), or another
  // value (another device changed it since: that stands, nothing sent).
  it.each<[string, string | null, string, number]>([
    ['lost on its way', null, 'LOW', 2],
    ['landed before the page ended', 'LOW', 'LOW', 1],
    ['overtaken by another device', 'MEDIUM', 'MEDIUM', 1],
  ])('%s', async (_name, serviceHolds, ends, sentInAll) => {
    const t = setup();
    await endedWhileOut(t);
    if (serviceHolds) t.service.tasks().forEach((task) => (task.priority = serviceHolds as never));
    // Until a list shows the service's state, the row shows it as any queued change.
    expect(t.ledger.getSnapshot().queue).toMatchObject([{ value: 'LOW' }]);
    expect(t.ledger.knownUnsavedChanges()).toEqual({ queued: 1, sending: 0 });
    await t.fetch();
    await t.replay();
    await t.fetch();
    await t.replay();
    expect(t.service.task()?.priority).toBe(ends);
    expect(updates(t)).toHaveLength(sentInAll);
    expect(t.shown()).toBe(ends);
    expect(readOfflineQueue(ORG)).toEqual([]);
    expect(t.ledger.getSnapshot()).toMatchObject({ queue: [], dropped: [] });
  });

  // The second made once the first is stored, or at once, while the first is still being stored.
  it.each([true, false])(
    'two changes of one field, the first landed: the second is sent, once (%s)',
    async (pause) => {
      const t = setup();
      await t.fetch();
      t.service.hold(2);
      t.priority('CRITICAL');
      if (pause) await t.step();
      t.priority('LOW');
      await t.step();
      t.service.held()[0]!.land();
      await t.step();
      // Low is on its way; only its stored form is left, knowing Critical may have landed.
      const [stored, ...rest] = readOfflineQueue(ORG);
      expect(rest).toEqual([]);
      expect(stored).toMatchObject({ value: 'LOW', sent: true });
      expect([...stored!.before!].sort()).toEqual(['CRITICAL', 'HIGH']);
      t.restart();
      await t.step();
      await t.fetch();
      await t.replay();
      await t.fetch();
      expect(t.service.task()?.priority).toBe('LOW');
      expect(updates(t)).toEqual([
        'update a {"priority":"CRITICAL"}',
        'update a {"priority":"LOW"}',
        'update a {"priority":"LOW"}',
      ]);
      expect(readOfflineQueue(ORG)).toEqual([]);
    },
  );

  it('a queued change beside it goes too, each once and in order', async () => {
    const t = setup();
    await t.fetch();
    // Done waits in the queue (the service answered 503), then Low is out when the page ends.
    t.service.hold();
    t.done(true);
    await t.step();
    t.service.held()[0]!.fail(unavailable);
    await t.step();
    await t.held('LOW');
    expect(readOfflineQueue(ORG).map((op) => [op.kind, op.value, op.sent ?? false])).toEqual([
      ['status', 'DONE', false],
      ['priority', 'LOW', true],
    ]);
    t.restart();
    await t.step();
    expect(t.ledger.getSnapshot().queue).toHaveLength(2);
    await t.fetch();
    await t.replay();
    await t.fetch();
    expect(t.service.task()).toMatchObject({ status: 'DONE', priority: 'LOW' });
    expect(t.service.sent.slice(-2)).toEqual(['complete a', 'update a {"priority":"LOW"}']);
    expect(readOfflineQueue(ORG)).toEqual([]);
  });

  it('signing out in between drops it: nothing is sent after', async () => {
    const t = setup();
    await endedWhileOut(t);
    t.ledger.discardQueuedChanges();
    t.restart();
    await t.step();
    await t.fetch();
    await t.replay();
    expect(updates(t)).toHaveLength(1);
    expect(t.service.task()?.priority).toBe('HIGH');
  });

  it('a task no list holds is read from its project before anything is sent', async () => {
    const t = setup([makeTask({ id: 'a', priority: 'HIGH' }), makeTask({ id: 'b' })]);
    await endedWhileOut(t);
    t.service.tasks().forEach((task) => task.id === 'a' && (task.priority = 'MEDIUM'));
    // A list without task a: nothing settles it there.
    const tick = t.ledger.fetchStarted();
    t.ledger.listAnswered(tick, [t.service.task('b')!]);
    await t.step();
    await t.replay();
    expect(t.service.sent.slice(-1)).toEqual(['read a']);
    expect(updates(t)).toHaveLength(1);
    expect(t.service.task()?.priority).toBe('MEDIUM');
    expect(readOfflineQueue(ORG)).toEqual([]);
  });

  it('given up on without an answer in this page: sent again only if it did not land', async () => {
    for (const lands of [true, false]) {
      localStorage.clear();
      const t = setup();
      await t.fetch();
      const late = await t.timedOut('LOW');
      // Out of reach: queued, unsettled (stored so, should the page end now).
      expect(readOfflineQueue(ORG)).toMatchObject([{ value: 'LOW', sent: true }]);
      if (lands) late.applyLate();
      await t.fetch();
      await t.replay();
      await t.fetch();
      expect(t.service.task()?.priority).toBe('LOW');
      expect(updates(t)).toHaveLength(lands ? 1 : 2);
      expect(readOfflineQueue(ORG)).toEqual([]);
      t.detach();
    }
  });
});
