// Publishing's shared words for states, reasons and refusals.
export * from './targetStates';
export * from './reasonTexts';
export * from './publishErrors';
