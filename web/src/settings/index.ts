export * from './dates';
export * from './defaultProject';
export * from './myDayPins';
export * from './purgeOrgData';
export * from './settings';
export * from './theme';
export * from './useSettings';
