import { afterEach, describe, expect, it } from 'vitest';

import { activateLanguage } from '../i18n';

import { FAKE_CATALOG, FAKE_SIGN_INS, fakeRecord } from '../test/fakeOrvanta';
import { offeredRoles } from './CatalogSheet';
import { customModels } from './CustomEndpointSheet';
import { providerErrorText, type CatalogRow, type ProviderList, type ProviderRecord, type TestAnswer } from './client';
import { codexVersion } from './CodexSheet';
import {
  howText,
  isSafeUrl,
  problemText,
  removedText,
  signedOutText,
  signInErrorText,
  signInStep,
  statusText,
  storeName,
  toneOf,
  unofficialNote,
  type SignInProgress,
} from './texts';

const list = { catalog: FAKE_CATALOG, signIns: FAKE_SIGN_INS, providers: [], roles: {}, store: 'the system keyring' } as unknown as ProviderList;
const AT = Date.UTC(2026, 2, 4, 9, 30);
// Times are written in the machine's zone; the expected texts are made the same way.
const hhmm = (ms: number) => new Intl.DateTimeFormat('en-GB', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(ms);
const dayMonth = (ms: number) => new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short' }).format(ms);

function record(fields: Partial<ProviderRecord> & { id: string }): ProviderRecord {
  return { ...fakeRecord(fields), can: [], usedFor: [], connectsTo: '' } as ProviderRecord;
}

describe('what a record says', () => {
  const now = AT + 60_000;
  it.each([
    ['a plan sign-in', record({ id: 'signin-openai', kind: 'openai', name: 'ChatGPT', auth: 'signin', addedAt: AT }), 'Sign in with ChatGPT', `Signed in · ${dayMonth(AT)}`, '', 'ok'],
    ['the Codex account', record({ id: 'codex' }), 'ChatGPT account · through the Codex CLI', 'Signed in · Codex CLI', '', 'ok'],
    ['a custom endpoint with a key', record({ id: 'custom-1', kind: 'custom', name: 'Gateway', baseUrl: 'https://gw.example/v1', last4: 'wxyz', testedAt: AT }), 'https://gw.example/v1 · ••••wxyz', `Works · tested ${dayMonth(AT)}`, '', 'ok'],
    ['a custom endpoint without URL or key', record({ id: 'custom-2', kind: 'custom', status: 'untested' }), 'Custom endpoint', 'Not tested yet', '', 'neutral'],
    ['a local server', record({ id: 'ollama' }), 'Running on this computer', 'Works', '', 'ok'],
    ['a rejected key without a failure', record({ id: 'openai', last4: 'abcd', status: 'bad' }), 'API key · ••••abcd', 'Works', 'Key rejected', 'bad'],
    ['a signed-out key', record({ id: 'openai', status: 'bad', lastError: { kind: 'signed_out', message: 'Signed out.', at: AT } }), 'API key', 'Works', `Signed out · ${hhmm(AT)}`, 'bad'],
    ['a rejected key with a failure', record({ id: 'openai', status: 'bad', lastError: { kind: 'key_rejected', message: 'No.', at: AT } }), 'API key', 'Works', `Key rejected · ${hhmm(AT)}`, 'bad'],
    ['a limit that resets later', record({ id: 'openai', lastError: { kind: 'limit_reached', message: 'Limit.', resetAt: now + 3_600_000, at: AT } }), 'API key', 'Works', `Limit reached · resets ${hhmm(now + 3_600_000)}`, 'bad'],
    ['a limit without a reset time', record({ id: 'openai', lastError: { kind: 'limit_reached', message: 'Limit.', at: AT } }), 'API key', 'Works', 'Limit reached', 'bad'],
    ['a limit that has reset', record({ id: 'openai', lastError: { kind: 'limit_reached', message: 'Limit.', resetAt: now - 1, at: AT } }), 'API key', 'Works', '', 'ok'],
  ])('%s', (_, r, how, status, problem, tone) => {
    expect(howText(r, list)).toBe(how);
    expect(statusText(r)).toBe(status);
    expect(problemText(r, now)).toBe(problem);
    expect(toneOf(r, now)).toBe(tone);
  });
});

describe('safe addresses', () => {
  it.each([
    ['https://openrouter.ai/keys', true],
    ['http://127.0.0.1:1455/auth/callback?code=1', true],
    ['http://localhost:8080/', true],
    ['http://[::1]:9000/x', true],
    ['http://example.com/', false],
    ['http://192.168.1.10/', false],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['ftp://example.com/', false],
    ['not a url', false],
  ])('%s: %s', (url, safe) => {
    expect(isSafeUrl(url)).toBe(safe);
  });
});

describe('sign-in progress', () => {
  const waiting: SignInProgress = { state: 'waiting', url: '', code: '', instructions: '', prompt: null, progress: '' };
  it.each<[string, SignInProgress, object, SignInProgress]>([
    ['a page to open starts waiting', { state: 'starting' }, { kind: 'open_url', url: 'https://x.example/a', code: 'AB-12' }, { ...waiting, url: 'https://x.example/a', code: 'AB-12' }],
    ['a prompt', waiting, { kind: 'prompt', id: 'p1', placeholder: 'Code', secret: true }, { ...waiting, prompt: { id: 'p1', message: '', placeholder: 'Code', secret: true } }],
    ['a prompt without id changes nothing', waiting, { kind: 'prompt', message: 'Code?' }, waiting],
    ['progress', { state: 'starting' }, { kind: 'progress', message: 'Checking…' }, { ...waiting, progress: 'Checking…' }],
    ['done', waiting, { kind: 'done' }, { state: 'done' }],
    ['an error without code', waiting, { kind: 'error' }, { state: 'error', code: 'failed', message: '' }],
    ['an unknown kind', waiting, { kind: 'mystery' }, waiting],
    ['nothing before the start', { state: 'intro' }, { kind: 'done' }, { state: 'intro' }],
    ['nothing after done', { state: 'done' }, { kind: 'error', code: 'x' }, { state: 'done' }],
    ['nothing after an error', { state: 'error', code: 'failed', message: 'a' }, { kind: 'open_url', url: 'https://x' }, { state: 'error', code: 'failed', message: 'a' }],
  ])('%s', (_, before, event, after) => {
    expect(signInStep(before, event)).toEqual(after);
  });

  it.each([
    ['timeout', '', 'claude.ai', 'The browser didn’t come back to orvanta within 5 minutes, so the sign-in stopped. Nothing was saved. Try again, or use an API key instead.'],
    ['expired', 'whatever', 'claude.ai', 'The code expired before it was approved, so the sign-in stopped. Nothing was saved. Try again, or use an API key instead.'],
    ['failed', 'Denied', 'claude.ai', 'Denied. Nothing was saved.'],
    ['failed', '  The account is locked.  ', 'claude.ai', 'The account is locked. Nothing was saved.'],
    ['failed', '   ', 'claude.ai', 'claude.ai didn’t finish the sign-in. Nothing was saved.'],
    ['failed', '', '', 'The provider’s page didn’t finish the sign-in. Nothing was saved.'],
  ])('an error %s “%s” on %s reads as its sentence', (code, message, host, text) => {
    expect(signInErrorText(code, message, host)).toBe(text);
  });

  it('names the owner of an unofficial sign-in that has no note of its own', () => {
    expect(unofficialNote({ id: 'other', name: 'Acme Plan', mono: 'AP', unofficial: true, host: 'acme.example' })).toBe(
      'Acme Plan hasn’t approved this sign-in in other apps and can refuse it at any time.',
    );
    expect(unofficialNote(FAKE_SIGN_INS[0]!)).toBe('');
  });
});

describe('result sentences', () => {
  it.each([
    ['OpenAI', ['agent', 'image'], 3, 'OpenAI is gone from this computer; agent work and image generation has no provider now. 3 image requests were cancelled.'],
    ['OpenAI', ['image'], 1, 'OpenAI is gone from this computer; image generation has no provider now. 1 image request was cancelled.'],
    ['', [], 0, 'The provider is gone from this computer.'],
  ])('removing %j with %j and %s jobs', (name, cleared, cancelled, text) => {
    expect(removedText(name, cleared, cancelled)).toBe(text);
  });

  it('signing out', () => {
    expect(signedOutText('ChatGPT', ['agent'])).toBe('ChatGPT is signed out on this computer; agent work has no provider now.');
    expect(signedOutText('', [])).toBe('The sign-in is signed out on this computer.');
  });

  it.each([
    [{ code: 'usage', message: 'Paste the API key.' }, 'Paste the API key.'],
    ['not connected', 'not connected'],
    [new Error('orvanta could not be reached'), 'orvanta could not be reached'],
    [{ code: 'internal' }, 'Something went wrong on this computer. Try again.'],
    [null, 'Something went wrong on this computer. Try again.'],
  ])('the error text of %o', (failure, text) => {
    expect(providerErrorText(failure)).toBe(text);
  });
});

describe('custom endpoint models and the Codex version', () => {
  it.each([
    [['a', 'b', 'c'], 'b', '', ['b', 'a', 'c']],
    [['a', 'b', 'c'], undefined, 'ignored', ['a', 'b', 'c']],
    [[], undefined, 'x, y  z', ['x', 'y', 'z']],
    [[], undefined, ' ,, ', []],
  ])('listed %j with default %s and typed %j', (listed, chosen, typed, sent) => {
    expect(customModels(listed, chosen, typed)).toEqual(sent);
  });

  it.each([
    ['codex-cli 0.58.0', '0.58.0'],
    ['0.58.0', '0.58.0'],
    [null, ''],
  ])('%s', (printed, shown) => {
    expect(codexVersion(printed)).toBe(shown);
  });
});

describe('the roles a tested provider is offered', () => {
  const row = (id: string) => FAKE_CATALOG.find((r) => r.id === id) as CatalogRow;
  const passed = (imageModels: string[]): TestAnswer => ({ draft: 'd', ok: true, models: ['m'], imageModels, last4: null });
  const failed = (kind: string): TestAnswer => ({ draft: 'd', ok: false, failure: { kind, message: 'm', at: 0 }, last4: 'wxyz' });
  it.each([
    ['OpenAI listing image models', 'openai', passed(['gpt-image-1']), ['agent', 'image']],
    ['OpenAI listing none', 'openai', passed([]), ['agent']],
    // Added untested, the record has no image models, so it can't take the image role.
    ['OpenAI out of reach', 'openai', failed('unreachable'), ['agent']],
    ['Ollama out of reach', 'ollama', failed('unreachable'), ['agent']],
    ['DeepSeek, which makes no images, listing image-like ids', 'deepseek', passed(['img']), ['agent']],
  ])('%s', (_, id, answer, roles) => {
    expect(offeredRoles(row(id), answer)).toEqual(roles);
  });
});

describe('the credential store’s name', () => {
  afterEach(async () => {
    await activateLanguage('en');
  });
  it.each([
    ['en', 'the system keyring', 'the system keyring'],
    ['vi', 'the system keyring', 'kho khóa của hệ thống'],
    ['vi', 'Windows Credential Manager', 'Windows Credential Manager'],
  ] as const)('in %s, %s reads %s', async (language, store, shown) => {
    await activateLanguage(language);
    expect(storeName({ ...list, store })).toBe(shown);
    expect(storeName(null)).toBeUndefined();
  });
});
