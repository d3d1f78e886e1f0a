// Which earlier snapshot each part of the page compares the newest one with. The stores hold
// none until this is called, once as the page starts.
import { comparisonSnapshot } from './audit/model';
import { setComparisonChoosers } from './stores';

export function chooseComparisons(): void {
  setComparisonChoosers({ audit: comparisonSnapshot });
  // The AI-answers part's chooser joins here.
}
