import { describe, expect, it } from 'vitest';

import { ApiError } from '../../account/api';
import { conflictSettings } from './adapter';
import { answersCard, answersSubmitBlock, type AnswersCardInput } from './setupModel';
import type { VisibilityAssistant } from '../types';

const usable: VisibilityAssistant = { id: 'chatgpt', available: true, credential: 'OpenAI key', defaultOn: true };
const rejected: VisibilityAssistant = { id: 'claude', available: false, credential: 'Anthropic key', defaultOn: true };
const none: VisibilityAssistant = { id: 'gemini', available: false, credential: '', defaultOn: true };

describe('the AI-answers part of "Set up Visibility"', () => {
  const base: AnswersCardInput = { desktop: true, assistantsStatus: 'ready', assistants: [usable], answersLinked: false, switchedOff: false };
  it.each<[string, Partial<AnswersCardInput>, ReturnType<typeof answersCard>]>([
    ['a usable assistant', {}, 'include'],
    ['switched off', { switchedOff: true }, 'switchedOff'],
    ['no credential at all', { assistants: [none] }, 'noProvider'],
    ['only a rejected key', { assistants: [rejected] }, 'noProvider'],
    ['already set up here', { answersLinked: true }, 'alreadySet'],
    ['providers unreadable', { assistantsStatus: 'error', assistants: [] }, 'unreadable'],
    ['a failed reload keeps the list', { assistantsStatus: 'error' }, 'include'],
    ['still reading', { assistantsStatus: 'loading', assistants: [] }, 'loading'],
    ['outside the desktop', { desktop: false, assistantsStatus: 'browser', assistants: [] }, 'browser'],
  ])('%s', (_name, patch, card) => {
    expect(answersCard({ ...base, ...patch })).toBe(card);
  });
});

describe('why "Turn on AI answers" is held back', () => {
  it.each<[string, Parameters<typeof answersSubmitBlock>[0], string | null]>([
    ['outside the desktop', { desktop: false, drafting: false, assistants: [usable], askingNow: ['chatgpt'] }, 'Checks run in the desktop app.'],
    ['while drafting', { desktop: true, drafting: true, assistants: [usable], askingNow: ['chatgpt'] }, 'Waiting for the questions. Skip drafting to write them yourself.'],
    ['no provider', { desktop: true, drafting: false, assistants: [none], askingNow: [] }, 'Needs an AI provider first.'],
    ['none usable', { desktop: true, drafting: false, assistants: [rejected], askingNow: [] }, 'None of your assistants can be asked right now. Fix one in AI providers.'],
    ['none picked', { desktop: true, drafting: false, assistants: [usable], askingNow: [] }, 'Pick an assistant to ask.'],
    ['ready', { desktop: true, drafting: false, assistants: [usable, rejected], askingNow: ['chatgpt'] }, null],
  ])('%s', (_name, input, block) => {
    expect(answersSubmitBlock(input)).toBe(block);
  });
});

describe('the saved questions a refused save carries', () => {
  const latest = { version: 5, questions: [{ id: 'q12345678', text: 'Best notes app?' }], competitors: ['Acme'], names: ['Field Notes'], updatedAt: '2026-12-16T10:00:00Z' };
  it.each<[string, unknown, number | null]>([
    ['details.latest', new ApiError(409, { error: 'version_conflict', details: { latest } }), 5],
    ['no details', new ApiError(409, { error: 'version_conflict' }), null],
    ['a latest without a version', new ApiError(409, { details: { latest: { questions: [] } } }), null],
    ['not an api failure', new Error('offline'), null],
  ])('%s', (_name, error, version) => {
    expect(conflictSettings(error)?.version ?? null).toBe(version);
  });
});
