import { describe, expect, it } from 'vitest';

import { decideSend, enterSends, hintLine, rightButton, type ComposerSituation } from './composer';
import { failureProviderName, failureRemedy } from './failure';
import { currentModelChoice, effortLevels, modelShortList, readChoices, readModelId, type ModelChoice } from './models';

const choice = (id: string, models: string[], fields: Partial<ModelChoice> = {}): ModelChoice => ({
  id,
  label: id,
  provider: id,
  auth: 'key',
  unofficial: false,
  defaultModel: null,
  models: models.map((m) => ({ id: m, name: m, thinkingLevels: [] })),
  ...fields,
});
const ids = (c: ModelChoice, pinned: string[] = [], current: string | null = null) => modelShortList(c, pinned, current).map((m) => m.id);

describe('model ids', () => {
  it.each([
    ['claude-3-5-sonnet-20240620', { names: ['claude', 'sonnet'], versions: [3, 5], date: '20240620', tagged: false, alias: false }],
    ['claude-3-5-sonnet-latest', { names: ['claude', 'sonnet'], versions: [3, 5], tagged: true, alias: true }],
    ['openai/gpt-4o-mini', { prefix: 'openai', names: ['gpt', 'o', 'mini'], versions: [4] }],
    ['gemini-2.5-pro-preview-05-06', { names: ['gemini', 'pro'], versions: [2, 5], tagged: true }],
    ['~anthropic/claude-sonnet-latest', { prefix: 'anthropic', tagged: true, alias: true }],
    ['meta-llama/llama-3.1-8b-instruct:free', { prefix: 'meta-llama', names: ['llama', '8b', 'instruct'], versions: [3, 1], tagged: true }],
    ['qwen2.5:7b', { names: ['qwen', '7b'], versions: [2, 5], tagged: false }],
    ['llama3:latest', { names: ['llama'], versions: [3], tagged: false, alias: false }],
    ['mixtral-8x7b', { names: ['mixtral', '8x7b'] }],
  ])('%s', (id, expected) => {
    expect(readModelId(id)).toMatchObject(expected);
  });
});

describe('modelShortList', () => {
  it('keeps the best model of each series in the choice order', () => {
    const c = choice('a', ['claude-3-5-sonnet-20240620', 'claude-sonnet-4-5', 'claude-sonnet-4-5-20250929', 'claude-opus-4-1', 'claude-3-haiku']);
    expect(ids(c)).toEqual(['claude-sonnet-4-5', 'claude-opus-4-1', 'claude-3-haiku']);
  });

  it('drops a family member more than one major version behind', () => {
    expect(ids(choice('o', ['gpt-5', 'gpt-4o', 'gpt-3.5-turbo']))).toEqual(['gpt-5', 'gpt-4o']);
  });

  it('an alias leaves the list when its family has a model that is not one, unless pinned, default or current', () => {
    const models = ['claude-3-7-sonnet-latest', 'claude-opus-4'];
    expect(ids(choice('a', models))).toEqual(['claude-opus-4']);
    expect(ids(choice('a', models), ['claude-3-7-sonnet-latest'])).toEqual(models);
    expect(ids(choice('a', models, { defaultModel: 'claude-3-7-sonnet-latest' }))).toEqual(models);
    expect(ids(choice('a', models), [], 'claude-3-7-sonnet-latest')).toEqual(models);
    expect(ids(choice('a', ['claude-latest']))).toEqual(['claude-latest']);
  });

  it('prefers untagged, then undated, then newer, then shorter ids', () => {
    expect(ids(choice('g', ['gemini-2.5-flash-preview', 'gemini-2.5-flash']))).toEqual(['gemini-2.5-flash']);
    expect(ids(choice('g', ['mistral-large-2407', 'mistral-large-2411']))).toEqual(['mistral-large-2411']);
    expect(ids(choice('g', ['x/m-1', 'x/m-1:free']))).toEqual(['x/m-1']);
  });

  it('leaves out models that are not for chat and separates prefixes', () => {
    const c = choice('r', ['openai/gpt-5', 'azure/gpt-5', 'text-embedding-3']);
    c.models[2]!.chat = false;
    expect(ids(c)).toEqual(['openai/gpt-5', 'azure/gpt-5']);
  });
});

