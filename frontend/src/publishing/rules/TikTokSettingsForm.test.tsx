import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';

import { tiktokIssues, type TikTokCreator } from './checks';
import { ReviewSettingsStore, useReviewSettings } from './reviewSettings';
import { defaultSettings, type TikTokSettings } from './settings';
import { TikTokSettingsForm } from './TikTokSettingsForm';

const ALL = ['PUBLIC_TO_EVERYONE', 'MUTUAL_FOLLOW_FRIENDS', 'FOLLOWER_OF_CREATOR', 'SELF_ONLY'];
const CREATOR: TikTokCreator = { nickname: 'Ana', privacyOptions: ALL };

/** The form as a sheet embeds it: settings in a review store, issues from the checks. */
function Harness({ store, creator = CREATOR, audited = true, lane }: { store: ReviewSettingsStore<TikTokSettings>; creator?: TikTokCreator; audited?: boolean; lane?: { scope: string } }) {
  const { settings } = useReviewSettings(store);
  if (settings === null) return null;
  return (
    <TikTokSettingsForm
      settings={settings}
      issues={tiktokIssues(settings)}
      onChange={store.update}
      creator={creator}
      audited={audited}
      photos={[{ name: 'one.jpg' }, { name: 'two.jpg' }]}
      {...(lane === undefined ? {} : { lane })}
    />
  );
}

function setup(format: 'video' | 'photos', patch: Partial<TikTokSettings> = {}, props: Omit<Parameters<typeof Harness>[0], 'store'> = {}) {
  const store = new ReviewSettingsStore<TikTokSettings>({ ...defaultSettings('tiktok', { format, copy: { body: 'Hello 😀', publicTitle: '😀' } }), ...patch } as TikTokSettings);
  store.consent(true);
  render(
    <I18nProvider i18n={i18n}>
      <Harness store={store} {...props} />
    </I18nProvider>,
  );
  return store;
}

const privacy = () => screen.getByRole('combobox', { name: 'Who can view this post' });
async function privacyOptions() {
  await userEvent.click(privacy());
  return screen.getAllByRole('option').map((o) => [o.textContent, o.getAttribute('aria-disabled') === 'true']);
}

