// Scheduling: which platforms hold a post until a time, choosing that time, and the "When" control.
export * from './scheduling';
export * from './targets';
export * from './useWhen';
export * from './wallTime';
export { SchedulePicker, type SchedulePickerProps } from './SchedulePicker';
export { WhenControl, type WhenControlProps } from './WhenControl';
