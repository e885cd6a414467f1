// Test switches: ways for a test to make the service misbehave on purpose (errors,
// delays, odd OAuth answers), set through the /__dev admin surface.
//
// Tests run side by side against one service, so switches set with an `X-Dev-Test: <id>` header
// apply only to requests that carry the same header; switches set without it apply to everyone.

import type { IncomingHttpHeaders } from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';
import { apiError, type JsonValue } from './http/errors.js';
import { compilePathPattern } from './http/router.js';

export interface ErrorRule {
  /** HTTP method, or "*" (the default) for any. */
  method: string;
  /** Path pattern: "*" matches anything, ":name" one segment. */
  path: string;
  status: number;
  /** The `code` of the error body (on OAuth endpoints: the OAuth `error`). */
  code?: string;
  /** The `error` text of the error body (on OAuth endpoints: `error_description`). */
  error?: string;
  /** A `remedy` text for the error body, as the AI endpoints send one. */
  remedy?: string;
  /** A whole JSON body to send instead of the built one. */
  body?: JsonValue;
  /** A raw body to send instead (e.g. "" or "not json"); wins over `body`. */
  rawBody?: string;
  contentType?: string;
  headers?: Record<string, string>;
  /** Close the connection without an answer, as a network failure would. */
  drop?: boolean;
  /** How many requests the rule applies to; forever when absent. */
  times?: number;
  /** A name to release the rule by (see `Switches.release`). */
  name?: string;
}

export interface DelayRule {
  method: string;
  path: string;
  ms: number;
  times?: number;
  /**
   * A request whose client went away during the delay is not handled at all, as if it had been
   * lost on the way: nothing changes and the log keeps it without a status. Off by default, so a
   * delayed request is handled whether or not anyone waits for the answer.
   */
  lostIfClientGone?: boolean;
  /**
   * Answers the request with this error status when its wait ends, instead of handling it. Unlike
   * an error rule (taken when a request's wait ends, so by whichever request to the path is through
   * first), the failure stays with the request that was held.
   */
  status?: number;
  /**
   * A name to release the rule by: releasing it removes the rule and ends the wait of every
   * request it holds, so a test can hold a request exactly until it has seen what it waits for.
   */
  name?: string;
}

/** A request held by a delay rule. */
export interface Hold {
  rule: DelayRule;
  /** Resolves when the wait is over: `ms` have passed, or the rule's name was released. */
  waited: Promise<void>;
  /** Called once the service has handled the request (or given up on it). */
  done(): void;
}

/** Overrides of the token answer. A key that is present with null removes the field. */
export interface TokenOverrides {
  scope?: string | null;
  expiresIn?: number | null;
}

export interface RegistrationOverrides {
  scope?: string | null;
}

export interface AuthorizeOverrides {
  /** Redirect at once, as `auto=1` does, without showing the consent page. */
  autoApprove?: boolean;
  /** Redirect back with this OAuth error instead of a code. */
  error?: string;
  errorDescription?: string;
  /** Send this state back instead of the client's. */
  state?: string;
}

export interface SwitchState {
  errors: ErrorRule[];
  delays: DelayRule[];
  token: TokenOverrides;
  registration: RegistrationOverrides;
  authorize: AuthorizeOverrides;
  /** Lifetime of authorization codes in ms; null means the default. */
  codeTtlMs: number | null;
}

interface Compiled<T> {
  rule: T;
  regex: RegExp;
  remaining: number;
}

const SECTIONS = ['errors', 'delays', 'token', 'registration', 'authorize', 'codeTtlMs'] as const;

/** The header that names the test a request (or a switch) belongs to. */
export const TEST_HEADER = 'x-dev-test';

/** The test a request belongs to: its `X-Dev-Test` header, or null. */
export function testOf(headers: IncomingHttpHeaders): string | null {
  const raw = headers[TEST_HEADER];
  const value = (Array.isArray(raw) ? raw[0] : raw)?.trim();
  return value ? value : null;
}

/** The OAuth overrides in force for one request. */
export type Overrides = Pick<SwitchState, 'token' | 'registration' | 'authorize' | 'codeTtlMs'>;

/** Every test's switches: one set for everyone plus one set per test id. */
export class Switches {
  private readonly shared = new SwitchSet();
  private readonly byTest = new Map<string, SwitchSet>();
  /** Requests held by named delay rules, by the rule's scope and name. */
  private readonly held = new Map<string, Set<{ release: () => void; handled: Promise<void> }>>();

