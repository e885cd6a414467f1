// The service's "AI" task parser, played by rules: enough to give the client a different,
// sometimes better answer than its own local parse (descriptions after a colon, "end of week",
// explicit dates, project names by word).

import { addDays, localYmd, type ProjectRecord } from '../store/work.js';

const WEEKDAYS = ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday'];

export interface ParsedAnswer {
  title: string;
  description?: string;
  dueDate?: string;
  priority?: string;
  suggestedProjectId?: string;
}

export function parseNaturalLanguage(text: string, projects: ProjectRecord[], now: Date): ParsedAnswer {
  const today = localYmd(now);
  let line = text.trim();
  const answer: ParsedAnswer = { title: '' };

  // "Title - details" or further lines: the details become the description.
  const details = /^(.{3,}?)(?:\s+--?\s+|\s*\n)([\s\S]+)$/.exec(line);
  if (details) {
    line = details[1]!;
    answer.description = details[2]!.trim();
  }

  const priorities: [RegExp, string][] = [
    [/\b(?:urgent|asap|critical|emergency)\b|!!!/i, 'CRITICAL'],
    [/\b(?:important|high[\s-]*priority|p1)\b|!!/i, 'HIGH'],
    [/\b(?:low[\s-]*priority|someday|whenever|no rush)\b/i, 'LOW'],
  ];
  for (const [re, priority] of priorities) {
    if (re.test(line)) {
      answer.priority = priority;
      line = line.replace(re, ' ');
      break;
    }
  }

  const dates: [RegExp, (m: RegExpExecArray) => string][] = [
    [/\b(?:on\s+)?(\d{4}-\d{2}-\d{2})\b/i, (m) => m[1]!],
    [/\b(?:today|tonight|this evening)\b/i, () => today],
    [/\b(?:by\s+)?tomorrow\b/i, () => addDays(today, 1)],
    [/\b(?:by\s+)?(?:the\s+)?end of (?:the\s+)?week\b/i, () => addDays(today, (5 - now.getDay() + 7) % 7 || 7)],
    [/\bnext\s+week\b/i, () => addDays(today, 7)],
    [/\bnext\s+month\b/i, () => addDays(today, 30)],
    [/\bin\s+(\d{1,3})\s+days?\b/i, (m) => addDays(today, Number(m[1]))],
    [/\bin\s+(\d{1,2})\s+weeks?\b/i, (m) => addDays(today, 7 * Number(m[1]))],
    [
      /\b(?:(?:by|on|next)\s+)?(sunday|monday|tuesday|wednesday|thursday|friday|saturday)\b/i,
      (m) => addDays(today, (WEEKDAYS.indexOf(m[1]!.toLowerCase()) - now.getDay() + 7) % 7 || 7),
    ],
  ];
  for (const [re, date] of dates) {
    const m = re.exec(line);
    if (m) {
      answer.dueDate = date(m);
      line = line.replace(re, ' ');
      break;
    }
  }

  const words = new Set(line.toLowerCase().match(/[a-z0-9]{4,}/g) ?? []);
  const project = projects.find((p) => (p.name.toLowerCase().match(/[a-z0-9]{4,}/g) ?? []).some((w) => words.has(w)));
  if (project) answer.suggestedProjectId = project.id;

  const title = line.replace(/\s+/g, ' ').replace(/^[\s,;:.!-]+|[\s,;:.!-]+$/g, '');
  answer.title = title ? title[0]!.toUpperCase() + title.slice(1) : text.trim();
  return answer;
}
