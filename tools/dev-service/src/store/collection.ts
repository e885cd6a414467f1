export interface Entity {
  id: string;
}

/**
 * An in-memory table keyed by id, keeping insertion order. Ids given on insert are
 * kept (seed data uses readable ones); missing ids come from a per-table counter.
 */
export class Collection<T extends Entity> {
  private readonly items = new Map<string, T>();
  private counter = 0;

  constructor(
    readonly name: string,
    readonly idPrefix: string,
  ) {}

  nextId(): string {
    let id: string;
    do {
      id = `${this.idPrefix}_${++this.counter}`;
    } while (this.items.has(id));
    return id;
  }

  insert(item: Omit<T, 'id'> & { id?: string }): T {
    const id = item.id ?? this.nextId();
    if (this.items.has(id)) throw new Error(`${this.name}: duplicate id ${id}`);
    const stored = { ...item, id } as T;
    this.items.set(id, stored);
    return stored;
  }

  get(id: string): T | undefined {
    return this.items.get(id);
  }

  has(id: string): boolean {
    return this.items.has(id);
  }

  list(filter?: (item: T) => boolean): T[] {
    const all = [...this.items.values()];
    return filter ? all.filter(filter) : all;
  }

  find(filter: (item: T) => boolean): T | undefined {
    for (const item of this.items.values()) if (filter(item)) return item;
    return undefined;
  }

  /** Shallow-merges `patch` into the stored item; the id never changes. */
  update(id: string, patch: Partial<T>): T | undefined {
    const current = this.items.get(id);
    if (!current) return undefined;
    const next = { ...current, ...patch, id } as T;
    this.items.set(id, next);
    return next;
  }

  remove(id: string): boolean {
    return this.items.delete(id);
  }

  clear(): void {
    this.items.clear();
    this.counter = 0;
  }

  get size(): number {
    return this.items.size;
  }
}
