// Comments on tasks and issues.

import { arrayOf } from '../normalize';
import { normalizeComment, type Comment } from '../taskModel';
import { given, queryOf, type RequestCore } from './core';

export interface CommentQuery {
  taskId?: string;
  issueId?: string;
  thread?: string;
}

export interface CreateCommentInput {
  content: string;
  taskId?: string;
  issueId?: string;
  threadKind?: string;
  parentId?: string;
}

export interface CommentsApi {
  listComments(query: CommentQuery): Promise<Comment[]>;
  createComment(input: CreateCommentInput): Promise<Comment>;
}

export function commentsApi({ requestJson }: RequestCore): CommentsApi {
  return {
    async listComments({ taskId, issueId, thread }) {
      const entries: [string, unknown][] = [];
      if (given(taskId)) entries.push(['taskId', taskId]);
      if (given(issueId)) entries.push(['issueId', issueId]);
      if (given(thread)) entries.push(['threadKind', thread]);
      return arrayOf(await requestJson(`/comments${queryOf(entries)}`)).map(normalizeComment);
    },

    async createComment(input) {
      const body: Record<string, unknown> = { content: input.content };
      for (const key of ['taskId', 'issueId', 'threadKind', 'parentId'] as const) {
        if (given(input[key])) body[key] = input[key];
      }
      return normalizeComment(await requestJson('/comments', { method: 'POST', body }));
    },
  };
}
