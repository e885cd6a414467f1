import { invoke } from './core';

/** The program's version, as the shell was built with it. */
export function getVersion(): Promise<string> {
  return invoke<string>('app.version');
}

/** The program's product name. */
export function getName(): Promise<string> {
  return invoke<string>('app.name');
}
