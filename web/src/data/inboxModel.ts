// The inbox item (a companion notification) and the list answer that carries it.

import { asText, nonEmptyText, record } from './normalize';

export interface CompanionNotification {
  id: string;
  /** For example "TASK_OVERDUE", "TASK_ASSIGNED". */
  type: string;
  title: string;
  body: string | null;
  read: boolean;
  createdAt: string;
  /** For example "mention", "comment". */
  kind: string | null;
  taskId: string | null;
  issueId: string | null;
  projectId: string | null;
  projectName: string | null;
}

export interface CompanionNotificationList {
  notifications: CompanionNotification[];
  unread: number;
  /** The service stopped counting. */
  unreadCapped: boolean;
}

export function normalizeCompanionNotification(input: unknown): CompanionNotification {
  const n = record(input);
  return {
    id: asText(n.id),
    type: asText(n.type),
    title: asText(n.title),
    body: nonEmptyText(n.body),
    read: n.read === true,
    createdAt: typeof n.createdAt === 'string' ? n.createdAt : '',
    kind: nonEmptyText(n.kind),
    taskId: nonEmptyText(n.taskId),
    issueId: nonEmptyText(n.issueId),
    projectId: nonEmptyText(n.projectId),
    projectName: nonEmptyText(n.projectName),
  };
}

export function normalizeCompanionNotificationList(input: unknown): CompanionNotificationList {
  const answer = record(input);
  const notifications = Array.isArray(answer.notifications)
    ? answer.notifications.map(normalizeCompanionNotification)
    : [];
  return {
    notifications,
    unread:
      typeof answer.unread === 'number'
        ? answer.unread
        : notifications.filter((item) => !item.read).length,
    unreadCapped: answer.unreadCapped === true,
  };
}
