import { Collection, type Entity } from './collection.js';

export interface User extends Entity {
  name: string;
  email: string;
  avatar: string | null;
  isAgentPersona: boolean;
}

export type MemberRole = 'OWNER' | 'ADMIN' | 'MEMBER';

export interface Organization extends Entity {
  name: string;
  slug: string;
  /** Colour of the generated logo; null means the organisation has no logo. */
  logoColor: string | null;
  members: { userId: string; role: MemberRole }[];
}

export interface OAuthClient {
  clientId: string;
  clientName: string | null;
  redirectUris: string[];
  grantTypes: string[];
  responseTypes: string[];
  scope: string;
  issuedAt: number;
}

/** A validated authorization request waiting for the consent page's button. */
export interface PendingAuthorization {
  id: string;
  clientId: string;
  redirectUri: string;
  state: string;
  scope: string;
  resources: string[];
  codeChallenge: string;
  userId: string;
  orgId: string;
  expiresAt: number;
}

export interface AuthorizationCode {
  code: string;
  clientId: string;
  redirectUri: string;
  codeChallenge: string;
  scope: string;
  resources: string[];
  userId: string;
  orgId: string;
  expiresAt: number;
  usedAt: number | null;
  /** Tokens issued for this code, revoked when the code is presented again. */
  issuedTokens: string[];
}

export interface AccessToken {
  token: string;
  clientId: string | null;
  userId: string;
  orgId: string;
  scope: string;
  resource: string;
  expiresAt: number;
  revoked: boolean;
}

export class OAuthState {
  readonly clients = new Map<string, OAuthClient>();
  readonly pending = new Map<string, PendingAuthorization>();
  readonly codes = new Map<string, AuthorizationCode>();
  readonly tokens = new Map<string, AccessToken>();

  clear(): void {
    this.clients.clear();
    this.pending.clear();
    this.codes.clear();
    this.tokens.clear();
  }
}

/**
 * The whole in-memory state. Organisations, users and OAuth records live here;
 * feature modules add their own tables with `table()`, so a reset clears them too.
 */
export class Store {
  readonly organizations = new Collection<Organization>('organizations', 'org');
  readonly users = new Collection<User>('users', 'usr');
  readonly oauth = new OAuthState();
  /** Who is "signed in" in the browser that visits the authorize page. */
  browserSession: { userId: string; orgId: string } | null = null;

  private readonly tables = new Map<string, Collection<Entity>>();

  /** A feature table, created on first use. The same name always gives the same table. */
  table<T extends Entity>(name: string, idPrefix: string): Collection<T> {
    let table = this.tables.get(name);
    if (!table) {
      table = new Collection<Entity>(name, idPrefix);
      this.tables.set(name, table);
    }
    return table as unknown as Collection<T>;
  }

  clear(): void {
    this.organizations.clear();
    this.users.clear();
    this.oauth.clear();
    this.browserSession = null;
    for (const table of this.tables.values()) table.clear();
  }

  membersOf(orgId: string): User[] {
    const org = this.organizations.get(orgId);
    if (!org) return [];
    return org.members.map((m) => this.users.get(m.userId)).filter((u): u is User => u !== undefined);
  }
}