describe('the TikTok settings form', () => {
  it('offers only the creator’s privacy levels, starts with none and takes the consent back on a choice', async () => {
    const store = setup('video', {}, { creator: { ...CREATOR, privacyOptions: ['SELF_ONLY', 'PUBLIC_TO_EVERYONE'] } });
    expect(privacy()).toHaveTextContent('Choose privacy');
    expect(await privacyOptions()).toEqual([
      ['Everyone', false],
      ['Only me', false],
    ]);
    await userEvent.click(screen.getByRole('option', { name: 'Everyone' }));
    expect(store.get()).toMatchObject({ settings: { privacyLevel: 'PUBLIC_TO_EVERYONE' }, consent: false, changed: true });
  });

  it('while TikTok hasn’t approved orvanta, only “Only me” can be chosen, and a lane says why another level fails', async () => {
    setup('video', { privacyLevel: 'PUBLIC_TO_EVERYONE' }, { audited: false, lane: { scope: 'Changes apply to this TikTok post only.' } });
    expect(screen.getByText('Only “Only me” (private) is available until TikTok approves orvanta for public posts.')).toBeInTheDocument();
    expect(await privacyOptions()).toEqual([
      ['Clear selection', false],
      ['Everyone', true],
      ['Friends', true],
      ['Followers', true],
      ['Only me', false],
    ]);
  });

  it('never pairs branded content with “Only me” and never changes the privacy itself', async () => {
    const store = setup('video', { privacyLevel: 'SELF_ONLY', commercial: { yourBrand: false, brandedContent: false } });
    const branded = screen.getByRole('checkbox', { name: 'Branded content · a third-party brand' });
    expect(branded).toBeDisabled();
    expect(screen.getByText('Labeled “Paid partnership”. Not available with “Only me”: clear Who can view this post first.')).toBeInTheDocument();
    expect(screen.getByText('Choose Your brand, Branded content or both, or turn disclosure off.')).toBeInTheDocument();

    await userEvent.click(privacy());
    await userEvent.click(screen.getByRole('option', { name: 'Followers' }));
    await userEvent.click(screen.getByRole('checkbox', { name: 'Branded content · a third-party brand' }));
    expect(store.get().settings).toMatchObject({ privacyLevel: 'FOLLOWER_OF_CREATOR', commercial: { yourBrand: false, brandedContent: true } });
    expect(screen.getByText('Your video will be labeled “Paid partnership”.')).toBeInTheDocument();
    expect((await privacyOptions()).find(([label]) => label === 'Only me')).toEqual(['Only me', true]);
  });

  it('turns disclosure on with nothing chosen and off to nothing, labelling what is chosen', async () => {
    const store = setup('photos', { privacyLevel: 'SELF_ONLY' });
    const disclosure = screen.getByRole('checkbox', { name: 'This post promotes a brand, product or service' });
    await userEvent.click(disclosure);
    expect(store.get().settings?.commercial).toEqual({ yourBrand: false, brandedContent: false });
    await userEvent.click(screen.getByRole('checkbox', { name: 'Your brand' }));
    expect(screen.getByText('Your photo will be labeled “Promotional content”.')).toBeInTheDocument();
    await userEvent.click(disclosure);
    expect(store.get().settings?.commercial).toBeNull();
    expect(screen.queryByRole('checkbox', { name: 'Your brand' })).toBeNull();
  });

  it('a level the creator no longer offers shows by its name, can’t be chosen again, and a lane says so', async () => {
    setup('video', { privacyLevel: 'FOLLOWER_OF_CREATOR' }, { creator: { ...CREATOR, privacyOptions: ['SELF_ONLY'] }, lane: { scope: 'Changes apply to this TikTok post only.' } });
    expect(privacy()).toHaveTextContent('Followers');
    expect(screen.getByRole('alert')).toHaveTextContent('Only options TikTok currently offers this creator are listed.');
    expect(await privacyOptions()).toEqual([
      ['Clear selection', false],
      ['Followers', true],
      ['Only me', false],
    ]);
  });

  it('a switch the creator turned off can be turned off but not on again', async () => {
    const store = setup('video', { allowDuet: true }, { creator: { ...CREATOR, duetDisabled: true } });
    const duet = screen.getByRole('checkbox', { name: 'Duet · turned off by this creator' });
    expect(duet).toBeEnabled();
    expect(screen.getByRole('alert')).toHaveTextContent('TikTok no longer allows Duet for this account. Turn it off to continue.');
    await userEvent.click(duet);
    expect(store.get().settings).toMatchObject({ allowDuet: false });
    expect(duet).toBeDisabled();
    expect(screen.getByText('TikTok does not allow Duet for this account right now.')).toBeInTheDocument();
    expect(screen.getByRole('checkbox', { name: 'Stitch' })).toBeEnabled();
  });

  it('a photo post counts its texts in UTF-16 units, picks a cover and has no duet or stitch', async () => {
    const store = setup('photos', {}, { lane: { scope: 'Changes apply to this TikTok post only.' } });
    expect(screen.getByText('2/90 characters · Changes apply to this TikTok post only.')).toBeInTheDocument();
    expect(screen.getByText('8/4,000 characters · Changes apply to this TikTok post only.')).toBeInTheDocument();
    expect(screen.queryByRole('checkbox', { name: /Duet|Stitch/ })).toBeNull();
    await userEvent.click(screen.getByRole('combobox', { name: 'Cover photo' }));
    await userEvent.click(screen.getByRole('option', { name: 'Photo 2 · two.jpg' }));
    await userEvent.click(screen.getByRole('checkbox', { name: 'Let TikTok add music' }));
    expect(store.get().settings).toMatchObject({ coverIndex: 1, autoAddMusic: true });
  });

  it('a caption over the limit says by how much, and nothing cuts it', async () => {
    const store = setup('video', { caption: 'a'.repeat(2199) });
    const caption = screen.getByRole('textbox', { name: 'Video caption' });
    await userEvent.type(caption, '😀');
    expect(within(caption.closest('[data-slot="field"]') as HTMLElement).getByRole('alert')).toHaveTextContent(
      '2,201 of 2,200 characters. Shorten it; orvanta never cuts your text.',
    );
    expect(store.get().settings).toMatchObject({ caption: 'a'.repeat(2199) + '😀' });
  });
});