describe('the current model and effort', () => {
  const choices = readChoices([
    { id: 'c1', label: 'One', provider: 'p1', defaultModel: 'm2', models: [{ id: 'm1', thinkingLevels: ['minimal', 'low', 'high'] }, { id: 'm2' }] },
    { id: 'c2', label: 'Two', provider: 'p2', defaultModel: null, models: ['x'] },
  ]);
  it.each([
    [null, 'c1', 'm2', 'off'],
    [{ choiceId: 'c1', model: 'm1', effort: 'high' }, 'c1', 'm1', 'high'],
    [{ choiceId: 'c2', model: 'gone' }, 'c2', 'gone', 'off'],
    [{ choiceId: 'c9', model: 'm1', effort: 'high' }, 'c1', 'm2', 'off'],
  ])('%j', (ref, choiceId, model, effort) => {
    const current = currentModelChoice(choices, ref);
    expect([current?.choice.id, current?.model.id, current?.effort]).toEqual([choiceId, model, effort]);
  });
  it('offers effort levels only when two remain without minimal', () => {
    expect(effortLevels(choices[0]!.models[0]!)).toEqual(['low', 'high']);
    expect(effortLevels({ id: 'x', name: 'x', thinkingLevels: ['minimal', 'low'] })).toEqual([]);
    expect(currentModelChoice([], null)).toBeNull();
  });
});

describe('failureRemedy', () => {
  const now = Date.UTC(2026, 0, 1, 12, 0);
  const choices = [
    choice('c1', ['m'], { provider: 'anthropic', label: 'Claude Pro/Max', auth: 'signin' }),
    choice('c2', ['m'], { provider: 'openai', label: 'OpenAI' }),
    choice('c3', ['m'], { provider: 'openai', label: 'OpenAI work' }),
  ];
  const ctx = { choices, names: { deepseek: 'DeepSeek' }, currentChoiceId: 'c1', hasText: false, now };
  it.each([
    [{ kind: 'limit_reached' }, 'DeepSeek’s rate limit is reached'],
    [{ kind: 'limit_reached', resetAt: now + 30_000 }, 'DeepSeek’s rate limit is reached · try again in 1 min'],
    [{ kind: 'limit_reached', resetAt: now + 90_000 }, 'DeepSeek’s rate limit is reached · try again in 2 min'],
    [{ kind: 'key_rejected' }, 'DeepSeek rejected the key'],
    [{ kind: 'unreachable' }, 'Couldn’t reach DeepSeek'],
    [{ kind: 'declined' }, 'DeepSeek declined this request'],
    [{ kind: 'provider_error' }, 'DeepSeek returned an error'],
  ])('%j', (fields, title) => {
    expect(failureRemedy({ provider: 'deepseek', message: '', ...fields }, ctx).title).toBe(title);
  });

  it('a limit an hour away names the time', () => {
    expect(failureRemedy({ kind: 'limit_reached', provider: 'deepseek', message: '', resetAt: now + 2 * 3600_000 }, ctx).title).toMatch(/try again at \d\d:\d\d$/);
  });

  it('a rejected sign-in offers signing in again', () => {
    const remedy = failureRemedy({ kind: 'key_rejected', provider: 'anthropic', message: '' }, ctx);
    expect([remedy.title, remedy.signIn, remedy.replaceKey]).toEqual(['Claude Pro/Max signed you out', 'anthropic', false]);
    expect(remedy.text).toBe('The Claude Pro/Max sign-in expired or was revoked. Sign in again to carry on.');
  });

  // A local server has no key to replace: the providers page and Retry instead.
  it.each([
    ['a keyed provider', 'openai', [true, false, true]],
    ['a local server', 'ollama', [false, true, true]],
  ])('a key rejected by %s', (_, provider, offers) => {
    const local = [...choices, choice('c4', ['llama3'], { provider: 'ollama', label: 'Ollama', auth: 'local' })];
    const remedy = failureRemedy({ kind: 'key_rejected', provider, message: '' }, { ...ctx, choices: local });
    expect([remedy.replaceKey, remedy.providers, remedy.retry]).toEqual(offers);
  });

  it('texts, retry and the other choice', () => {
    const declined = failureRemedy({ kind: 'declined', provider: 'openai', message: 'No.' }, { ...ctx, hasText: true });
    expect(declined.text).toBe('No. The answer stopped part-way; what it wrote stays.');
    expect(declined.retry).toBe(false);
    expect(declined.other).toBeNull();
    const failed = failureRemedy({ kind: 'x', provider: 'anthropic', message: '' }, ctx);
    expect([failed.text, failed.retry, failed.other?.id]).toEqual(['The turn stopped with an error.', true, 'c2']);
  });

  it.each([
    ['anthropic', 'Claude Pro/Max'],
    ['deepseek', 'DeepSeek'],
    ['openai', 'OpenAI'],
    ['zzz', 'zzz'],
    ['', 'The provider'],
  ])('names %s', (provider, name) => {
    expect(failureProviderName(provider, ctx)).toBe(name);
  });
});

