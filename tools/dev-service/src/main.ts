// Command line: starts the development service and keeps it running until a signal.

import { DEFAULT_PORT, startDevService, type StartOptions } from './server.js';

const USAGE = `Usage: node dist/src/main.js [options]

  --port <n>       port to listen on (default: $PORT, else ${DEFAULT_PORT}; 0 picks a free one)
  --host <addr>    address to listen on; repeat for several (default: 127.0.0.1 and ::1)
  --origin <url>   public origin used in discovery documents and redirects
                   (default: $DEV_SERVICE_ORIGIN, else http://localhost:<port>)
  --quiet          do not print a line per request (also: DEV_SERVICE_QUIET=1)
  --seed-tasks <n> add n open tasks of the signed-in user to the seed, spread over every due
                   bucket (also: DEV_SERVICE_SEED_TASKS; default 0)
  --help           show this text
`;

function parseArgs(argv: string[], env: NodeJS.ProcessEnv): StartOptions {
  const options: StartOptions = { logRequests: env.DEV_SERVICE_QUIET !== '1' };
  const hosts: string[] = [];
  const port = (text: string | undefined, from: string): number => {
    if (text === undefined || !/^\d+$/.test(text) || Number(text) > 65535) fail(`${from} must be a port number (got "${text ?? ''}")`);
    return Number(text);
  };
  if (env.PORT !== undefined && env.PORT !== '') options.port = port(env.PORT, 'PORT');
  if (env.DEV_SERVICE_ORIGIN) options.origin = parseOrigin(env.DEV_SERVICE_ORIGIN, 'DEV_SERVICE_ORIGIN');
  const count = (text: string | undefined, from: string): number => {
    if (text === undefined || !/^\d+$/.test(text) || Number(text) > 100_000) fail(`${from} must be a number from 0 to 100000 (got "${text ?? ''}")`);
    return Number(text);
  };
  if (env.DEV_SERVICE_SEED_TASKS !== undefined && env.DEV_SERVICE_SEED_TASKS !== '') options.seedTasks = count(env.DEV_SERVICE_SEED_TASKS, 'DEV_SERVICE_SEED_TASKS');

  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i]!;
    const [flag, inline] = arg.includes('=') ? [arg.slice(0, arg.indexOf('=')), arg.slice(arg.indexOf('=') + 1)] : [arg, undefined];
    const value = () => inline ?? argv[++i];
    switch (flag) {
      case '--port':
        options.port = port(value(), '--port');
        break;
      case '--host': {
        const host = value();
        if (!host) fail('--host needs an address');
        hosts.push(host);
        break;
      }
      case '--origin':
        options.origin = parseOrigin(value(), '--origin');
        break;
      case '--seed-tasks':
        options.seedTasks = count(value(), '--seed-tasks');
        break;
      case '--quiet':
        options.logRequests = false;
        break;
      case '--help':
      case '-h':
        process.stdout.write(USAGE);
        process.exit(0);
        break;
      default:
        fail(`unknown option ${arg}`);
    }
  }
  if (hosts.length > 0) options.hosts = hosts;
  return options;
}

function parseOrigin(text: string | undefined, from: string): string {
  try {
    const url = new URL(text ?? '');
    if ((url.protocol === 'http:' || url.protocol === 'https:') && (url.pathname === '/' || url.pathname === '')) return url.origin;
  } catch {
    // reported below
  }
  fail(`${from} must be an http(s) origin such as http://localhost:3001 (got "${text ?? ''}")`);
}

function fail(message: string): never {
  process.stderr.write(`[dev-service] ${message}\n\n${USAGE}`);
  process.exit(2);
}

async function main(): Promise<void> {
  const options = parseArgs(process.argv.slice(2), process.env);
  let service;
  try {
    service = await startDevService(options);
  } catch (err) {
    process.stderr.write(`[dev-service] could not start: ${(err as Error).message}\n`);
    process.exit(1);
  }
  // Scripts and tests wait for this line and read the origin from it.
  process.stdout.write(`[dev-service] listening on ${service.origin} (${service.addresses.join(', ')})\n`);

  let stopping = false;
  const stop = (signal: string) => {
    if (stopping) return;
    stopping = true;
    process.stdout.write(`[dev-service] ${signal}: stopping\n`);
    service.close().then(() => process.exit(0));
  };
  process.on('SIGINT', () => stop('SIGINT'));
  process.on('SIGTERM', () => stop('SIGTERM'));
}

void main();
