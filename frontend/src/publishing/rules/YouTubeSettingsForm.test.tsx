import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';

import { youtubeIssues } from './checks';
import { ConsentCheck } from './ConsentSentence';
import { POLICY_URLS, publishConsent } from './consent';
import { ReviewSettingsStore, useReviewSettings } from './reviewSettings';
import { defaultSettings, type YouTubeSettings } from './settings';
import { YouTubeSettingsForm, type YouTubeCategory } from './YouTubeSettingsForm';

const CATEGORIES: YouTubeCategory[] = [
  { id: '22', title: 'People & Blogs' },
  { id: '27', title: 'Education' },
];

function Harness({ store, categories, lane }: { store: ReviewSettingsStore<YouTubeSettings>; categories?: YouTubeCategory[]; lane?: boolean }) {
  const { settings } = useReviewSettings(store);
  if (settings === null) return null;
  return <YouTubeSettingsForm settings={settings} issues={youtubeIssues(settings)} onChange={store.update} {...(categories ? { categories } : {})} {...(lane ? { lane } : {})} />;
}

function setup(patch: Partial<YouTubeSettings> = {}, props: { categories?: YouTubeCategory[]; lane?: boolean } = {}) {
  const store = new ReviewSettingsStore<YouTubeSettings>({ ...defaultSettings('youtube', { format: 'video', copy: { body: 'né 😀' }, internalTitle: '  Ünïcode 😀 ' }), ...patch });
  store.consent(true);
  render(
    <I18nProvider i18n={i18n}>
      <Harness store={store} {...props} />
    </I18nProvider>,
  );
  return store;
}

describe('the YouTube settings form', () => {
  it('counts the trimmed title in code points and the description in UTF-8 bytes', () => {
    setup();
    expect(screen.getByText('9/100 characters · never truncated automatically')).toBeInTheDocument();
    expect(screen.getByText('8/5,000 bytes · never truncated automatically')).toBeInTheDocument();
  });

  it('answers nothing by itself; each answer is the person’s and takes the consent back', async () => {
    const store = setup();
    expect(screen.getByRole('combobox', { name: 'Visibility' })).toHaveTextContent('Choose visibility');
    for (const name of ['Is this video made for kids?', 'Does it look real but is altered or generated?']) {
      expect(screen.getAllByRole('radio').filter((r) => r.closest('[role="radiogroup"]')?.getAttribute('aria-label') === name).map((r) => r.getAttribute('aria-checked'))).toEqual(['false', 'false']);
    }
    await userEvent.click(screen.getByRole('combobox', { name: 'Visibility' }));
    await userEvent.click(screen.getByRole('option', { name: 'Unlisted' }));
    expect(store.get()).toMatchObject({ settings: { privacyStatus: 'unlisted' }, consent: false });
    store.consent(true);
    await userEvent.click(screen.getByRole('radio', { name: 'No, it’s not made for kids' }));
    await userEvent.click(screen.getByRole('radio', { name: 'Yes, it has realistic altered or synthetic content' }));
    await userEvent.click(screen.getByRole('checkbox', { name: 'Notify subscribers' }));
    expect(store.get()).toMatchObject({ settings: { madeForKids: false, syntheticMedia: true, notifySubscribers: true }, consent: false });
  });

  it.each([
    ['in a lane the unanswered choices say so in place', true, 3],
    ['in a side sheet they don’t', false, 0],
  ])('%s', (_name, lane, alerts) => {
    setup({}, { lane });
    expect(screen.queryAllByRole('alert')).toHaveLength(alerts);
  });

  it.each([
    ['no categories listed and none set', {}, {}, null],
    ['categories listed', {}, { categories: CATEGORIES }, 'YouTube default'],
    ['one set without a list', { categoryId: '10' }, {}, '10'],
  ])('the category is offered only when YouTube lists some or one is set: %s', (_name, patch, props, shown) => {
    setup(patch, props);
    const category = screen.queryByRole('combobox', { name: 'Category (optional)' });
    if (shown === null) expect(category).toBeNull();
    else expect(category).toHaveTextContent(shown);
  });

  it('sets and clears the category', async () => {
    const store = setup({}, { categories: CATEGORIES });
    const category = screen.getByRole('combobox', { name: 'Category (optional)' });
    expect(category).toHaveTextContent('YouTube default');
    await userEvent.click(category);
    await userEvent.click(screen.getByRole('option', { name: 'Education' }));
    expect(store.get().settings?.categoryId).toBe('27');
    await userEvent.click(category);
    await userEvent.click(screen.getByRole('option', { name: 'Clear selection' }));
    expect(store.get().settings).not.toHaveProperty('categoryId');
  });
});

describe('the consent sentence', () => {
  it('is English text whose policy link opens outside without ticking the box', async () => {
    const open = vi.fn(() => Promise.resolve());
    const ticked = vi.fn();
    render(
      <I18nProvider i18n={i18n}>
        <ConsentCheck checked={false} onChange={ticked} consent={publishConsent('youtube', ['Chan'], 'now')} open={open} />
      </I18nProvider>,
    );
    const link = screen.getByRole('link', { name: 'YouTube’s Terms of Service' });
    expect(link.closest('[lang]')).toHaveAttribute('lang', 'en');
    expect(screen.getByText('Required every time. Connecting an account is not consent.')).toBeInTheDocument();
    await userEvent.click(link);
    expect(open).toHaveBeenCalledWith(POLICY_URLS.youtubeTerms);
    expect(ticked).not.toHaveBeenCalled();
    await userEvent.click(screen.getByText(/I consent to orvanta uploading this video to Chan/));
    expect(ticked).toHaveBeenCalledWith(true);
  });
});
