// The ledger of the user's changes to their tasks. Every change, from whichever screen (the list's
// rows and keys, the project's rows, My Day, the detail, an agent's task) and the replay of the
// offline queue, goes through one ledger of the session, which keeps three promises:
// - the user's last change of a field is what the service keeps: changes are numbered and a task's
//   requests go one at a time (taskChangeOrder.ts); an older change is never queued or sent over a
//   newer one; a request given up on without an answer may still land later, and when a list shows
//   it landed over a newer change, the newer value is sent again;
// - a row shows the service's state plus what the service has not applied yet: queued changes,
//   what showed before a change whose request is out, and applied changes until the list on screen
//   was fetched after they were applied (each list apart: My tasks, a project's rows and the
//   agents' list are fetched on their own);
// - nothing is lost: a change is stored (in local storage and on disk, in order) before its
//   request goes, and stays stored until it is answered, sent from the queue, refused for good
//   (and reported), or replaced by a newer one. A change whose outcome nobody learnt (its page or
//   the program ended while it was out, or the client gave up waiting) is settled by the service's
//   state, read after the fact: sent again only if the field still holds what it held before.
// It knows nothing of React or the query cache: the hooks bind it (useMyTasks), and every list
// that shows tasks reports its fetches to it (useMyTasks, useProjectTasks, useDelegatedTasks).

import { classifyAuthFailure, type AuthFailure } from './authFailure';
import { errorMessage, gotNoAnswer } from './apiError';
import {
  clearOfflineQueue,
  enqueueOfflineOp,
  fieldValueOf,
  foldStoredQueue,
  isRetryableQueueError,
  maxOfflineAttempts,
  mergeReplayResult,
  replayOfflineQueue,
  runOfflineOp,
  sameOfflineOp,
  settleByState,
  taskHolds,
  valuesBefore,
  type OfflineOp,
  type OfflineOpKind,
  type ReplayResult,
} from './offline';
import {
  beginOfflineSession,
  isOfflineSessionCurrent,
  loadNewestOfflineQueue,
  removeDurableOfflineQueue,
  storeOfflineQueue,
} from './offlineDurable';
import {
  claimOfflineQueue,
  clearOfflineQueueOwner,
  discardOfflineQueue,
  markOfflineQueueOwner,
} from './offlineOwner';
import type { RestClient } from './rest/client';
import { TaskChangeOrder, type Turn } from './taskChangeOrder';
import type { Task } from './taskModel';

/**
 * How long after it was sent a request given up on without an answer may still land. The service
 * and any gateway before it end a request they are still working on after their own time-out,
 * commonly one or two minutes; five covers those with room to spare. Past it, a value equal to
 * that old request's is someone's deliberate change (another device), and is not fought.
 */
export const lateLandingWindowMs = 5 * 60_000;

const taskFieldKinds: readonly OfflineOpKind[] = ['status', 'dueDate', 'priority'];

/** A field of a task as a change sets it. */
export interface FieldValue {
  kind: OfflineOpKind;
  value: string | null;
}

/** A change as a screen asks for it. */
export interface ChangeRequest {
  taskId: string;
  /** The fields it sets (of those a row shows and the queue knows), with their values. */
  sets: readonly FieldValue[];
  /** It may wait in the queue when the service cannot take it now (it sets exactly one field). */
  queueable?: boolean;
  send: (client: RestClient) => Promise<unknown>;
  /** The change removes the task (a delete). */
  removes?: boolean;
  /**
   * Who hears of a failure that is not queued: the list's error line (`mutationError`), or the
   * caller, through the returned promise (a detail's own error line).
   */
  failures?: 'list' | 'caller';
  /** Nothing is sent: the change only waits in the queue (the list is offline). */
  queueOnly?: boolean;
  /** Its task's row shows as busy while the request is out (the default). */
  busy?: boolean;
  /**
   * The task as the screen showed it when the change was made: what the field held before the
   * change, should its outcome be unknown, and the project to read the task from.
   */
  shown?: Task;
}

export type ChangeOutcome =
  | { outcome: 'applied'; answer: unknown }
  | { outcome: 'queued' }
  | { outcome: 'failed'; error: unknown };

/** Changes the service does not have yet. */
export interface UnsavedChanges {
  /** Waiting in the queue: signing out drops them. */
  queued: number;
  /** Made, with their request out or waiting for its turn: the service may yet apply them. */
  sending: number;
}

