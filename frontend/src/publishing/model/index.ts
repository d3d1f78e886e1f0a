// The page-side model of publishing one post to several platforms at once.
export * from './platforms';
export * from './selection';
export * from './gate';
export * from './admissions';