describe('the composer', () => {
  const idle: ComposerSituation = { noProvider: false, working: false, helpers: 0, cardWaiting: false };
  it.each([
    ['  hi  ', idle, { kind: 'send', text: 'hi' }],
    ['   ', idle, { kind: 'none' }],
    ['hi', { ...idle, noProvider: true }, { kind: 'none' }],
    ['hi', { ...idle, working: true }, { kind: 'queue', text: 'hi' }],
    ['hi', { ...idle, working: true, cardWaiting: true }, { kind: 'send', text: 'hi' }],
    ['hi', { ...idle, helpers: 2 }, { kind: 'send', text: 'hi' }],
  ])('send %j while %j', (text, s, decision) => {
    expect(decideSend(text, s)).toEqual(decision);
  });

  it.each([
    [{ key: 'Enter', shiftKey: false }, true],
    [{ key: 'Enter', shiftKey: true }, false],
    [{ key: 'Enter', shiftKey: false, isComposing: true }, false],
    [{ key: 'Enter', shiftKey: false, keyCode: 229 }, false],
    [{ key: 'a', shiftKey: false }, false],
  ])('Enter %j sends: %s', (key, sends) => {
    expect(enterSends(key)).toBe(sends);
  });

  it.each([
    ['', idle, 'send', 'Send', true],
    ['x', idle, 'send', 'Send', false],
    ['', { ...idle, working: true }, 'stop', 'Stop', undefined],
    ['', { ...idle, helpers: 1 }, 'stop', 'Stop', undefined],
    ['x', { ...idle, working: true }, 'send', 'Queue message', false],
    ['x', { ...idle, working: true, cardWaiting: true }, 'send', 'Send', false],
    ['x', { ...idle, noProvider: true }, 'send', 'Send', true],
  ])('the right button for %j while %j', (text, s, kind, label, disabled) => {
    const button = rightButton(text, s);
    expect([button.kind, button.label, button.kind === 'send' ? button.disabled : undefined]).toEqual([kind, label, disabled]);
  });

  it.each([
    [idle, null, false, 'Enter to send · Shift+Enter for a new line'],
    [idle, null, true, 'Enter to send · Shift+Enter for a new line · / for skills'],
    [{ ...idle, working: true }, null, false, 'Working · Esc to stop · you can keep typing'],
    [{ ...idle, working: true, cardWaiting: true }, null, false, 'Sending a message answers the waiting card with Don’t allow'],
    [{ ...idle, helpers: 1 }, null, false, '1 helper is working in the background · Esc to stop it'],
    [{ ...idle, helpers: 3 }, null, false, '3 helpers are working in the background · Esc to stop them'],
    [{ ...idle, cardWaiting: true }, 'a skill hint', false, 'a skill hint'],
    [{ ...idle, noProvider: true }, 'a skill hint', false, ''],
  ])('hint while %j', (s, skill, skills, hint) => {
    expect(hintLine(s, skill, skills)).toBe(hint);
  });
});