  /** Drops every switch, everyone's and each test's. Requests already held wait on. */
  reset(): void {
    this.shared.reset();
    this.byTest.clear();
  }

  /** Drops the switches of one test (null: the shared ones only). */
  clear(test: string | null): void {
    if (test === null) this.shared.reset();
    else this.byTest.delete(test);
  }

  state(test: string | null): SwitchState {
    return (test === null ? this.shared : this.byTest.get(test) ?? new SwitchSet()).state();
  }

  apply(patch: unknown, test: string | null): void {
    this.writable(test, (set) => set.apply(patch));
  }

  addError(rule: unknown, test: string | null): void {
    this.writable(test, (set) => set.addError(rule));
  }

  addDelay(rule: unknown, test: string | null): void {
    this.writable(test, (set) => set.addDelay(rule));
  }

  /** The first error rule for this request (the test's own before the shared ones), counting it as used. */
  takeError(method: string, path: string, test: string | null): ErrorRule | null {
    return this.own(test)?.takeError(method, path) ?? this.shared.takeError(method, path);
  }

  /** The first delay rule for this request (the test's own before the shared ones), counting it as used. */
  takeDelay(method: string, path: string, test: string | null): DelayRule | null {
    return this.own(test)?.takeDelay(method, path) ?? this.shared.takeDelay(method, path);
  }

  /**
   * Holds this request by the first delay rule that matches it (counting the rule as used), or
   * answers null when none does. The caller waits for `waited`, handles the request and calls
   * `done`.
   */
  hold(method: string, path: string, test: string | null): Hold | null {
    const own = this.own(test)?.takeDelay(method, path) ?? null;
    const rule = own ?? this.shared.takeDelay(method, path);
    if (!rule) return null;
    if (rule.name === undefined) {
      return { rule, waited: rule.ms > 0 ? sleep(rule.ms) : Promise.resolve(), done: () => {} };
    }
    const key = heldKey(own ? test : null, rule.name);
    const abort = new AbortController();
    let handled = () => {};
    const entry = { release: () => abort.abort(), handled: new Promise<void>((r) => (handled = r)) };
    const list = this.held.get(key) ?? new Set();
    list.add(entry);
    this.held.set(key, list);
    return {
      rule,
      waited: rule.ms > 0 ? sleep(rule.ms, undefined, { signal: abort.signal }).catch(() => undefined) : Promise.resolve(),
      done: () => {
        list.delete(entry);
        if (list.size === 0 && this.held.get(key) === list) this.held.delete(key);
        handled();
      },
    };
  }

  /**
   * Removes every error and delay rule of this name (of one test, or the shared ones) and ends
   * the wait of every request such a delay rule holds; answers how many were held, once the
   * service has handled them all.
   */
  async release(name: string, test: string | null): Promise<number> {
    this.own(test)?.removeNamed(name);
    if (test === null) this.shared.removeNamed(name);
    const held = [...(this.held.get(heldKey(test, name)) ?? [])];
    for (const h of held) h.release();
    await Promise.all(held.map((h) => h.handled));
    return held.length;
  }

  /** The OAuth overrides for a request: the shared ones, with the test's own on top. */
  overrides(test: string | null): Overrides {
    const own = this.own(test);
    const shared = this.shared;
    if (!own) return { token: shared.token, registration: shared.registration, authorize: shared.authorize, codeTtlMs: shared.codeTtlMs };
    return {
      token: { ...shared.token, ...own.token },
      registration: { ...shared.registration, ...own.registration },
      authorize: { ...shared.authorize, ...own.authorize },
      codeTtlMs: own.codeTtlMs ?? shared.codeTtlMs,
    };
  }

  private own(test: string | null): SwitchSet | undefined {
    return test === null ? undefined : this.byTest.get(test);
  }

  private writable(test: string | null, change: (set: SwitchSet) => void): void {
    if (test === null) return change(this.shared);
    // A refused document must not leave an empty set behind.
    const set = this.byTest.get(test) ?? new SwitchSet();
    change(set);
    this.byTest.set(test, set);
  }
}

class SwitchSet {
  private errors: Compiled<ErrorRule>[] = [];
  private delays: Compiled<DelayRule>[] = [];
  token: TokenOverrides = {};
  registration: RegistrationOverrides = {};
  authorize: AuthorizeOverrides = {};
  codeTtlMs: number | null = null;

  reset(): void {
    this.errors = [];
    this.delays = [];
    this.token = {};
    this.registration = {};
    this.authorize = {};
    this.codeTtlMs = null;
  }

