import { i18n } from '@lingui/core';
import { describe, expect, it } from 'vitest';

import { publishGate, uploadRollup, type LaneGateStatus, type PublishGate, type UploadRollup } from './gate';
import { platformList, type Platform } from './platforms';
import { EMPTY_SELECTION, publishSelectionReduce, type Admission, type PerPlatform, type PublishSelection } from './selection';
import { linkedSelection, reduceAll } from './selectionFixtures';

const ready: LaneGateStatus = { phase: 'ready' };
const lanes = (phase: string, ...platforms: Platform[]): PerPlatform<LaneGateStatus> => Object.fromEntries(platforms.map((p) => [p, { phase }]));
const withAdmissions = (state: PublishSelection, admissions: PerPlatform<Admission>) =>
  publishSelectionReduce(state, {
    type: 'attempts',
    admissions,
    sentTo: Object.fromEntries(Object.keys(admissions).map((p) => [p, [`${p}1`]])),
  });

// TikTok, YouTube and Facebook ticked, all confirmed, unless a case says otherwise.
const three = linkedSelection({ tiktok: 1, youtube: 1, facebook: 1 }, { consent: ['tiktok', 'youtube', 'facebook'] });
const allReady = lanes('ready', 'tiktok', 'youtube', 'facebook');
const eleven = reduceAll(linkedSelection({ tiktok: 11, youtube: 1 }), { type: 'tick', id: 'tiktok11', on: true });

type Case = [string, PublishSelection, PerPlatform<LaneGateStatus>, PerPlatform<UploadRollup>, Partial<PublishGate>];

