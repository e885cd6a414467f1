// Drivers for the stand-in desktop services of the end-to-end tests: the tray host
// (e2e_fake_sni_watcher) and the notification service (e2e_fake_notification_daemon). Both are
// built next to the program and speak one line per command and answer on stdin and stdout; lines
// they write on their own (an item registered, a notification received) are kept apart from the
// answers.
import { spawn } from 'node:child_process';
import { afterEach } from 'node:test';
import { eventually, sleep, toolPath } from './harness.mjs';

export class LineTool {
  // Starts the tool and waits for its "ready" line.
  static async start(name, isEvent) {
    const child = spawn(toolPath(name), [], { stdio: ['pipe', 'pipe', 'pipe'] });
    const tool = new LineTool(name, child, isEvent);
    const first = await tool.#nextReply(15000);
    if (first !== 'ready') {
      await tool.stop();
      throw new Error(`${name} did not start: ${first}\n${tool.stderr}`);
    }
    return tool;
  }

  #buffer = '';
  #replies = [];
  #replyWaiters = [];
  #eventWaiters = new Set();
  #queue = Promise.resolve();

  constructor(name, child, isEvent) {
    this.name = name;
    this.child = child;
    this.isEvent = isEvent;
    this.events = []; // every line the tool wrote on its own, in order
    this.stderr = '';
    this.exited = new Promise((resolve) => {
      child.once('exit', (code, signal) => resolve({ code, signal }));
      // Not built (or not executable): there is no process to wait for.
      child.once('error', (err) => {
        this.stderr += `${err.message}; is the ${name} target built next to the program?`;
        resolve({ code: null, signal: null, error: err });
      });
    });
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      this.#buffer += chunk;
      let nl;
      while ((nl = this.#buffer.indexOf('\n')) >= 0) {
        const line = this.#buffer.slice(0, nl);
        this.#buffer = this.#buffer.slice(nl + 1);
        this.#line(line);
      }
    });
    child.stderr.on('data', (d) => (this.stderr += d));
    child.stdin.on('error', () => {}); // writing after the tool ended is reported by the wait
    this.exited.then(({ code, signal }) => {
      const err = new Error(`${name} ended (${code ?? signal})\n${this.stderr}`);
      for (const w of this.#replyWaiters.splice(0)) w.reject(err);
    });
  }

  #line(line) {
    if (this.isEvent(line)) {
      this.events.push(line);
      for (const w of this.#eventWaiters) w();
      return;
    }
    const waiter = this.#replyWaiters.shift();
    if (waiter) waiter.resolve(line);
    else this.#replies.push(line);
  }

  #nextReply(timeout) {
    if (this.#replies.length) return Promise.resolve(this.#replies.shift());
    return new Promise((resolve, reject) => {
      const waiter = {
        resolve: (l) => {
          clearTimeout(timer);
          resolve(l);
        },
        reject: (e) => {
          clearTimeout(timer);
          reject(e);
        },
      };
      const timer = setTimeout(() => {
        const i = this.#replyWaiters.indexOf(waiter);
        if (i >= 0) this.#replyWaiters.splice(i, 1);
        reject(new Error(`${this.name} did not answer in time`));
      }, timeout);
      this.#replyWaiters.push(waiter);
    });
  }

  // Sends one command line. Answers its reply line, or with `until` every line up to (without)
  // the line equal to `until`. Commands go out one at a time.
  command(text, { until, timeout = 20000 } = {}) {
    const run = async () => {
      this.child.stdin.write(`${text}\n`);
      if (!until) return this.#nextReply(timeout);
      const lines = [];
      for (;;) {
        const line = await this.#nextReply(timeout);
        if (line === until) return lines;
        lines.push(line);
        if (line.startsWith('error ')) return lines;
      }
    };
    const result = this.#queue.then(run, run);
    this.#queue = result.catch(() => {});
    return result;
  }

  // The first line the tool wrote on its own, from index `from` on, for which `match` holds.
  waitForEvent(match, { from = 0, timeout = 15000 } = {}) {
    return new Promise((resolve, reject) => {
      const check = () => {
        for (let i = from; i < this.events.length; i++) {
          if (match(this.events[i])) {
            done();
            resolve(this.events[i]);
            return true;
          }
        }
        return false;
      };
      const timer = setTimeout(() => {
        done();
        reject(
          new Error(`${this.name}: no matching line in time; seen: ${JSON.stringify(this.events)}`),
        );
      }, timeout);
      const done = () => {
        clearTimeout(timer);
        this.#eventWaiters.delete(check);
      };
      this.#eventWaiters.add(check);
      check();
    });
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.stdin.end('quit\n');
      const ended = await Promise.race([this.exited, sleep(5000).then(() => null)]);
      if (!ended) this.child.kill('SIGKILL');
    }
    await this.exited;
  }
}

