// The Ideas tab's views, loaded by the main window as one chunk.
export { IdeasView } from './IdeasView';
export { IdeaDetailPane } from './IdeaDetailPane';