describe('publishGate', () => {
  // Each case holds the first check that applies, with every later one also failing where it can.
  const cases: Case[] = [
    [
      'a platform sending',
      withAdmissions(reduceAll(three, { type: 'consent', provider: 'youtube', on: false }), { tiktok: { state: 'sending' } }),
      lanes('blocked', 'youtube'),
      {},
      { enabled: false, hint: 'Sending…', label: 'Publish now to 2 channels', retry: false },
    ],
    ['no linked account', EMPTY_SELECTION, {}, {}, { enabled: false, hint: 'Connect a channel to publish', label: 'Publish now' }],
    [
      'nothing ticked',
      reduceAll(linkedSelection({ threads: 1 }), { type: 'tick', id: 'threads1', on: false }),
      {},
      {},
      { enabled: false, hint: 'Tick a channel to publish', label: 'Publish now' },
    ],
    [
      'every ticked platform sent',
      withAdmissions(three, { tiktok: { state: 'sent' }, youtube: { state: 'sent' }, facebook: { state: 'sent' } }),
      {},
      {},
      { enabled: false, hint: 'Sent to every ticked channel', label: 'Publish now', retry: false },
    ],
    [
      'eleven accounts of a platform',
      eleven,
      lanes('blocked', 'youtube'),
      { youtube: 'uploading' },
      { enabled: false, hint: 'Tick at most 10 TikTok accounts', focus: 'tiktok', label: 'Publish now to 2 channels' },
    ],
    ['an upload running', three, lanes('blocked', 'tiktok'), { tiktok: 'failed', facebook: 'uploading' }, { hint: 'On once the upload finishes' }],
    ['an upload failed', three, lanes('blocked', 'tiktok'), { tiktok: 'failed', youtube: 'done' }, { hint: 'Upload the media to publish' }],
    [
      'blocked platforms',
      three,
      { ...lanes('blocked', 'facebook', 'tiktok'), youtube: { phase: 'authorize' } },
      { youtube: 'done', facebook: 'none' },
      { enabled: false, hint: 'Fix or untick TikTok and Facebook to publish', focus: 'tiktok' },
    ],
    [
      'authorization missing',
      three,
      { ...lanes('authorize', 'youtube', 'facebook'), tiktok: { phase: 'settings', next: 'Choose TikTok privacy' } },
      {},
      { hint: 'Authorize YouTube and Facebook on this computer first.', focus: 'youtube' },
    ],
    [
      'one lane in settings with its sentence',
      three,
      { ...allReady, youtube: { phase: 'settings', next: 'Choose YouTube visibility' }, facebook: { phase: 'checking' } },
      {},
      { hint: 'Choose YouTube visibility', focus: 'youtube' },
    ],
    [
      'several lanes in settings',
      three,
      { ...lanes('settings', 'facebook', 'tiktok'), youtube: { phase: 'settings', next: 'Choose YouTube visibility' } },
      {},
      { hint: 'Finish TikTok, YouTube and Facebook settings', focus: 'tiktok' },
    ],
    ['a lane still checking', reduceAll(three, { type: 'consent', provider: 'tiktok', on: false }), { ...allReady, tiktok: { phase: 'checking' } }, {}, { hint: 'Checking each channel…' }],
    ['a lane without a status', three, lanes('ready', 'tiktok', 'youtube'), {}, { hint: 'Checking each channel…' }],
    [
      'consent missing',
      reduceAll(three, { type: 'consent', provider: 'youtube', on: false }, { type: 'consent', provider: 'facebook', on: false }),
      allReady,
      {},
      { enabled: false, hint: 'Confirm YouTube and Facebook to publish', focus: 'youtube' },
    ],
    ['all ready and confirmed', three, allReady, { tiktok: 'done', youtube: 'none' }, { enabled: true, hint: '', label: 'Publish now to 3 channels', retry: false }],
    [
      'an unknown platform takes no part in the checks',
      withAdmissions(reduceAll(linkedSelection({ tiktok: 1, facebook: 1 }), { type: 'consent', provider: 'facebook', on: true }), { tiktok: { state: 'unknown' } }),
      { tiktok: { phase: 'blocked' }, facebook: ready },
      { tiktok: 'failed' },
      { enabled: true, hint: '', label: 'Publish now to 2 channels', retry: false },
    ],
    [
      'only failed or unknown platforms left',
      withAdmissions(linkedSelection({ tiktok: 1, youtube: 1, threads: 1 }, { consent: ['threads'] }), {
        tiktok: { state: 'unknown' },
        youtube: { state: 'sent' },
        threads: { state: 'failed' },
      }),
      { threads: ready },
      {},
      { enabled: true, hint: '', label: 'Try TikTok and Threads again', retry: true },
    ],
    [
      'one platform scheduled',
      linkedSelection({ youtube: 2 }, { consent: ['youtube'] }),
      { youtube: { phase: 'ready', schedule: { at: 'Fri 18 Dec, 10:15' } } },
      {},
      { enabled: true, label: 'Schedule on YouTube for Fri 18 Dec, 10:15' },
    ],
    [
      'one of several platforms scheduled',
      three,
      { ...allReady, facebook: { phase: 'ready', schedule: { at: 'Fri 18 Dec, 10:15' } } },
      {},
      { enabled: true, label: 'Send to 3 channels' },
    ],
    ['one platform', linkedSelection({ threads: 1 }, { consent: ['threads'] }), { threads: ready }, {}, { enabled: true, label: 'Publish now to 1 channel' }],
  ];

  it.each(cases)('%s', (_, state, laneStatus, uploads, expected) => {
    const gate = publishGate(state, laneStatus, uploads);
    expect(gate).toMatchObject(expected);
    if (!('focus' in expected)) expect(gate.focus).toBeUndefined();
  });

  it('lists platform names with the page language’s own conjunction', async () => {
    expect(platformList(['tiktok', 'youtube', 'facebook'])).toBe('TikTok, YouTube and Facebook');
    await i18n.loadAndActivate({ locale: 'vi', messages: {} });
    expect(platformList(['tiktok', 'youtube', 'facebook'])).toBe('TikTok, YouTube và Facebook');
  });
});

describe('uploadRollup', () => {
  const states = new Map([
    ['a', { state: 'done' }],
    ['b', { state: 'uploading' }],
    ['c', { state: 'needs_file' }],
    ['d', { state: 'failed' }],
    ['e', { state: 'done' }],
  ]);
  it.each([
    [[], 'none'],
    [['a', 'e'], 'done'],
    [['a', 'b'], 'uploading'],
    [['a', 'missing'], 'uploading'],
    [['b', 'c'], 'failed'],
    [['d', 'a'], 'failed'],
  ] as const)('%j → %s', (ids, expected) => {
    expect(uploadRollup(ids, states)).toBe(expected);
  });
});
