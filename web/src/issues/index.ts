// The Issues tab: the list, the detail and the log form.
export { IssuesView, type IssuesViewProps } from './IssuesView';
export { IssueList, type IssueListProps } from './IssueList';
export { IssueDetailPane, type IssueDetailPaneProps } from './IssueDetailPane';
export { IssueDetail, type IssueDetailProps } from './IssueDetail';
export { useIssueActions, type IssueActions } from './useIssueActions';
export { LogIssuePane, type LogIssuePaneProps } from './LogIssuePane';
export { LogIssueForm, type LogIssueFormProps } from './LogIssueForm';
