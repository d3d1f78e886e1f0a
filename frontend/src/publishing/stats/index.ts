// Post stats: the page-wide store, the refreshers, the Performance view and a post's counts.
export * from './statsStore';
export * from './statsState';
export * from './refresh';
export { DueStatsRefresherMount as StatsRefresherHost, useDueStatsRefresher, useStatsRevision, useStatsStore } from './useStats';
export { PerformanceView, type PerformanceViewProps } from './PerformanceView';
