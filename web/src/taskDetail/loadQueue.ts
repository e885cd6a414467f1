import { errorMessageOf } from './errors';

/**
 * Thumbnails of one attachment list that download at once. Each download is one of the shell's
 * own (`fetch_bytes`), which refuses downloads past a bound of 16 for the whole app: a task with
 * many images fetches its thumbnails a few at a time and leaves room for everything else.
 */
export const thumbnailsAtOnce = 4;

/**
 * A download the shell refused for its bound (others, anywhere in the app, hold every place) is
 * not a failed file: it takes its turn again after this wait, up to `refusedRetries` times, so a
 * busy moment never loses a thumbnail for good.
 */
export const refusedRetryMs = 1000;
export const refusedRetries = 60;

/** Whether a failed download was only refused for the shell's bound on downloads at once. */
export function isDownloadRefusal(error: unknown): boolean {
  return /^fetch_bytes: refused: \d+ downloads are already running/.test(errorMessageOf(error, ''));
}

interface Job {
  start: () => void;
  signal?: AbortSignal;
}

/**
 * Runs loads `limit` at a time, in the order asked; one whose signal aborts while it waits never
 * runs, and one the shell refused for its bound waits and takes its turn again.
 */
export class LoadQueue {
  private running = 0;
  private readonly waiting: Job[] = [];

  constructor(private readonly limit: number) {}

  run<T>(load: () => Promise<T>, signal?: AbortSignal): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      let refusals = 0;
      let retry: ReturnType<typeof setTimeout> | undefined;
      const job: Job = {
        signal,
        start: () => {
          this.running += 1;
          let started: Promise<T>;
          try {
            started = load();
          } catch (err) {
            started = Promise.reject(err);
          }
          started
            .finally(() => {
              this.running -= 1;
              this.next();
            })
            .then(resolve, (err: unknown) => {
              if (!isDownloadRefusal(err) || refusals >= refusedRetries || signal?.aborted) {
                reject(err);
                return;
              }
              refusals += 1;
              retry = setTimeout(() => {
                retry = undefined;
                if (signal?.aborted) return;
                this.waiting.unshift(job);
                this.next();
              }, refusedRetryMs);
            });
        },
      };
      if (signal?.aborted) return reject(signal.reason);
      signal?.addEventListener(
        'abort',
        () => {
          if (retry !== undefined) {
            clearTimeout(retry);
            retry = undefined;
            reject(signal.reason);
            return;
          }
          const at = this.waiting.indexOf(job);
          if (at < 0) return;
          this.waiting.splice(at, 1);
          reject(signal.reason);
        },
        { once: true },
      );
      this.waiting.push(job);
      this.next();
    });
  }

  private next() {
    while (this.running < this.limit && this.waiting.length > 0) this.waiting.shift()!.start();
  }
}
