import type { AgentState, TrayText } from './types';

/** The tray's title and tooltip for the current task counts and agent state. */
export function trayText(
  openCount: number,
  overdueCount: number,
  agentState: AgentState = 'idle',
  loaded = true,
): TrayText {
  let title = '';
  if (agentState === 'needs-you') title = '!';
  else if (loaded && overdueCount > 0) title = String(overdueCount);
  else if (loaded && openCount > 0) title = String(openCount);

  let status: string;
  if (!loaded) status = 'tasks unavailable';
  else if (openCount === 0) status = 'all caught up';
  else if (overdueCount > 0) status = `${openCount} open (${overdueCount} overdue)`;
  else status = `${openCount} open`;

  let agents = '';
  if (agentState === 'needs-you') agents = ' · an agent needs you';
  else if (agentState === 'working') agents = ' · agents working';

  return { title, tooltip: `Veltora Tasks · ${status}${agents}` };
}
