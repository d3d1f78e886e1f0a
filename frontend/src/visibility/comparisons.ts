// Which earlier snapshot each part of the page compares the newest one with. The stores hold
// none until this is called, once as the page starts (and again after a test resets them).
import { comparisonCheck } from './answers/model';
import { comparisonSnapshot } from './audit/model';
import { setComparisonChoosers } from './stores';

export function chooseComparisons(): void {
  setComparisonChoosers({ audit: comparisonSnapshot, answers: comparisonCheck });
}
