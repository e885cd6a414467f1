/**
 * Thumbnails of one attachment list that download at once. Each download is one of the shell's
 * own (`fetch_bytes`), which refuses downloads past a bound of 16 for the whole app: a task with
 * many images fetches its thumbnails a few at a time and leaves room for everything else.
 */
export const thumbnailsAtOnce = 4;

interface Job {
  start: () => void;
  signal?: AbortSignal;
}

/** Runs loads `limit` at a time, in the order asked; one whose signal aborts while it waits never runs. */
export class LoadQueue {
  private running = 0;
  private readonly waiting: Job[] = [];

  constructor(private readonly limit: number) {}

  run<T>(load: () => Promise<T>, signal?: AbortSignal): Promise<T> {
    return new Promise<T>((resolve, reject) => {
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
            .then(resolve, reject);
        },
      };
      if (signal?.aborted) return reject(signal.reason);
      signal?.addEventListener(
        'abort',
        () => {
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
