import { describe, expect, it } from 'vitest';

import { activateLanguage } from '../i18n';
import { assistantBadge, assistantName, credentialLabel, reasonLabel, sortByAssistant } from './assistantNames';

describe('assistant names', () => {
  it('lists the known assistants in their fixed order and unknown ones after, as given', () => {
    const ids = ['zeta', 'deepseek', 'claude', 'alpha', 'chatgpt', 'perplexity', 'grok', 'gemini'];
    expect(sortByAssistant(ids, (id) => id)).toEqual(['chatgpt', 'claude', 'gemini', 'grok', 'perplexity', 'deepseek', 'zeta', 'alpha']);
  });

  it.each([
    ['chatgpt', 'ChatGPT', 'GP'],
    ['deepseek', 'DeepSeek', 'DS'],
    ['mistral', 'mistral', 'MI'],
    ['x', 'x', 'X'],
    ['toString', 'toString', 'TO'],
  ])('%s is shown as %s with the badge %s', (id, name, badge) => {
    expect([assistantName(id), assistantBadge(id)]).toEqual([name, badge]);
  });

  it.each([
    ['OpenAI key', 'OpenAI key', 'Khóa OpenAI'],
    ['Claude Pro sign-in', 'Claude Pro sign-in', 'Đăng nhập Claude Pro'],
    ['Local model', 'Local model', 'Local model'],
    ['keys', 'keys', 'keys'],
  ])('the credential %s reads %s, in Vietnamese %s', async (label, en, vi) => {
    expect(credentialLabel(label)).toBe(en);
    await activateLanguage('vi');
    expect(credentialLabel(label)).toBe(vi);
  });

  it.each([
    ['key_rejected', 'Key rejected'],
    ['signed_out', 'Sign-in expired'],
    ['no_web_search', 'No web search'],
    ['other', 'Not asked'],
    ['something_new', 'Not asked'],
    [undefined, 'Not asked'],
  ])('the reason %s reads %s', (reason, label) => {
    expect(reasonLabel(reason)).toBe(label);
  });
});
