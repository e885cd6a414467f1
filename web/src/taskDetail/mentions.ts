// "@" mentions in a comment composer: where one is being typed, who matches, and the text once a
// name is picked. A mention is plain text; the service finds it in the posted content.

import type { Member } from '../data/taskModel';

export interface OpenMention {
  query: string;
  /** Position of the "@". */
  start: number;
}

const lookBack = 40;
const maxWords = 4;
export const mentionLimit = 6;

/** The mention the caret is in, or null. */
export function mentionQueryAt(text: string, caret: number): OpenMention | null {
  if (caret < 1 || caret > text.length) return null;
  for (let i = caret - 1; i >= 0 && caret - i <= lookBack; i--) {
    const ch = text[i]!;
    if (ch === '\n' || ch === '\r') return null;
    if (ch !== '@') continue;
    // After a letter, digit or underscore it is an e-mail address, not a mention.
    if (i > 0 && /[A-Za-z0-9_]/.test(text[i - 1]!)) return null;
    const query = text.slice(i + 1, caret);
    if (query.split(/\s+/).filter(Boolean).length > maxWords) return null;
    return { query, start: i };
  }
  return null;
}

/** Members matching the query: names that start with it first, then by name; at most `limit`. */
export function rankMentionCandidates(
  members: readonly Member[],
  query: string,
  limit = mentionLimit,
): Member[] {
  const q = query.trim().toLowerCase();
  const ranked: { member: Member; rank: number }[] = [];
  for (const member of members) {
    if (!member.name) continue;
    const name = member.name.toLowerCase();
    let rank: number;
    if (q === '') rank = 1;
    else if (name.startsWith(q)) rank = 0;
    else if (name.includes(q) || member.email.toLowerCase().startsWith(q)) rank = 1;
    else continue;
    ranked.push({ member, rank });
  }
  ranked.sort((a, b) => a.rank - b.rank || a.member.name.localeCompare(b.member.name));
  return ranked.slice(0, limit).map((r) => r.member);
}

/** Whether the query already is some member's whole name (any letter case). */
export function isExactMemberName(members: readonly Member[], query: string): boolean {
  const q = query.trim().toLowerCase();
  return q !== '' && members.some((m) => m.name.toLowerCase() === q);
}

/** The text with the open mention replaced by "@Name ", and the caret right after the blank. */
export function insertMention(
  text: string,
  mention: OpenMention,
  name: string,
): { text: string; caret: number } {
  const before = text.slice(0, mention.start);
  const after = text.slice(mention.start + 1 + mention.query.length);
  const inserted = `@${name} `;
  return { text: before + inserted + after, caret: before.length + inserted.length };
}

/** Whether the service can read the name as a mention (so the member gets an alert). */
export function isMentionableName(name: string): boolean {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length < 1 || words.length > maxWords) return false;
  return words.every(
    (word, index) =>
      (index === 0 ? /^[A-Za-z]/ : /^[A-Za-z0-9]/).test(word) && /^[A-Za-z0-9.'-]+$/.test(word),
  );
}

/** The hint under the composer. */
export function composerHint({
  hasHardwareKeyboard,
  memberCount,
}: {
  hasHardwareKeyboard: boolean;
  memberCount: number;
}): string | null {
  if (hasHardwareKeyboard) {
    return memberCount > 0 ? '@ to mention · ⌘/Ctrl + Enter to send' : '⌘/Ctrl + Enter to send';
  }
  return memberCount > 0 ? '@ to mention' : null;
}

/** The note about the AI drafts left today; null above five. */
export function draftQuotaNote(remainingToday: number | null): string | null {
  if (typeof remainingToday !== 'number' || remainingToday > 5) return null;
  if (remainingToday <= 0) return 'That was your last AI draft for today.';
  return `${remainingToday} AI ${remainingToday === 1 ? 'draft' : 'drafts'} left today.`;
}
