// The task detail and the pieces the issue and idea details reuse.
export { TaskDetailPane, type TaskDetailPaneProps } from './TaskDetailPane';
export { TaskDetailView, DetailField, type TaskDetailViewProps } from './TaskDetailView';
export { AutoGrowTitle } from './AutoGrowTitle';
export { CommentThread, type CommentThreadProps } from './CommentThread';
export { AttachmentsSection, AttachmentThumbnail, AttachmentLightbox } from './AttachmentsSection';
export { ReassignMenu, agentHintText } from './ReassignMenu';
export { Avatar } from './Avatar';
export { copyLinkWithFeedback, openDatePicker, oneLineText, statusWords } from './detailLogic';
export * from './mentions';
export * from './pastedImages';
export { useSyncedField } from './useSyncedField';
export { useFollowedText, type FollowedText } from './useFollowedText';
export { useShellImagePaste, shellImagePairMs, type PastedFiles } from './useShellImagePaste';
