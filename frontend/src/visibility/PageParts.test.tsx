import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { describe, expect, it } from 'vitest';

import { auditNotice, type NoticeAction } from './notices';
import { NoticeList, StartButton } from './PageParts';

const wrap = (node: ReactNode) => render(<I18nProvider i18n={i18n}>{node}</I18nProvider>);

describe('notices and start buttons while a job can’t start', () => {
  it('keeps a notice’s run button off with the reason, and its other actions on', async () => {
    const used: NoticeAction[] = [];
    const failed = auditNotice('failed', { run: { outcome: 'failed', sessionId: 's1', startedAt: 1_000 } });
    wrap(<NoticeList notices={[failed]} onAction={(a) => used.push(a)} blocked={{ ids: ['run', 'run_again'], reason: 'An audit is running.' }} />);
    expect(screen.getByRole('button', { name: 'Run again' })).toBeDisabled();
    expect(screen.getByText('An audit is running.')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Open session' }));
    expect(used.map((a) => a.sessionId)).toEqual(['s1']);
  });

  it('shows a blocked start button’s reason beside it', () => {
    wrap(<StartButton label="Ask now" primary blockedReason="Checks run in the desktop app." busy={false} onClick={() => undefined} />);
    expect(screen.getByRole('button', { name: 'Ask now' })).toBeDisabled();
    expect(screen.getByText('Checks run in the desktop app.')).toBeInTheDocument();
  });
});