  state(): SwitchState {
    return {
      errors: this.errors.map((c) => ({ ...c.rule, ...(c.rule.times !== undefined ? { times: c.remaining } : {}) })),
      delays: this.delays.map((c) => ({ ...c.rule, ...(c.rule.times !== undefined ? { times: c.remaining } : {}) })),
      token: { ...this.token },
      registration: { ...this.registration },
      authorize: { ...this.authorize },
      codeTtlMs: this.codeTtlMs,
    };
  }

  /**
   * Applies a partial switch document: every section it names replaces the current one;
   * null resets that section. Validates everything before changing anything.
   */
  apply(patch: unknown): void {
    const doc = asObject(patch, 'switches');
    for (const key of Object.keys(doc)) {
      if (!(SECTIONS as readonly string[]).includes(key)) bad(`unknown switch section "${key}"`);
    }
    const next = {
      errors: 'errors' in doc ? (doc.errors === null ? [] : asArray(doc.errors, 'errors').map(parseErrorRule)) : null,
      delays: 'delays' in doc ? (doc.delays === null ? [] : asArray(doc.delays, 'delays').map(parseDelayRule)) : null,
      token: 'token' in doc ? (doc.token === null ? {} : parseTokenOverrides(doc.token)) : null,
      registration:
        'registration' in doc ? (doc.registration === null ? {} : parseRegistrationOverrides(doc.registration)) : null,
      authorize: 'authorize' in doc ? (doc.authorize === null ? {} : parseAuthorizeOverrides(doc.authorize)) : null,
      codeTtlMs:
        'codeTtlMs' in doc ? (doc.codeTtlMs === null ? null : asInt(doc.codeTtlMs, 'codeTtlMs', 1, 3_600_000)) : undefined,
    };
    if (next.errors) this.errors = next.errors.map(compile);
    if (next.delays) this.delays = next.delays.map(compile);
    if (next.token) this.token = next.token;
    if (next.registration) this.registration = next.registration;
    if (next.authorize) this.authorize = next.authorize;
    if (next.codeTtlMs !== undefined) this.codeTtlMs = next.codeTtlMs;
  }

  addError(rule: unknown): void {
    this.errors.push(compile(parseErrorRule(rule)));
  }

  addDelay(rule: unknown): void {
    this.delays.push(compile(parseDelayRule(rule)));
  }

  /** The first error rule for this request, counting it as used. */
  takeError(method: string, path: string): ErrorRule | null {
    return take(this.errors, method, path, (list) => (this.errors = list));
  }

  /** The first delay rule for this request, counting it as used. */
  takeDelay(method: string, path: string): DelayRule | null {
    return take(this.delays, method, path, (list) => (this.delays = list));
  }

  removeNamed(name: string): void {
    this.errors = this.errors.filter((c) => c.rule.name !== name);
    this.delays = this.delays.filter((c) => c.rule.name !== name);
  }
}

function heldKey(test: string | null, name: string): string {
  return `${test ?? ''}\n${name}`;
}

function take<T extends { method: string }>(
  list: Compiled<T>[],
  method: string,
  path: string,
  replace: (list: Compiled<T>[]) => void,
): T | null {
  const hit = list.find((c) => methodMatches(c.rule.method, method) && c.regex.test(path));
  if (!hit) return null;
  hit.remaining -= 1;
  if (hit.remaining <= 0) replace(list.filter((c) => c !== hit));
  return hit.rule;
}

function methodMatches(ruleMethod: string, method: string): boolean {
  return ruleMethod === '*' || ruleMethod === method;
}

function compile<T extends { path: string; times?: number }>(rule: T): Compiled<T> {
  return { rule, regex: compilePathPattern(rule.path), remaining: rule.times ?? Number.POSITIVE_INFINITY };
}

function parseErrorRule(value: unknown): ErrorRule {
  const o = asObject(value, 'error rule');
  const drop = o.drop === undefined ? false : asBool(o.drop, 'drop');
  const rule: ErrorRule = {
    method: parseMethod(o.method),
    path: parsePath(o.path),
    status: drop && o.status === undefined ? 0 : asInt(o.status, 'status', 100, 599),
  };
  if (o.code !== undefined) rule.code = asString(o.code, 'code');
  if (o.error !== undefined) rule.error = asString(o.error, 'error');
  if (o.remedy !== undefined) rule.remedy = asString(o.remedy, 'remedy');
  if (o.body !== undefined) rule.body = o.body as JsonValue;
  if (o.rawBody !== undefined) rule.rawBody = asString(o.rawBody, 'rawBody');
  if (o.contentType !== undefined) rule.contentType = asString(o.contentType, 'contentType');
  if (o.headers !== undefined) {
    const headers = asObject(o.headers, 'headers');
    rule.headers = {};
    for (const [k, v] of Object.entries(headers)) rule.headers[k] = asString(v, `headers.${k}`);
  }
  if (drop) rule.drop = true;
  if (o.times !== undefined) rule.times = asInt(o.times, 'times', 1, 1_000_000);
  if (o.name !== undefined) rule.name = parseName(o.name);
  return rule;
}

