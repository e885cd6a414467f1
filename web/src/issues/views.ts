// The Issues tab's views, loaded by the main window as one chunk.
export { IssuesView } from './IssuesView';
export { IssueDetailPane } from './IssueDetailPane';
export { LogIssuePane } from './LogIssuePane';