/** What the screens show of the ledger; a new object whenever any of it changes. */
export interface LedgerSnapshot {
  /** The changes waiting in the queue, oldest first, as stored. */
  queue: readonly OfflineOp[];
  /** Queued changes given up on (refused for good, or left by another user): told once. */
  dropped: readonly OfflineOp[];
  /** The task of the latest change whose request is still out. */
  busyTaskId: string | null;
  /** A change got no answer at all: the service is out of reach until a list fetch succeeds. */
  unreachable: boolean;
  mutationError: string | null;
}

export interface LedgerOptions {
  orgId: string;
  userId: string | null;
  client: RestClient;
  /** Monotonic milliseconds (a clock set back must not stretch a window); `performance.now`. */
  now?: () => number;
}

/** What the binding does when the ledger has news: the hook refreshes its queries. */
export interface LedgerEvents {
  /** Changes applied (also by the replay): the lists are refetched. Awaited by the replay. */
  applied?: (ops: readonly OfflineOp[], by: 'change' | 'replay') => Promise<void> | void;
  authFailure?: (failure: AuthFailure) => void;
}

interface Made extends ChangeRequest {
  seq: number;
  at: number;
  turn: Turn;
  /** Shown while the request is out: what showed before it (queued changes it replaced). */
  holding: OfflineOp[];
  /**
   * Resolves once the write that stores the change, and drops from the queue what it supersedes,
   * has gone to the shell, which holds the change's request until that write has ended.
   */
  stored?: Promise<void>;
  /** The change as stored while its request is out (a change the queue can hold). */
  record?: OfflineOp;
  busy: boolean;
}

/** An applied change of one field, shown until a list fetched after it is on screen. */
interface Applied {
  op: OfflineOp;
  /** The ledger's tick when it was applied. */
  tick: number;
}

/** A request given up on without an answer: the service may still apply it. */
interface Unanswered {
  op: OfflineOp;
  sentAt: number;
}

type QueueUpdate = (current: OfflineOp[]) => OfflineOp[];

const fieldKey = (taskId: string, kind: OfflineOpKind) => `${taskId}\n${kind}`;
const opKey = (op: OfflineOp) => `${op.taskId}\n${op.kind}\n${op.seq ?? ''}\n${op.at}`;

/** A change whose outcome is settled as not landed: an ordinary queued change from now on. */
function plainOp({ sent: _sent, ...op }: OfflineOp): OfflineOp {
  return op;
}

/** Whether two queues hold the same operations (the same objects, in order). */
function sameQueue(a: readonly OfflineOp[], b: readonly OfflineOp[]): boolean {
  return a.length === b.length && a.every((op, i) => op === b[i]);
}

/** The fields of a patch that the ledger follows, with their values. */
export function fieldsOfPatch(patch: Readonly<Record<string, unknown>>): FieldValue[] {
  const fields: FieldValue[] = [];
  for (const kind of taskFieldKinds) {
    if (!(kind in patch)) continue;
    const value = patch[kind];
    fields.push({ kind, value: typeof value === 'string' ? value : null });
  }
  return fields;
}

export class TaskLedger {
  readonly orgId: string;
  readonly userId: string | null;
  /** The session's client: the binding keeps it current. */
  client: RestClient;
  events: LedgerEvents = {};

  /** The binding's client (a new token brings a new one) and what it does on news. */
  bind(client: RestClient, events: LedgerEvents): void {
    this.client = client;
    this.events = events;
  }
  readonly #now: () => number;
  readonly #order = new TaskChangeOrder();

  // The queue as last folded and stored, and the updates made but not folded in yet.
  #queue: OfflineOp[];
  #unfolded: Array<{ update: QueueUpdate }> = [];
  // Queue updates are stored one after another, and only once the copy on disk has been read.
  readonly #loaded: { promise: Promise<void>; open: () => void };
  #loadStarted = false;
  #isLoaded = false;
  #storing: Promise<void>;
  // Stores begun and not finished.
  #storesOut = 0;
  // The session of the queue this ledger writes under; begun at the start, and anew when the user
  // discards the queue. Work of an ended session neither sends nor stores.
  #session = 0;
  #attached = false;
  readonly #claimed: ReturnType<typeof claimOfflineQueue>;

