import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { AnswersEditor } from './AnswersEditor';
import type { VisibilityAssistant, AnswersSettings } from '../types';
import { useAnswersSettingsEditor } from './useAnswersSettingsEditor';

const SETTINGS: AnswersSettings = {
  version: 2,
  questions: [
    { id: 'qaaaaaaaa', text: 'Which invoicing app do agencies use?' },
    { id: 'qbbbbbbbb', text: 'How do small agencies bill clients?' },
  ],
  competitors: ['Zed'],
  names: ['Acme'],
};

function Harness({ assistants, kept = [], suggested = [] }: { assistants: VisibilityAssistant[]; kept?: string[]; suggested?: string[] }) {
  const editor = useAnswersSettingsEditor({
    project: { id: 'p1', name: 'Acme', website: 'https://acme.com' },
    settings: SETTINGS,
    ready: true,
    failed: false,
    assistants,
    kept,
    drafting: false,
    website: 'https://acme.com',
    enabled: true,
  });
  return (
    <I18nProvider i18n={i18n}>
      <AnswersEditor editor={editor} mode="settings" productName="Acme" picker="show" assistantsStatus="ready" suggested={suggested} />
    </I18nProvider>
  );
}

const usable = (id: string, name: string): VisibilityAssistant => ({ id, name, available: true, credential: `${name} key`, mode: 'web', defaultOn: true });

describe('the competitors and names', () => {
  it('adds with a comma or Enter, refuses a repeat, closes with Escape, and offers suggestions once', async () => {
    render(<Harness assistants={[usable('chatgpt', 'ChatGPT')]} suggested={['Bolt', 'zed', 'A1', 'A2', 'A3', 'A4', 'A5', 'A6']} />);
    const user = userEvent.setup();
    const competitors = within(document.querySelector<HTMLElement>('[data-name-list="competitors"]')!);
    const offered = () => within(competitors.getByRole('group', { name: 'Suggested from your latest check' })).getAllByRole('button').map((b) => b.textContent);
    expect(offered()).toEqual(['Bolt', 'A1', 'A2', 'A3', 'A4', 'A5']);

    await user.click(competitors.getByRole('button', { name: 'Add a competitor' }));
    const field = competitors.getByRole('textbox', { name: 'Add a competitor' });
    await user.type(field, 'Bolt,');
    expect(competitors.getByText('Bolt')).toBeInTheDocument();
    expect(field).toHaveValue('');
    expect(offered()).toEqual(['A1', 'A2', 'A3', 'A4', 'A5', 'A6']);
    await user.type(field, 'ZED{Enter}');
    expect(competitors.getByText('Already in the list.')).toBeInTheDocument();
    await user.keyboard('{Escape}');
    expect(competitors.queryByRole('textbox')).toBeNull();

    await user.click(competitors.getByRole('button', { name: 'A3' }));
    expect(competitors.getByText('A3')).toBeInTheDocument();
    await user.click(competitors.getByRole('button', { name: 'Remove Zed' }));
    expect(competitors.queryByText('Zed')).toBeNull();
  });
});

describe('the questions', () => {
  it('keeps a reworded question with a problem open until it is fixed, then gives it a new id', async () => {
    render(<Harness assistants={[usable('chatgpt', 'ChatGPT')]} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Reword: How do small agencies bill clients?' }));
    const field = screen.getByRole('textbox', { name: 'Reword the question' });
    await user.clear(field);
    await user.type(field, 'which invoicing app do AGENCIES use?');
    await user.click(screen.getByRole('button', { name: 'Add a question' }));
    expect(screen.getByText('This question is already in the list.')).toBeInTheDocument();
    expect(screen.getByRole('textbox', { name: 'Reword the question' })).toHaveValue('which invoicing app do AGENCIES use?');
    expect(screen.queryByRole('textbox', { name: 'New buyer question' })).toBeNull();

    await user.clear(field);
    await user.type(field, 'How do agencies  bill   clients?{Enter}');
    const item = screen.getByText('How do agencies bill clients?').closest('[data-question-id]')!;
    expect(item.getAttribute('data-question-id')).toMatch(/^q[0-9a-z]{8}$/);
    expect(item.getAttribute('data-question-id')).not.toBe('qbbbbbbbb');
    expect(screen.getByText('· 2 of 10')).toBeInTheDocument();
  });
});

describe('the assistant picker', () => {
  it('lists the assistants with a key or chosen, says why one can’t be asked, and keeps a chosen one', () => {
    const assistants: VisibilityAssistant[] = [
      usable('chatgpt', 'ChatGPT'),
      { id: 'claude', name: 'Claude', available: false, credential: 'Anthropic key', reason: 'key_rejected', mode: 'web', defaultOn: true },
      { id: 'gemini', name: 'Gemini', available: false, credential: '', reason: 'no_provider', mode: 'web', defaultOn: true },
      { id: 'grok', name: 'Grok', available: false, credential: 'xAI sign-in', reason: 'signed_out', mode: 'knowledge', defaultOn: false },
    ];
    render(<Harness assistants={assistants} kept={['chatgpt', 'claude']} />);
    const picker = within(document.querySelector<HTMLElement>('[data-assistant-picker]')!);
    expect(picker.getAllByRole('checkbox').map((c) => c.closest('[data-assistant]')!.getAttribute('data-assistant'))).toEqual(['chatgpt', 'claude', 'grok']);
    expect(picker.getByText('With web search')).toBeInTheDocument();
    expect(picker.getByText('Anthropic key rejected · stays chosen; asked again once fixed')).toBeInTheDocument();
    expect(picker.getByRole('checkbox', { name: /Claude/ })).toBeEnabled();
    expect(picker.getByRole('button', { name: 'Fix' })).toBeInTheDocument();
    expect(picker.getByRole('checkbox', { name: /Grok/ })).toBeDisabled();
    expect(picker.getByText('Sign-in expired')).toBeInTheDocument();
    expect(picker.getByText('More assistants come with more providers, such as Perplexity through OpenRouter.')).toBeInTheDocument();
    // Claude is kept, so it stays asked; only ChatGPT can be asked now.
    expect(picker.getByText(/^2 questions × 1 assistant = 2 answers a week/)).toBeInTheDocument();
  });

  it('sends the person to AI providers when no assistant has a key or sign-in', () => {
    render(<Harness assistants={[{ id: 'claude', name: 'Claude', available: false, credential: '', defaultOn: true }]} />);
    expect(screen.getByText('No AI assistant can be asked yet.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Set up in AI providers' })).toBeInTheDocument();
    expect(screen.queryByRole('checkbox')).toBeNull();
  });
});
