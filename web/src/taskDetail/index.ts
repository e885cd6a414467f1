// The task detail and the pieces the issue and idea details reuse.
export { TaskDetailPane, type TaskDetailPaneProps } from './TaskDetailPane';
export { TaskDetailView, DetailField, type TaskDetailViewProps } from './TaskDetailView';
export { AutoGrowTitle } from './AutoGrowTitle';
export {
  CommentThread,
  commentsFailedText,
  commentsOfflineText,
  type CommentThreadProps,
} from './CommentThread';
export {
  AttachmentsSection,
  AttachmentThumbnail,
  AttachmentLightbox,
  filesOfflineText,
} from './AttachmentsSection';
export { ReassignMenu, agentHintText } from './ReassignMenu';
export { Avatar } from './Avatar';
export {
  copyLinkWithFeedback,
  isSendableDueDate,
  listNote,
  notLoadedOffline,
  openDatePicker,
  oneLineText,
  statusWords,
  type ListNote,
} from './detailLogic';
export * from './mentions';
export * from './pastedImages';
export { useSyncedField } from './useSyncedField';
export { useFollowedText, type FollowedText } from './useFollowedText';
export { useShellImagePaste, shellImagePairMs, type PastedFiles } from './useShellImagePaste';