function parseDelayRule(value: unknown): DelayRule {
  const o = asObject(value, 'delay rule');
  const rule: DelayRule = { method: parseMethod(o.method), path: parsePath(o.path), ms: asInt(o.ms, 'ms', 0, 120_000) };
  if (o.times !== undefined) rule.times = asInt(o.times, 'times', 1, 1_000_000);
  if (o.lostIfClientGone !== undefined && asBool(o.lostIfClientGone, 'lostIfClientGone')) rule.lostIfClientGone = true;
  if (o.status !== undefined) rule.status = asInt(o.status, 'status', 100, 599);
  if (o.name !== undefined) rule.name = parseName(o.name);
  return rule;
}

export function parseName(value: unknown): string {
  const name = asString(value, 'name');
  if (name.length === 0 || name.length > 200) bad('name must be 1 to 200 characters');
  return name;
}

function parseTokenOverrides(value: unknown): TokenOverrides {
  const o = asObject(value, 'token');
  const out: TokenOverrides = {};
  for (const key of Object.keys(o)) if (key !== 'scope' && key !== 'expiresIn') bad(`unknown token switch "${key}"`);
  if ('scope' in o) out.scope = o.scope === null ? null : asString(o.scope, 'token.scope');
  if ('expiresIn' in o) out.expiresIn = o.expiresIn === null ? null : asInt(o.expiresIn, 'token.expiresIn', 0, 10 * 365 * 86_400);
  return out;
}

function parseRegistrationOverrides(value: unknown): RegistrationOverrides {
  const o = asObject(value, 'registration');
  const out: RegistrationOverrides = {};
  for (const key of Object.keys(o)) if (key !== 'scope') bad(`unknown registration switch "${key}"`);
  if ('scope' in o) out.scope = o.scope === null ? null : asString(o.scope, 'registration.scope');
  return out;
}

function parseAuthorizeOverrides(value: unknown): AuthorizeOverrides {
  const o = asObject(value, 'authorize');
  const out: AuthorizeOverrides = {};
  for (const key of Object.keys(o)) {
    if (!['autoApprove', 'error', 'errorDescription', 'state'].includes(key)) bad(`unknown authorize switch "${key}"`);
  }
  if (o.autoApprove !== undefined) out.autoApprove = asBool(o.autoApprove, 'authorize.autoApprove');
  if (o.error !== undefined) out.error = asString(o.error, 'authorize.error');
  if (o.errorDescription !== undefined) out.errorDescription = asString(o.errorDescription, 'authorize.errorDescription');
  if (o.state !== undefined) out.state = asString(o.state, 'authorize.state');
  return out;
}

function parseMethod(value: unknown): string {
  if (value === undefined) return '*';
  const m = asString(value, 'method').toUpperCase();
  if (!/^(\*|[A-Z]+)$/.test(m)) bad(`method must be an HTTP method or "*"`);
  return m;
}

function parsePath(value: unknown): string {
  const p = asString(value, 'path');
  if (!p.startsWith('/') && p !== '*') bad(`path must start with "/" (got "${p}")`);
  return p;
}

function bad(message: string): never {
  throw apiError(400, 'BAD_SWITCH', message);
}

function asObject(value: unknown, what: string): Record<string, unknown> {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) bad(`${what} must be a JSON object`);
  return value as Record<string, unknown>;
}

function asArray(value: unknown, what: string): unknown[] {
  if (!Array.isArray(value)) bad(`${what} must be an array`);
  return value;
}

function asString(value: unknown, what: string): string {
  if (typeof value !== 'string') bad(`${what} must be a string`);
  return value;
}

function asBool(value: unknown, what: string): boolean {
  if (typeof value !== 'boolean') bad(`${what} must be true or false`);
  return value;
}

function asInt(value: unknown, what: string, min: number, max: number): number {
  if (typeof value !== 'number' || !Number.isInteger(value) || value < min || value > max) {
    bad(`${what} must be a whole number from ${min} to ${max}`);
  }
  return value;
}
