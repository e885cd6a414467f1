// The small log of the last errors that reached the page, newest first, kept so that a user
// whose window broke can copy something useful. Nothing sends it anywhere.

import { isPlainObject, readJson, writeJson } from '../lib/storage';

export const ERROR_LOG_KEY = 'veltora-tasks:errors';
export const errorLogLimit = 5;
const MESSAGE_LIMIT = 1000;
const STACK_LIMIT = 4000;

export type ErrorKind = 'error' | 'unhandledrejection' | 'render';

export interface ErrorLogEntry {
  /** ISO 8601 UTC time of capture. */
  at: string;
  kind: ErrorKind;
  message: string;
  stack?: string;
}

export interface DescribedError {
  message: string;
  stack?: string;
}

export function readErrorLog(): ErrorLogEntry[] {
  try {
    const stored = readJson(ERROR_LOG_KEY);
    if (!Array.isArray(stored)) return [];
    return stored.filter(
      (e): e is ErrorLogEntry =>
        isPlainObject(e) && typeof e.message === 'string' && typeof e.at === 'string',
    );
  } catch {
    return [];
  }
}

function plainText(value: unknown): string {
  try {
    return String(value);
  } catch {
    // Objects without a prototype (or with a throwing toString) have no text form of their own.
    return Object.prototype.toString.call(value);
  }
}

/** A message (and stack, when there is one) for any thrown or rejected value. */
export function describeError(value: unknown): DescribedError {
  if (value instanceof Error) {
    const described: DescribedError = { message: `${value.name}: ${value.message}` };
    if (typeof value.stack === 'string' && value.stack) described.stack = value.stack;
    return described;
  }
  if (typeof value === 'string') return { message: value };
  try {
    const json = JSON.stringify(value);
    if (typeof json === 'string') return { message: json };
  } catch {
    // A cycle or a BigInt: fall back to the plain text form.
  }
  return { message: plainText(value) };
}

/**
 * Records an error; the same kind and message as the newest entry is not recorded again, so a
 * fault firing in a loop cannot push the older entries out. Never throws.
 */
export function appendErrorEntry(kind: ErrorKind, message: unknown, stack?: unknown): void {
  try {
    const entry: ErrorLogEntry = {
      at: new Date().toISOString(),
      kind,
      message: plainText(message).slice(0, MESSAGE_LIMIT),
    };
    const stackText = stack === undefined || stack === null ? '' : plainText(stack);
    if (stackText) entry.stack = stackText.slice(0, STACK_LIMIT);
    const log = readErrorLog();
    const newest = log[0];
    if (newest && newest.kind === kind && newest.message === entry.message) return;
    writeJson(ERROR_LOG_KEY, [entry, ...log].slice(0, errorLogLimit));
  } catch {
    // The capture must never become an error source itself.
  }
}

/**
 * Records uncaught errors and unhandled promise rejections of the window. Returns a function
 * that stops it (the page keeps it for its whole life).
 */
export function installErrorCapture(target: Window = window): () => void {
  const onError = (event: ErrorEvent) => {
    const described =
      event.error !== null && event.error !== undefined
        ? describeError(event.error)
        : { message: event.message || 'Unknown error' };
    appendErrorEntry('error', described.message, described.stack);
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    const described = describeError(event.reason);
    appendErrorEntry('unhandledrejection', described.message, described.stack);
  };
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  return () => {
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
  };
}

/** The log as text for the clipboard, newest first. */
export function formatErrorLog(entries: readonly ErrorLogEntry[] = readErrorLog()): string {
  if (entries.length === 0) return 'No errors recorded.';
  return entries
    .map((e) => `[${e.at}] (${e.kind}) ${e.message}${e.stack ? `\n${e.stack}` : ''}`)
    .join('\n\n');
}
