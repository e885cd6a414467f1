// The REST client: every resource of the service's API over one request core.

import { agentsApi, type AgentsApi } from './agents';
import { aiApi, type AiApi } from './ai';
import { attachmentsApi, type AttachmentsApi } from './attachments';
import { commentsApi, type CommentsApi } from './comments';
import { createRequestCore, type RestClientOptions } from './core';
import { feedbackApi, type FeedbackApi } from './feedback';
import { ideasApi, type IdeasApi } from './ideas';
import { inboxApi, type InboxApi } from './inbox';
import { issuesApi, type IssuesApi } from './issues';
import { projectsApi, type ProjectsApi } from './projects';
import { tasksApi, type TasksApi } from './tasks';

export type RestClient = TasksApi &
  AiApi &
  AttachmentsApi &
  ProjectsApi &
  AgentsApi &
  CommentsApi &
  IssuesApi &
  IdeasApi &
  InboxApi &
  FeedbackApi;

export function createRestClient(options: RestClientOptions): RestClient {
  const core = createRequestCore(options);
  return {
    ...tasksApi(core),
    ...aiApi(core),
    ...attachmentsApi(core),
    ...projectsApi(core),
    ...agentsApi(core),
    ...commentsApi(core),
    ...issuesApi(core),
    ...ideasApi(core),
    ...inboxApi(core),
    ...feedbackApi(core),
  };
}
