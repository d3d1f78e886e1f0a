// The toast after a sent review. A commit's toast offers to copy the branch name; when the copy
// fails the toast comes back, so the branch can still be read off it.
import { t } from '@lingui/core/macro';

import { showVisibilityToast } from '../toast';

export function showApplyToast(text: string, branch: string | null): void {
  if (branch === null) {
    showVisibilityToast(text);
    return;
  }
  const copy = () => {
    const written = navigator.clipboard?.writeText(branch) ?? Promise.reject(new Error('no clipboard'));
    written.then(
      () => showVisibilityToast(t`Branch name copied`),
      () => showApplyToast(text, branch),
    );
  };
  showVisibilityToast(text, { label: t`Copy branch name`, run: copy });
}
