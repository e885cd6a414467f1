// Processes as /proc shows them: a process's descendants and executables, and the web process a
// program runs its pages in, so a test can tell a page that crashed from one that is slow.
import { readFileSync, readdirSync, realpathSync } from 'node:fs';

// The descendants of process `root` ({pid, comm}), by the parent links in /proc.
export function descendants(root) {
  const children = new Map();
  const info = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
      info.set(Number(name), comm);
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const stack = [...(children.get(root) ?? [])];
  while (stack.length) {
    const pid = stack.pop();
    out.push({ pid, comm: info.get(pid) });
    stack.push(...(children.get(pid) ?? []));
  }
  return out;
}

// The executable of process `pid`; empty when it is gone.
export function exeOf(pid) {
  try {
    return realpathSync(`/proc/${pid}/exe`);
  } catch {
    return '';
  }
}

// The pids of the web processes (WebKitWebProcess, its name cut to 15 characters) under `pid`.
export function webProcesses(pid) {
  return descendants(pid)
    .filter((x) => x.comm?.startsWith('WebKitWebProces'))
    .map((x) => x.pid);
}

// Whether process `pid` still runs (a zombie counts as gone).
export function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}