  #replaying = false;
  // The queued change whose request the replay has out right now.
  #replaySending: OfflineOp | null = null;
  // Changes made whose request is out (or waiting for its turn), and tasks being created.
  #out = 0;
  #made: Made[] = [];
  // Per task and field, the last applied change, shown to lists fetched before it.
  #applied = new Map<string, Applied>();
  #unanswered: Unanswered[] = [];
  // The stored forms of changes whose request is out from this page: stored, but not shown as
  // queued (the row shows what it showed before until the answer).
  #outRecords = new WeakSet<OfflineOp>();
  // Per change left unsettled in this page, the tick when it was: only a list fetched from then on
  // shows the state that settles it. A change found stored at start has none: every list fetched
  // here was fetched after it.
  #unsettledSince = new Map<string, number>();
  #deleted = new Set<string>();
  // Goes up with every applied change, and when a change is left unsettled: a list fetched at
  // tick t has seen every change up to t.
  #tick = 0;
  #dropped: OfflineOp[];
  #unreachable = false;
  #mutationError: string | null = null;

  #listeners = new Set<() => void>();
  #snapshot: LedgerSnapshot;

  constructor(options: LedgerOptions) {
    this.orgId = options.orgId;
    this.userId = options.userId;
    this.client = options.client;
    this.#now = options.now ?? (() => performance.now());
    // A queue left by another user of this organisation is not sent: it shows as dropped.
    const found = claimOfflineQueue(this.orgId, this.userId);
    this.#claimed = found;
    this.#queue = foldStoredQueue(this.#order.adopt(found.queue));
    this.#dropped = found.dropped;
    let open = () => {};
    const promise = new Promise<void>((resolve) => (open = resolve));
    this.#loaded = { promise, open };
    this.#storing = promise;
    this.#snapshot = this.#makeSnapshot();
  }

  // ---- binding -------------------------------------------------------------------------------

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  getSnapshot = (): LedgerSnapshot => this.#snapshot;

