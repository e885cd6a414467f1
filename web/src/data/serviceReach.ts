// Whether the service answers, as this page last saw it. Every REST request reports its outcome
// here: any HTTP answer, an error status included, means the service answers; a request that got
// none (no connection, a connection dropped, our own time-out) means it does not. The last outcome
// wins. Each window is its own page, so each has its own notion.

import { gotNoAnswer } from './apiError';

type Listener = (answers: boolean) => void;

// Until a request says otherwise, the service is taken to answer.
let answers = true;
const listeners = new Set<Listener>();

function set(next: boolean): void {
  if (next === answers) return;
  answers = next;
  for (const listener of [...listeners]) listener(next);
}

/** Whether the last request that ended got an answer from the service. */
export function serviceAnswers(): boolean {
  return answers;
}

/** A request got an answer (any status). */
export function noteServiceAnswered(): void {
  set(true);
}

/** A request failed with `error`: an error status is still an answer, nothing at all is not. */
export function noteRequestFailed(error: unknown): void {
  set(!gotNoAnswer(error));
}

/** Calls `listener` with each change; answers the function that stops it. */
export function onServiceReachChange(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
