// Files attached to tasks and to issues.

import { arrayOf } from '../normalize';
import { normalizeAttachment, type Attachment } from '../taskModel';
import { enc, type RequestCore, type UploadFile } from './core';

export interface AttachmentsApi {
  listTaskAttachments(taskId: string): Promise<Attachment[]>;
  uploadTaskAttachment(taskId: string, file: UploadFile): Promise<Attachment>;
  downloadTaskAttachment(taskId: string, attachmentId: string): Promise<Uint8Array>;
  deleteTaskAttachment(taskId: string, attachmentId: string): Promise<void>;
  listIssueAttachments(issueId: string): Promise<Attachment[]>;
  uploadIssueAttachment(issueId: string, file: UploadFile): Promise<Attachment>;
  downloadIssueAttachment(issueId: string, attachmentId: string): Promise<Uint8Array>;
  deleteIssueAttachment(issueId: string, attachmentId: string): Promise<void>;
}

/** The four operations on the attachments below one owner path ("/tasks/…", "/issues/…"). */
function ownerAttachments(core: RequestCore, owner: string) {
  const base = (id: string) => `/${owner}/${enc(id)}/attachments`;
  return {
    list: async (id: string): Promise<Attachment[]> =>
      arrayOf(await core.requestJson(base(id))).map(normalizeAttachment),
    upload: (id: string, file: UploadFile): Promise<Attachment> => core.upload(base(id), file),
    download: (id: string, attachmentId: string): Promise<Uint8Array> =>
      core.download(`${base(id)}/${enc(attachmentId)}/download`),
    remove: async (id: string, attachmentId: string): Promise<void> => {
      await core.requestJson(`${base(id)}/${enc(attachmentId)}`, { method: 'DELETE' });
    },
  };
}

export function attachmentsApi(core: RequestCore): AttachmentsApi {
  const tasks = ownerAttachments(core, 'tasks');
  const issues = ownerAttachments(core, 'issues');
  return {
    listTaskAttachments: tasks.list,
    uploadTaskAttachment: tasks.upload,
    downloadTaskAttachment: tasks.download,
    deleteTaskAttachment: tasks.remove,
    listIssueAttachments: issues.list,
    uploadIssueAttachment: issues.upload,
    downloadIssueAttachment: issues.download,
    deleteIssueAttachment: issues.remove,
  };
}
