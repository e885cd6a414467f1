// File attachments of tasks and issues: list, multipart upload, download and delete.

import type { App } from '../app.js';
import type { RequestContext } from '../http/context.js';
import { apiError } from '../http/errors.js';
import { multipartBoundary, parseMultipart } from '../http/multipart.js';
import type { Router } from '../http/router.js';
import { work } from '../store/work.js';
import { attachmentJson, notFound, nowIso } from './work-shared.js';

/** Larger files are refused with 413, as the service does. */
export const MAX_ATTACHMENT_BYTES = 20 * 1024 * 1024;

/**
 * Registers the four attachment routes under `base` (e.g. "/api/tasks/:id"); `owner` checks
 * that the record named by the `id` parameter exists in the caller's organisation.
 */
export function attachmentRoutes(
  router: Router,
  app: App,
  kind: 'task' | 'issue',
  base: string,
  owner: (ctx: RequestContext, id: string) => { id: string; orgId: string },
): void {
  const attachments = () => work(app).attachments;
  const find = (ctx: RequestContext) => {
    const parent = owner(ctx, ctx.params.id!);
    const attachment = attachments().get(ctx.params.attachmentId!);
    if (!attachment || attachment.owner !== kind || attachment.ownerId !== parent.id) notFound('Attachment');
    return attachment;
  };

  router.get(`${base}/attachments`, (ctx) => {
    const parent = owner(ctx, ctx.params.id!);
    const list = attachments().list((a) => a.owner === kind && a.ownerId === parent.id);
    ctx.sendJson(200, list.map((a) => attachmentJson(app, a)));
  });

  router.post(`${base}/attachments`, (ctx) => {
    const parent = owner(ctx, ctx.params.id!);
    const boundary = multipartBoundary(ctx.header('content-type'));
    if (!boundary) {
      throw apiError(415, 'UNSUPPORTED_MEDIA_TYPE', 'Upload the file as multipart/form-data with a boundary.');
    }
    const part = parseMultipart(ctx.body, boundary).find((p) => p.name === 'file' && p.fileName !== null);
    if (!part) throw apiError(400, 'VALIDATION_ERROR', 'The upload has no "file" part.', { field: 'file' });
    if (part.data.length === 0) throw apiError(400, 'VALIDATION_ERROR', 'The file is empty.', { field: 'file' });
    if (part.data.length > MAX_ATTACHMENT_BYTES) {
      throw apiError(413, 'FILE_TOO_LARGE', `Files can be at most ${MAX_ATTACHMENT_BYTES / (1024 * 1024)} MB.`);
    }
    const created = attachments().insert({
      orgId: parent.orgId,
      owner: kind,
      ownerId: parent.id,
      fileName: part.fileName || 'file',
      mimeType: part.contentType.split(';')[0]!.trim() || 'application/octet-stream',
      data: Buffer.from(part.data),
      uploadedById: ctx.caller.userId,
      createdAt: nowIso(),
    });
    ctx.sendJson(201, attachmentJson(app, created));
  });

  router.get(`${base}/attachments/:attachmentId/download`, (ctx) => {
    const attachment = find(ctx);
    ctx.send(200, attachment.data, {
      'Content-Type': attachment.mimeType,
      'Content-Disposition': `attachment; filename*=UTF-8''${encodeURIComponent(attachment.fileName)}`,
      'Cache-Control': 'private, no-store',
    });
  });

  router.delete(`${base}/attachments/:attachmentId`, (ctx) => {
    attachments().remove(find(ctx).id);
    ctx.noContent();
  });
}
