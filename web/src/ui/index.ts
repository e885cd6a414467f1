export * from './BrandMark';
export * from './ClearSearchButton';
export * from './ListHeader';
export * from './SheetHeader';
export * from './Spinner';
export * from './StatusFilterMenu';
export * from './TitleBar';
