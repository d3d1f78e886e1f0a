// The panel footer's old home, still imported by screens of studio/ and providers/; new code
// imports it from PanelFooters.
export { SheetFooter } from './PanelFooters';
