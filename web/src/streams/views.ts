// The Agents and Inbox tabs' views, loaded by the main window as one chunk.
export { AgentsView } from './AgentsView';
export { InboxList } from './InboxList';
