// The --seed-tasks option: a large list of the signed-in user's open tasks for benches, kept
// across a reset, and the default seed left as it is without it.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { addDays, localYmd } from '../src/store/work.js';
import { admin, bearer, startServer, type TestServer } from './helpers.js';

const TOKEN = 'vdt_dev_token_dana';
const mine = async (origin: string, limit: number) => {
  const res = await fetch(`${origin}/api/tasks/mine?limit=${limit}&includeDoneSince=${addDays(localYmd(), -14)}`, {
    headers: bearer(TOKEN),
  });
  assert.equal(res.status, 200);
  return (await res.json()) as { id: string; dueDate: string | null; status: string }[];
};

describe('--seed-tasks', () => {
  let big: TestServer;
  let plain: TestServer;
  before(async () => {
    big = await startServer(['--seed-tasks', '1500']);
    plain = await startServer();
  });
  after(async () => {
    await big.stop();
    await plain.stop();
  });

  it('fills a 1,000-task page with open tasks overdue, today and later, also after a reset', async () => {
    for (const round of [1, 2]) {
      if (round === 2) await admin(big.origin).reset();
      const list = await mine(big.origin, 1000);
      assert.equal(list.length, 1000);
      const today = localYmd();
      const bulk = list.filter((t) => t.id.startsWith('tsk_bulk_'));
      assert.ok(bulk.every((t) => t.status === 'TODO'));
      assert.ok(bulk.some((t) => t.dueDate !== null && t.dueDate.slice(0, 10) < today));
      assert.ok(bulk.some((t) => t.dueDate?.slice(0, 10) === today));
      assert.ok(bulk.some((t) => t.dueDate !== null && t.dueDate.slice(0, 10) > addDays(today, 7)));
    }
  });

  it('adds nothing by default', async () => {
    const list = await mine(plain.origin, 1000);
    assert.ok(list.length < 100);
    assert.ok(!list.some((t) => t.id.startsWith('tsk_bulk_')));
  });
});