// ---- the tray host ----------------------------------------------------------------------------

function answer(cmd, line) {
  if (line.startsWith('error ')) throw new Error(`${cmd}: ${line}`);
  return line;
}

export class FakeTray {
  static async start() {
    const tool = await LineTool.start(
      'e2e_fake_sni_watcher',
      (l) => l.startsWith('registered ') || l.startsWith('unregistered '),
    );
    return new FakeTray(tool);
  }

  constructor(tool) {
    this.tool = tool;
  }

  // Waits until the process `pid` registered its item; the commands then act on that item.
  waitForItemOf(pid) {
    return this.tool.waitForEvent((l) =>
      l.startsWith(`registered org.kde.StatusNotifierItem-${pid}-`),
    );
  }

  async #value(cmd) {
    const line = answer(cmd, await this.tool.command(cmd));
    if (!line.startsWith(`${cmd} `)) throw new Error(`${cmd}: unexpected answer ${line}`);
    return line.slice(cmd.length + 1);
  }

  id() {
    return this.#value('id');
  }

  tooltip() {
    return this.#value('tooltip');
  }

  title() {
    return this.#value('title');
  }

  async #ok(cmd) {
    const line = answer(cmd, await this.tool.command(cmd));
    if (line !== 'ok') throw new Error(`${cmd}: unexpected answer ${line}`);
  }

  // A left click on the icon.
  activate() {
    return this.#ok('activate');
  }

  // A middle click on the icon.
  secondary() {
    return this.#ok('secondary');
  }

  // A right click: the host asks the item to open its menu at the pointer.
  context(x = 0, y = 0) {
    return this.#ok(`context ${x} ${y}`);
  }

  // The top-level menu entries, in order: {id, label, enabled}.
  async menu() {
    const lines = await this.tool.command('menu', { until: 'menu-end' });
    return lines.map((l) => {
      answer('menu', l);
      const [id, label, enabled] = l.slice('menu '.length).split('\t');
      return { id: Number(id), label, enabled: enabled === '1' };
    });
  }

  // Clicks the menu entry with this label.
  click(label) {
    return this.#ok(`click ${label}`);
  }

  stop() {
    return this.tool.stop();
  }
}

// ---- the notification service -----------------------------------------------------------------

export class FakeNotifications {
  static async start() {
    const tool = await LineTool.start('e2e_fake_notification_daemon', (l) =>
      l.startsWith('notify '),
    );
    return new FakeNotifications(tool);
  }

  constructor(tool) {
    this.tool = tool;
  }

  // Every Notify received so far, in order.
  get received() {
    return this.tool.events.map((l) => JSON.parse(l.slice('notify '.length)));
  }

  // The `index`th Notify (from 0), waiting for it.
  async nth(index) {
    await eventually(() => this.tool.events.length > index, {
      timeout: 15000,
      what: `notification number ${index + 1}`,
    });
    return this.received[index];
  }

  async #ok(cmd) {
    const line = answer(cmd, await this.tool.command(cmd));
    if (line !== 'ok') throw new Error(`${cmd}: unexpected answer ${line}`);
  }

  // The user clicks the notification (the action, then the close that follows it).
  click(id) {
    return this.#ok(`click ${id}`);
  }

  action(id, key = 'default') {
    return this.#ok(`action ${id} ${key}`);
  }

  // 1 expired, 2 dismissed by the user, 3 closed by a call, 4 undefined.
  close(id, reason) {
    return this.#ok(`close ${id} ${reason}`);
  }

  refuse(text) {
    return this.#ok(`refuse ${text}`);
  }

  vanish() {
    return this.#ok('vanish');
  }

  stop() {
    return this.tool.stop();
  }
}

// The notification service for a test file whose tests start their own: `start()` runs one,
// `stop(s)` ends it mid-test. Each test starts from a bus without one: after every test the file's
// programs quit first, then every service still running stops.
export function useNotificationService(app) {
  const running = [];
  afterEach(async () => {
    await app.quitAll();
    for (const s of running.splice(0)) await s.stop();
  });
  return {
    async start() {
      const s = await FakeNotifications.start();
      running.push(s);
      return s;
    },
    async stop(s) {
      await s.stop();
      running.splice(running.indexOf(s), 1);
    },
  };
}
