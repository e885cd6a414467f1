import type { Store } from './store.js';

/** Ids of the seeded records, for modules that build on them and for tests. */
export const SEED = {
  orgId: 'org_veltora_dev',
  userId: 'usr_dana',
  teammateIds: ['usr_milo', 'usr_priya'],
  agentIds: ['usr_agent_scout', 'usr_agent_tally'],
  /** A token that is valid from start-up on, for tests that skip the sign-in dance. */
  devToken: 'vdt_dev_token_dana',
} as const;

/** The organisation, its people and the browser session the authorize page signs in as. */
export function seedCore(store: Store): void {
  store.users.insert({ id: SEED.userId, name: 'Dana Reyes', email: 'dana@veltora.example', avatar: null, isAgentPersona: false });
  store.users.insert({ id: 'usr_milo', name: 'Milo Brandt', email: 'milo@veltora.example', avatar: null, isAgentPersona: false });
  store.users.insert({ id: 'usr_priya', name: 'Priya Nair', email: 'priya@veltora.example', avatar: null, isAgentPersona: false });
  store.users.insert({
    id: 'usr_agent_scout',
    name: 'Scout',
    email: 'scout.agent@veltora.example',
    avatar: null,
    isAgentPersona: true,
  });
  store.users.insert({
    id: 'usr_agent_tally',
    name: 'Tally',
    email: 'tally.agent@veltora.example',
    avatar: null,
    isAgentPersona: true,
  });
  store.organizations.insert({
    id: SEED.orgId,
    name: 'Veltora Dev Workspace',
    slug: 'veltora-dev',
    logoColor: '#2563EB',
    members: [
      { userId: SEED.userId, role: 'OWNER' },
      { userId: 'usr_milo', role: 'ADMIN' },
      { userId: 'usr_priya', role: 'MEMBER' },
      { userId: 'usr_agent_scout', role: 'MEMBER' },
      { userId: 'usr_agent_tally', role: 'MEMBER' },
    ],
  });
  store.browserSession = { userId: SEED.userId, orgId: SEED.orgId };
}
