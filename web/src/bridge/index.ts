// The shell bridge: the web side's typed doorway to the desktop shell and the facts every view
// shares. Views import from here rather than naming commands or events themselves.

export * from './commands';
export * from './companionHost';
export * from './constants';
export * from './contextMenuGuard';
export * from './log';
export * from './trayText';
export type * from './types';
export { shellFetch, type FetchFunction, type HttpResponse } from '../shell/http';