  #makeSnapshot(): LedgerSnapshot {
    const busy = this.#made.filter((m) => m.busy);
    return {
      queue: this.#visible(this.#queue),
      dropped: this.#dropped,
      busyTaskId: busy.length > 0 ? busy[busy.length - 1]!.taskId : null,
      unreachable: this.#unreachable,
      mutationError: this.#mutationError,
    };
  }

  #emit(): void {
    this.#snapshot = this.#makeSnapshot();
    for (const listener of [...this.#listeners]) listener();
  }

  /**
   * The screen that owns the ledger is up: the first time, the queue's session begins and the copy
   * on disk is read. Answers the detach.
   */
  attach(): () => void {
    this.#attached = true;
    if (!this.#loadStarted) {
      this.#loadStarted = true;
      void this.#load();
    }
    return () => {
      this.#attached = false;
    };
  }

  async #load(): Promise<void> {
    // Taking the queue over ends an earlier session's hold on it (a lapsed one still answering).
    const session = beginOfflineSession(this.orgId);
    this.#session = session;
    const { orgId, userId } = this;
    const claimed = this.#claimed;
    if (claimed.dropped.length > 0) {
      clearOfflineQueue(orgId);
      clearOfflineQueueOwner(orgId);
      void removeDurableOfflineQueue(orgId, claimed.owner);
    }
    const newest = await loadNewestOfflineQueue(orgId, userId, claimed.queue, session);
    if (newest !== claimed.queue && isOfflineSessionCurrent(orgId, session)) {
      // Folded like any update: a change made meanwhile is newer than everything on disk.
      const queue = foldStoredQueue(this.#order.adopt(newest)).filter((op) => !this.#gone(op));
      this.#queue = queue;
      markOfflineQueueOwner(orgId, userId, queue.length);
      this.#emit();
    }
    this.#isLoaded = true;
    this.#loaded.open();
  }

  // ---- the queue -----------------------------------------------------------------------------

  /** The queue as shown and counted: without the stored forms of changes out from this page. */
  #visible(queue: OfflineOp[]): OfflineOp[] {
    return queue.some((op) => this.#outRecords.has(op))
      ? queue.filter((op) => !this.#outRecords.has(op))
      : queue;
  }

  /** Whether a newer change of the operation's task and field was made, or the task was deleted. */
  #gone(op: OfflineOp): boolean {
    return this.#deleted.has(op.taskId) || this.#order.isOvertaken(op);
  }

  // A queued change never outlives a later change of the same task and field, nor its task.
  #fold(current: OfflineOp[], update: QueueUpdate): OfflineOp[] {
    return update(current).filter((op) => !this.#gone(op));
  }

  // A change shows as queued (in the list and its count) once its copy on disk is written.
  // `posted`: called once the write has gone to the shell (or nothing is to be written).
  #setQueue(
    update: QueueUpdate,
    session: number = this.#session,
    posted: () => void = () => {},
  ): Promise<void> {
    const entry = { update };
    this.#unfolded.push(entry);
    const run = async () => {
      const at = this.#unfolded.indexOf(entry);
      if (at >= 0) this.#unfolded.splice(at, 1);
      if (!isOfflineSessionCurrent(this.orgId, session)) return posted();
      const current = this.#queue;
      const next = this.#fold(current, update);
      if (sameQueue(current, next)) return posted();
      this.#queue = next;
      markOfflineQueueOwner(this.orgId, this.userId, next.length);
      await storeOfflineQueue(this.orgId, this.userId, next, session, posted);
      // Storing or forgetting a change that is out shows nothing new: the screens are not told,
      // so a change does not draw the list again before its request goes.
      const shown = sameQueue(this.#visible(current), this.#visible(next));
      if (!shown && isOfflineSessionCurrent(this.orgId, session)) this.#emit();
    };
    // With nothing before it, a store goes to the shell now rather than a turn later, and the
    // change's request right after it, still inside the click (the shell sends the request once
    // the store is written).
    const idle = this.#isLoaded && this.#storesOut === 0;
    this.#storesOut += 1;
    const step = (idle ? run() : this.#storing.then(run)).finally(() => {
      this.#storesOut -= 1;
      posted();
    });
    this.#storing = step.catch(() => undefined);
    return step;
  }

  #enqueue(op: OfflineOp): Promise<void> {
    // A change of the same task and field made after this one (queued, on its way or applied)
    // is the user's last word: this older one is not queued over it.
    if (this.#gone(op)) return Promise.resolve();
    return this.#setQueue((current) => enqueueOfflineOp(current, op));
  }

  // ---- changes -------------------------------------------------------------------------------

  /**
   * Makes a change: numbered now, sent in its task's turn (after every earlier request of the
   * task has its answer), queued when it may wait and the service cannot take it.
   */
  change(request: ChangeRequest): Promise<ChangeOutcome> {
    const kinds = request.sets.map((s) => s.kind);
    const seq = this.#order.make(request.taskId, kinds);
    const at = Date.now();
    const queueForm: OfflineOp | null =
      request.queueable && request.sets.length === 1
        ? this.#queueForm(request, { taskId: request.taskId, ...request.sets[0]!, at, seq })
        : null;
    if (request.queueOnly && queueForm) {
      return this.#enqueue(queueForm).then(() => ({ outcome: 'queued' as const }));
    }
    return this.#send(this.#make(request, seq, at, queueForm), queueForm);
  }

  /**
   * A change as the queue holds it, with what its field may hold on the service while it has not
   * landed, and its task's project.
   */
  #queueForm(request: ChangeRequest, op: OfflineOp): OfflineOp {
    const same = (q: OfflineOp) => q.taskId === op.taskId && q.kind === op.kind;
    // Earlier changes of the field, also those this one has just overtaken: queued ones (their
    // requests may be out from the replay), those out from this page, and changes of several
    // fields at once that are still out.
    const queued = this.#unfolded.reduce((current, { update }) => update(current), this.#queue);
    const out = this.#made
      .filter((m) => !m.record && m.taskId === op.taskId)
      .flatMap((m) => m.sets.filter((s) => s.kind === op.kind))
      .map((s): OfflineOp => ({ ...op, value: s.value, before: [] }));
    const shown = request.shown ? [fieldValueOf(request.shown, op.kind)] : undefined;
    const before = valuesBefore(shown, [...queued.filter(same), ...out]);
    const projectId = request.shown?.project.id;
    return { ...op, ...(before ? { before } : {}), ...(projectId ? { projectId } : {}) };
  }

  /**
   * A change about to be sent, stored first. Sent now, it is newer than anything the queue holds
   * for the same task and field: those leave the stored queue in the same write that stores the
   * change (should its outcome be unknown, its `before` carries what they may have left), and
   * what they showed stays shown until the change is answered.
   */
  #make(
    request: ChangeRequest,
    seq: number,
    at: number,
    queueForm: OfflineOp | null,
    holding?: OfflineOp[],
  ): Made {
    const kinds = request.sets.map((s) => s.kind);
    const superseded = (op: OfflineOp) => op.taskId === request.taskId && kinds.includes(op.kind);
    const earlier = this.#knownQueue().filter(superseded);
    let record: OfflineOp | undefined;
    if (queueForm) {
      record = { ...queueForm, sent: true };
      this.#outRecords.add(record);
    }
    // The request may go once the store has gone to the shell: the shell sends a window's
    // requests only after the stores it sent before them have been written.
    let stored: Promise<void> | undefined;
    if (kinds.length > 0) {
      let posted = () => {};
      stored = new Promise<void>((resolve) => (posted = resolve));
      const update: QueueUpdate = (current) => {
        const kept = current.some(superseded) ? current.filter((op) => !superseded(op)) : current;
        return record ? [...kept, record] : kept;
      };
      this.#setQueue(update, this.#session, posted).catch(() => undefined);
    }
    return {
      ...request,
      seq,
      at,
      // Taken now, so the task's requests go in the order they were made.
      turn: this.#order.turn(request.taskId),
      holding: holding ?? this.#visible(earlier),
      busy: request.busy ?? true,
      record,
      stored,
    };
  }

  async #send(made: Made, queueForm: OfflineOp | null): Promise<ChangeOutcome> {
    this.#out += 1;
    this.#made.push(made);
    this.#emit();
    let outcome: ChangeOutcome;
    let queued: Promise<void> | undefined;
    const sentAt = { value: 0, sent: false };
    try {
      const answer = await made.turn(async () => {
        await made.stored;
        sentAt.value = this.#now();
        sentAt.sent = true;
        return made.send(this.client);
      });
      this.#applied_(made.taskId, made.sets, made.seq, made.removes === true);
      outcome = { outcome: 'applied', answer };
      // Answered: settled, nothing of it is kept.
      if (made.record) void this.#forget(made.record);
    } catch (error) {
      ({ outcome, queued } = this.#failed(made, queueForm, error, sentAt));
    } finally {
      // Applied, queued or failed for good by now: it no longer counts as out.
      this.#out -= 1;
      this.#made = this.#made.filter((m) => m !== made);
    }
    this.#emit();
    await queued;
    if (outcome.outcome === 'applied') {
      const ops = made.sets.map((s) => ({ taskId: made.taskId, ...s, at: made.at, seq: made.seq }));
      try {
        await this.events.applied?.(ops, 'change');
      } catch {
        // The next poll shows the service's state either way.
      }
    }
    if (outcome.outcome === 'failed' && made.failures === 'caller') throw outcome.error;
    return outcome;
  }

  #failed(
    made: Made,
    queueForm: OfflineOp | null,
    error: unknown,
    { value: sentAt, sent }: { value: number; sent: boolean },
  ): { outcome: ChangeOutcome; queued?: Promise<void> } {
    const failure = classifyAuthFailure(error, this.orgId);
    if (failure) this.events.authFailure?.(failure);
    // Given up on without an answer: the service may still apply it.
    if (sentAt > 0 && gotNoAnswer(error)) {
      for (const s of made.sets) {
        this.#unanswered.push({
          op: { taskId: made.taskId, ...s, at: made.at, seq: made.seq },
          sentAt,
        });
      }
    }
    if (queueForm && isRetryableQueueError(error) === 'retry') {
      // Out of reach: offline from now on, so the queued change shows as made. A service that
      // answered with an error is not offline: the list stays live and the next change is sent.
      if (!failure && gotNoAnswer(error)) this.#unreachable = true;
      // Without an answer nobody knows whether it landed: it waits unsettled, to be sent again
      // only if the service's state shows it did not. An error answer says it did not.
      const unknown = sent && gotNoAnswer(error) && made.record;
      let op = queueForm;
      if (unknown) {
        op = { ...made.record! };
        this.#tick += 1;
        this.#unsettledSince.set(opKey(op), this.#tick);
      }
      return { outcome: { outcome: 'queued' }, queued: this.#enqueue(op) };
    }
    if (made.failures !== 'caller') this.#mutationError = errorMessage(error, 'save that change');
    if (made.record) void this.#forget(made.record);
    return { outcome: { outcome: 'failed', error } };
  }

  /** Removes a change's stored form once the change is settled. */
  #forget(record: OfflineOp): Promise<void> {
    return this.#setQueue((current) =>
      current.includes(record) ? current.filter((op) => op !== record) : current,
    );
  }

  /** Records what the service took: a row shows it until its list was fetched after it. */
  #applied_(taskId: string, sets: readonly FieldValue[], seq: number, removes: boolean): void {
    this.#tick += 1;
    if (removes) {
      // A delete takes every change of its task with it: nothing of it waits or is shown.
      this.#deleted.add(taskId);
      for (const kind of taskFieldKinds) this.#applied.delete(fieldKey(taskId, kind));
      this.#unanswered = this.#unanswered.filter((u) => u.op.taskId !== taskId);
      void this.#setQueue((current) => current);
      return;
    }
    for (const s of sets) {
      this.#applied.set(fieldKey(taskId, s.kind), {
        op: { taskId, ...s, at: Date.now(), seq },
        tick: this.#tick,
      });
    }
  }

  /**
   * A change a screen sends itself and never queues (the detail of an agent's task): answers the
   * service's answer, and a failure goes to the caller.
   */
  changeTask = async <T>(
    taskId: string,
    sets: readonly FieldValue[],
    send: (client: RestClient) => Promise<T>,
  ): Promise<T> => {
    const result = await this.change({ taskId, sets, send, failures: 'caller', busy: false });
    return (result.outcome === 'applied' ? result.answer : undefined) as T;
  };

  /** Counts a request that changes the service (a task being created) as out until it settles. */
  track<T>(request: Promise<T>): Promise<T> {
    this.#out += 1;
    return request.finally(() => {
      this.#out -= 1;
    });
  }

  clearMutationError(): void {
    if (this.#mutationError === null) return;
    this.#mutationError = null;
    this.#emit();
  }

  dismissDropped(): void {
    if (this.#dropped.length === 0) return;
    this.#dropped = [];
    this.#emit();
  }

  // ---- lists ---------------------------------------------------------------------------------

  /** A list's fetch starts: the answer will have seen every change applied up to the tick. */
  fetchStarted(): number {
    return this.#tick;
  }

  /**
   * A list fetched at `tick` answered. Where it shows that a request given up on landed over a
   * newer applied change of the same field, the user's last word is sent again (once: a request
   * lands only once).
   */
  listAnswered(tick: number, tasks: readonly Task[]): void {
    this.#settleFrom(tick, tasks);
    const now = this.#now();
    this.#unanswered = this.#unanswered.filter((u) => now - u.sentAt <= lateLandingWindowMs);
    // A screen gone (signed out) sends nothing more.
    if (this.#unanswered.length === 0 || !this.#attached) return;
    const byId = new Map(tasks.map((t) => [t.id, t]));
    for (const u of [...this.#unanswered]) {
      const task = byId.get(u.op.taskId);
      const last = this.#applied.get(fieldKey(u.op.taskId, u.op.kind));
      if (!task || !last || last.tick > tick || (last.op.seq ?? 0) <= (u.op.seq ?? 0)) continue;
      if (taskHolds(task, last.op) || !taskHolds(task, u.op)) continue;
      // Something of the field still to be sent goes anyway, and wins.
      if (this.#pendingField(u.op.taskId, u.op.kind)) continue;
      this.#unanswered = this.#unanswered.filter((other) => other !== u);
      void this.#correct(last.op, task);
    }
  }

  /**
   * Settles each change of unknown outcome whose task the list holds, when the list was fetched
   * after the outcome became unknown: sent again only where the field still holds what it held
   * before; gone where it landed, or where a change made elsewhere since stands.
   */
  #settleFrom(tick: number, tasks: readonly Task[]): void {
    const settles = (op: OfflineOp) =>
      op.sent === true &&
      !this.#outRecords.has(op) &&
      (this.#unsettledSince.get(opKey(op)) ?? 0) <= tick;
    // Before the copy on disk is read, it may hold such a change that local storage lacks.
    const waiting = this.#knownQueue().filter(settles);
    if (this.#isLoaded && waiting.length === 0) return;
    const byId = new Map(tasks.map((t) => [t.id, t]));
    if (this.#isLoaded && !waiting.some((op) => byId.has(op.taskId))) return;
    void this.#setQueue((current) =>
      current.flatMap((op) => {
        const task = settles(op) ? byId.get(op.taskId) : undefined;
        if (!task) return [op];
        return settleByState(task, op) === 'send' ? [plainOp(op)] : [];
      }),
    );
  }

  /**
   * The value the newest change of a task's field sets while the service has not answered it yet
   * (its request out or waiting for its turn, or the change waiting in the queue); undefined when
   * none is. A screen that asks whether the user changed anything compares with this, not with
   * the list, which shows the service's value until the change is answered.
   */
  pendingValue(taskId: string, kind: OfflineOpKind): string | null | undefined {
    let newest: { seq: number; value: string | null } | undefined;
    const consider = (seq: number, value: string | null) => {
      if (!newest || seq > newest.seq) newest = { seq, value };
    };
    for (const m of this.#made) {
      const set = m.taskId === taskId ? m.sets.find((s) => s.kind === kind) : undefined;
      if (set) consider(m.seq, set.value);
    }
    for (const op of this.#knownQueue()) {
      if (op.taskId === taskId && op.kind === kind) consider(op.seq ?? 0, op.value);
    }
    return newest?.value;
  }

  #pendingField(taskId: string, kind: OfflineOpKind): boolean {
    const same = (op: { taskId: string; kind: OfflineOpKind }) =>
      op.taskId === taskId && op.kind === kind;
    return (
      this.#knownQueue().some(same) ||
      this.#made.some((m) => m.taskId === taskId && m.sets.some((s) => s.kind === kind))
    );
  }

  #correct(last: OfflineOp, task: Task): Promise<ChangeOutcome> {
    const op: OfflineOp = { taskId: last.taskId, kind: last.kind, value: last.value, at: last.at };
    const seq = this.#order.make(op.taskId, [op.kind]);
    const request: ChangeRequest = {
      taskId: op.taskId,
      sets: [{ kind: op.kind, value: op.value }],
      queueable: true,
      send: (client) => runOfflineOp(op, client),
      busy: false,
      // The list shows the old request's value: what the field holds before this one.
      shown: task,
    };
    const at = Date.now();
    const queueForm = this.#queueForm(request, { ...op, seq, at });
    // The row showed this value before the old request landed: it keeps showing it.
    return this.#send(this.#make(request, seq, at, queueForm, [queueForm]), queueForm);
  }

  /**
   * What a row of a list fetched at `tick` shows on top of the service's state, oldest first:
   * changes applied after that fetch started, what showed before each change still out, and the
   * queue. A list whose fetch time is unknown (the cached copy) takes every applied change.
   */
  overlay(tick: number): OfflineOp[] {
    const applied = [...this.#applied.values()]
      .filter((a) => a.tick > tick)
      .sort((a, b) => a.tick - b.tick)
      .map((a) => a.op);
    const holding = this.#made.flatMap((m) => m.holding);
    const queue = this.#visible(this.#queue);
    return applied.length + holding.length === 0 ? queue : [...applied, ...holding, ...queue];
  }

  /** A list fetch of My tasks succeeded: the service answers. */
  reached(): void {
    if (!this.#unreachable) return;
    this.#unreachable = false;
    this.#emit();
  }

  // ---- the replay ----------------------------------------------------------------------------

  /** Whether a successful fetch should start a replay: something waits, or may wait on disk. */
  wantsReplay(): boolean {
    return !this.#replaying && (this.#visible(this.#queue).length > 0 || !this.#isLoaded);
  }

  /** Sends the queue in order, each in its task's turn; never two replays at once. */
  async replay(): Promise<void> {
    if (this.#replaying) return;
    this.#replaying = true;
    const session = this.#session;
    // A session that ended (signed out, the queue discarded or taken over) sends nothing more.
    const live = () => this.#attached && isOfflineSessionCurrent(this.orgId, session);
    try {
      // What is queued is known once the copy on disk is read and earlier changes are stored.
      await this.#storing;
      if (!live() || this.#visible(this.#queue).length === 0) return;
      // What no list settled yet is read first; a change still unsettled after that waits.
      if (!(await this.#settleByReading(session, live))) return;
      const queue = this.#visible(this.#queue).filter((op) => !op.sent);
      if (queue.length === 0) return;
      let sentAt = 0;
      // Each answer is stored as it arrives: a restart resumes after the last answered change
      // instead of sending applied ones again over newer edits.
      const result = await replayOfflineQueue(queue, this.client, {
        // Asked in the task's turn: a change made meanwhile has taken the queued one's place.
        isQueued: (op) =>
          live() && !this.#gone(op) && this.#queue.some((q) => sameOfflineOp(q, op)),
        inTurn: (op, send) => this.#order.inTurn(op.taskId, send),
        onSend: (op) => {
          this.#replaySending = op;
          sentAt = this.#now();
        },
        // Given up on without an answer: the service may still apply it.
        onFailed: (op, error) => {
          if (gotNoAnswer(error)) this.#unanswered.push({ op, sentAt });
        },
        onAnswered: (step) => this.#replayAnswered(step, session, live()),
      });
      if (result.done.length > 0 && live()) {
        try {
          await this.events.applied?.(result.done, 'replay');
        } catch {
          // The next poll shows the service's state either way.
        }
      }
      await this.#setQueue((current) => mergeReplayResult(current, result), session);
      if (result.dropped.length > 0 && live()) {
        this.#dropped = [...this.#dropped, ...result.dropped];
        this.#emit();
      }
    } finally {
      this.#replaySending = null;
      this.#replaying = false;
    }
  }

  /**
   * Settles the changes of unknown outcome that no list settled: each task read from its project
   * in the task's turn. A task that cannot be read there (no project known, not found, the read
   * refused) is sent: the service's answer decides. Answers false when the service was out of
   * reach: the replay stops until the next successful poll.
   */
  async #settleByReading(session: number, live: () => boolean): Promise<boolean> {
    const waiting = this.#visible(this.#queue).filter((op) => op.sent);
    for (const op of waiting) {
      if (!live()) return false;
      let verdict: 'send' | 'landed' | 'stands' | 'again';
      try {
        verdict = await this.#order.inTurn(op.taskId, async () => {
          if (!this.#queue.some((q) => q.sent && sameOfflineOp(q, op))) return 'again' as const;
          const task = op.projectId
            ? await this.client.findProjectTask(op.projectId, op.taskId)
            : null;
          return task ? settleByState(task, op) : 'send';
        });
      } catch (error) {
        const tries = (op.attempts ?? 0) + 1;
        // Given up on reading after as many tries as a send: the send decides.
        if (isRetryableQueueError(error) === 'drop' || tries >= maxOfflineAttempts) {
          verdict = 'send';
        } else {
          await this.#setQueue(
            (current) =>
              current.map((q) => (q.sent && sameOfflineOp(q, op) ? { ...q, attempts: tries } : q)),
            session,
          );
          return false;
        }
      }
      if (verdict === 'again') continue;
      await this.#setQueue(
        (current) =>
          current.flatMap((q) =>
            q.sent && sameOfflineOp(q, op) ? (verdict === 'send' ? [plainOp(q)] : []) : [q],
          ),
        session,
      );
    }
    return true;
  }

  #replayAnswered(step: ReplayResult, session: number, live: boolean): Promise<void> {
    this.#replaySending = null;
    if (live && step.done.length > 0) {
      for (const op of step.done) {
        this.#applied_(op.taskId, [{ kind: op.kind, value: op.value }], op.seq ?? 0, false);
      }
      this.#emit();
    }
    return this.#setQueue((current) => mergeReplayResult(current, step), session);
  }

  // ---- what is not saved yet -----------------------------------------------------------------

  #knownQueue(): OfflineOp[] {
    return this.#unfolded.reduce((current, { update }) => this.#fold(current, update), this.#queue);
  }

  /** The changes not saved yet, without waiting for the copy on disk. */
  knownUnsavedChanges = (): UnsavedChanges => {
    const queued = this.#visible(this.#knownQueue());
    // A queued change the replay has sent is on its way: signing out no longer holds it back.
    const replaying = this.#replaySending;
    const out = replaying && queued.some((op) => sameOfflineOp(op, replaying)) ? 1 : 0;
    return { queued: queued.length - out, sending: this.#out + out };
  };

  /** The changes not saved yet; at start it answers once the copy on disk has been read. */
  unsavedChanges = (): UnsavedChanges | Promise<UnsavedChanges> =>
    this.#isLoaded
      ? this.knownUnsavedChanges()
      : this.#loaded.promise.then(this.knownUnsavedChanges);

  /** Drops every queued change for good; nothing of them is sent or stored afterwards. */
  discardQueuedChanges = (): void => {
    discardOfflineQueue(this.orgId);
    // Whatever the ended session still has under way is refused; new changes go on in a new one.
    this.#session = beginOfflineSession(this.orgId);
    this.#unfolded = [];
    this.#queue = [];
    // Nothing of the discarded session is sent again either.
    this.#unanswered = [];
    this.#emit();
  };
}
