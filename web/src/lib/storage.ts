// Local storage that never throws. The web view may refuse storage (full, disabled, blocked by
// policy) and anything stored may have been edited or corrupted, so every read falls back to
// "nothing stored" and every write is best-effort.

function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

/** The stored text, or null when there is none or storage cannot be read. */
export function storageGet(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Stores the text; answers whether the write went through. */
export function storageSet(key: string, value: string): boolean {
  try {
    const s = storage();
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function storageRemove(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // Nothing to undo: the key simply stays.
  }
}

/** The parsed JSON under the key; undefined when nothing is stored or it does not parse. */
export function readJson(key: string): unknown {
  const text = storageGet(key);
  if (text === null || text === '') return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** Stores the value as JSON; answers whether the write went through. */
export function writeJson(key: string, value: unknown): boolean {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return false;
  }
  return storageSet(key, text);
}

/** A plain JSON object (not null, not an array). */
export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * A copy of a parsed object without the key "__proto__": JSON.parse keeps it as an own key, and
 * any later Object.assign or for-in copy by a caller would turn it into a prototype.
 */
export function withoutProtoKey(value: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(value)) {
    if (key === '__proto__') continue;
    out[key] = value[key];
  }
  return out;
}
