// How a captured text becomes an idea's title and description.

/** A title cut from the first of several lines. */
export const ideaTitleLimitFirstLine = 500;
/** A title cut from a text of one line. */
export const ideaTitleLimitOneLine = 120;

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

/**
 * The text cut to at most `limit` characters: at the last space when that lies past the middle,
 * with "…" appended. A text that fits stays as it is.
 */
export function shortenIdeaTitle(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let end = limit - 1;
  // Never split an emoji or another character outside the basic plane in two.
  if (end > 0 && isHighSurrogate(text.charCodeAt(end - 1))) end -= 1;
  let head = text.slice(0, end);
  const space = head.lastIndexOf(' ');
  if (space > limit / 2) head = head.slice(0, space);
  return `${head.trimEnd()}…`;
}

/** The title and description an idea is saved with, from a captured text. */
export function splitIdeaText(text: string): { title: string; description: string | null } {
  const trimmed = text.trim();
  if (trimmed === '') return { title: '', description: null };
  const lineBreak = /\r\n|\n|\r/.exec(trimmed);
  if (lineBreak) {
    const first = trimmed.slice(0, lineBreak.index).trim();
    const rest = trimmed.slice(lineBreak.index + lineBreak[0].length).trim();
    const description = first.length > ideaTitleLimitFirstLine ? trimmed : rest;
    return {
      title: shortenIdeaTitle(first, ideaTitleLimitFirstLine),
      description: description === '' ? null : description,
    };
  }
  if (trimmed.length <= ideaTitleLimitOneLine) return { title: trimmed, description: null };
  return { title: shortenIdeaTitle(trimmed, ideaTitleLimitOneLine), description: trimmed };
}
