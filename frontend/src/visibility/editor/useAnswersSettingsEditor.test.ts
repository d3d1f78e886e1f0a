import { act, renderHook, waitFor } from '@testing-library/react';
import { StrictMode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { resetFake, type FakeOrvanta } from '../../test/fakeOrvanta';
import { deferred } from '../../test/fakeService';
import type { VisibilityAssistant, AnswersSettings } from '../types';
import { useAnswersSettingsEditor, type AnswersSettingsEditorInput } from './useAnswersSettingsEditor';

let orvanta: FakeOrvanta;

const PROJECT = { id: 'p1', name: 'Acme', audience: 'small agencies', description: 'Invoices for agencies', voice: '', website: 'https://www.acme.com' };
const EMPTY: AnswersSettings = { version: 0, questions: [], competitors: [], names: [] };

function assistant(id: string, fields: Partial<VisibilityAssistant> = {}): VisibilityAssistant {
  return { id, name: id === 'claude' ? 'Claude' : 'ChatGPT', available: true, credential: 'Anthropic key', mode: 'web', defaultOn: true, ...fields };
}

function input(fields: Partial<AnswersSettingsEditorInput> = {}): AnswersSettingsEditorInput {
  return {
    project: PROJECT,
    settings: EMPTY,
    ready: true,
    failed: false,
    assistants: [assistant('claude')],
    kept: [],
    drafting: true,
    website: PROJECT.website,
    enabled: true,
    ...fields,
  };
}

function holdDrafts() {
  const drafts: Array<ReturnType<typeof deferred<unknown>>> = [];
  orvanta.handlers.set('visibility_draft', () => {
    const d = deferred<unknown>();
    drafts.push(d);
    return d.promise;
  });
  return drafts;
}

const DRAFT = { questions: ['Which invoicing app do agencies use?', 'What is the easiest way to bill clients?'], competitors: ['Zed'], assistantId: 'claude' };

beforeEach(() => {
  orvanta = resetFake();
});

describe('drafting in the set-up', () => {
  it('drafts from the brand with the drafter and takes the answer', async () => {
    const drafts = holdDrafts();
    const { result } = renderHook(() => useAnswersSettingsEditor(input()));
    await waitFor(() => expect(result.current.source).toBe('drafting'));
    expect(result.current.by).toBe('Claude');
    expect(orvanta.callsOf('visibility_draft')[0]!.args).toEqual({
      projectId: 'p1',
      brand: { name: 'Acme', website: 'https://www.acme.com', audience: 'small agencies', description: 'Invoices for agencies' },
      assistantId: 'claude',
    });
    await act(async () => drafts[0]!.resolve(DRAFT));
    expect(result.current.source).toBe('drafted');
    expect(result.current.questions.map((q) => q.text)).toEqual(DRAFT.questions);
    expect(result.current.competitors).toEqual(['Zed']);
    expect(result.current.names).toEqual(['Acme', 'acme.com']);
  });

  it('takes the draft in strict mode, where effects run twice on mount', async () => {
    const drafts = holdDrafts();
    const { result } = renderHook(() => useAnswersSettingsEditor(input()), { wrapper: StrictMode });
    await waitFor(() => expect(drafts).toHaveLength(1));
    await act(async () => drafts[0]!.resolve(DRAFT));
    expect(result.current.source).toBe('drafted');
  });

  it('changes nothing when the draft returns after Skip', async () => {
    const drafts = holdDrafts();
    const { result } = renderHook(() => useAnswersSettingsEditor(input()));
    await waitFor(() => expect(result.current.source).toBe('drafting'));
    act(() => result.current.skipDraft());
    const starters = result.current.questions;
    expect(result.current.source).toBe('starters');
    expect(starters.map((q) => q.text)[0]).toBe('What is the best tool for small agencies?');
    await act(async () => drafts[0]!.resolve(DRAFT));
    expect(result.current.questions).toBe(starters);
    expect(result.current.source).toBe('starters');
    // Skipped: a drafter doesn't start a draft by itself, it is offered instead.
    expect(result.current.canDraft).toBe(true);
    expect(orvanta.callsOf('visibility_draft')).toHaveLength(1);
  });

  it('fills the starters and says why when the draft fails, and drafts again on retry', async () => {
    const drafts = holdDrafts();
    const { result } = renderHook(() => useAnswersSettingsEditor(input()));
    await waitFor(() => expect(drafts).toHaveLength(1));
    await act(async () => drafts[0]!.reject({ code: 'draft_failed', message: 'x', details: { reason: 'key_rejected' } }));
    expect(result.current.source).toBe('failed');
    expect(result.current.why).toBe('The Anthropic key was rejected.');
    expect(result.current.questions).toHaveLength(4);
    act(() => result.current.retry());
    await waitFor(() => expect(drafts).toHaveLength(2));
    await act(async () => drafts[1]!.resolve({ questions: ['Hi'] }));
    expect(result.current.why).toBe('Claude answered with an error.');
  });

  it('drafts by itself once a drafter turns up, unless the person started on the starters', async () => {
    const drafts = holdDrafts();
    const rejected = [assistant('claude', { available: false, reason: 'key_rejected' })];
    const first = renderHook((props: AnswersSettingsEditorInput) => useAnswersSettingsEditor(props), { initialProps: input({ assistants: rejected }) });
    await waitFor(() => expect(first.result.current.source).toBe('starters'));
    const reworded = first.result.current.questions[1]!;
    act(() => first.result.current.setQuestionRow({ id: reworded.id, text: 'Which invoicing apps do small agencies recommend?' }));
    act(() => void first.result.current.commitQuestion());
    first.rerender(input());
    expect(first.result.current.source).toBe('starters');
    expect(drafts).toHaveLength(0);
    first.unmount();

    const second = renderHook((props: AnswersSettingsEditorInput) => useAnswersSettingsEditor(props), { initialProps: input({ assistants: rejected }) });
    await waitFor(() => expect(second.result.current.source).toBe('starters'));
    second.rerender(input());
    await waitFor(() => expect(drafts).toHaveLength(1));
    await act(async () => drafts[0]!.resolve(DRAFT));
    expect(second.result.current.questions.map((q) => q.text)).toEqual(DRAFT.questions);
  });
});

describe('settings arriving while the sheet is open', () => {
  const v3: AnswersSettings = { version: 3, questions: [{ id: 'qaaaaaaaa', text: 'Which invoicing app do agencies use?' }], competitors: [], names: ['Acme'] };

  it('flags a newer version that conflicts with unsaved edits, and Keep mine takes its version', async () => {
    const { result, rerender } = renderHook((props: AnswersSettingsEditorInput) => useAnswersSettingsEditor(props), { initialProps: input({ drafting: false, settings: v3 }) });
    await waitFor(() => expect(result.current.source).toBe('saved'));
    act(() => result.current.setRow('competitors', 'Zed'));
    act(() => void result.current.commitRow('competitors'));
    const v4 = { ...v3, version: 4, questions: [{ id: 'qbbbbbbbb', text: 'How do agencies bill clients?' }] };
    rerender(input({ drafting: false, settings: v4 }));
    expect(result.current.theirs).toEqual(v4);
    expect(result.current.competitors).toEqual(['Zed']);
    act(() => result.current.keepMine());
    expect(result.current).toMatchObject({ version: 4, theirs: null, settingsDirty: true });
    expect(result.current.body()).toMatchObject({ version: 4, questions: v3.questions, competitors: ['Zed'] });
  });

  it('counts a change of assistants as a change of the choice only, as a set', async () => {
    const list = [assistant('chatgpt'), assistant('claude')];
    const { result } = renderHook(() => useAnswersSettingsEditor(input({ drafting: false, settings: v3, assistants: list, kept: ['claude', 'chatgpt'] })));
    await waitFor(() => expect(result.current.source).toBe('saved'));
    expect(result.current.asking).toEqual(['chatgpt', 'claude']);
    act(() => result.current.toggleAssistant('chatgpt', false));
    expect(result.current).toMatchObject({ pickDirty: true, settingsDirty: false, asking: ['claude'] });
    act(() => result.current.toggleAssistant('chatgpt', true));
    expect(result.current.pickDirty).toBe(false);
  });
});
