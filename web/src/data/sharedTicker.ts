// One timer per interval for the whole page. The main window mounts many checks that run "every
// minute and whenever the page is shown or hidden" (today's date in several views, the alert
// rules, the recap); each with a timer of its own woke the idle page once per check every minute.
// Subscribers of one interval share one timer and one visibility listener instead.

interface Group {
  listeners: Set<() => void>;
  timer: ReturnType<typeof setInterval>;
  fire: () => void;
}

const groups = new Map<number, Group>();

/**
 * Calls `callback` every `intervalMs` and on every visibility change of the page, together with
 * every other subscriber of that interval; answers the unsubscribe. The first tick of a late
 * subscriber may come sooner than a whole interval after it subscribed.
 */
export function subscribeTicker(intervalMs: number, callback: () => void): () => void {
  let group = groups.get(intervalMs);
  if (!group) {
    const listeners = new Set<() => void>();
    const fire = () => {
      for (const listener of [...listeners]) {
        // One failing check must not starve the others of their tick; the failure still reaches
        // the page's error capture.
        try {
          listener();
        } catch (err) {
          queueMicrotask(() => {
            throw err;
          });
        }
      }
    };
    group = { listeners, timer: setInterval(fire, intervalMs), fire };
    document.addEventListener('visibilitychange', fire);
    groups.set(intervalMs, group);
  }
  // Wrapped, so that one function subscribed twice counts twice.
  const entry = () => callback();
  group.listeners.add(entry);
  const own = group;
  return () => {
    if (!own.listeners.delete(entry) || own.listeners.size > 0) return;
    clearInterval(own.timer);
    document.removeEventListener('visibilitychange', own.fire);
    if (groups.get(intervalMs) === own) groups.delete(intervalMs);
  };
}
