// The companion inbox: its notifications and marking them read.

import { normalizeCompanionNotificationList, type CompanionNotificationList } from '../inboxModel';
import { record } from '../normalize';
import type { RequestCore } from './core';

export interface MarkReadInput {
  all?: boolean;
  ids?: readonly string[];
}

export interface InboxApi {
  listCompanionNotifications(): Promise<CompanionNotificationList>;
  markCompanionNotificationsRead(input: MarkReadInput): Promise<{ updated: number }>;
}

export function inboxApi({ requestJson }: RequestCore): InboxApi {
  return {
    async listCompanionNotifications() {
      return normalizeCompanionNotificationList(await requestJson('/notifications/companion'));
    },

    async markCompanionNotificationsRead({ all, ids }) {
      const body = all ? { all: true } : ids && ids.length > 0 ? { ids: [...ids] } : {};
      const answer = record(
        await requestJson('/notifications/companion/read', { method: 'POST', body }),
      );
      return { updated: typeof answer.updated === 'number' ? answer.updated : 0 };
    },
  };
}
