import { describe, expect, it } from 'vitest';

import { ApiError } from '../../account/api';
import {
  continueBlock,
  declineBody,
  readRequest,
  readRequestPage,
  reasonTooLong,
  requestContext,
  requestedFrom,
  requestErrorText,
  reviewVariant,
  suggestedTime,
  type PublicationRequest,
} from './requestsModel';

function requestRecord(over: Partial<PublicationRequest> = {}): PublicationRequest {
  return {
    ...readRequest({
      id: 'r1',
      state: 'awaiting_review',
      provider: 'facebook',
      projectId: 'p1',
      contentId: 'c1',
      content: { title: 'Launch post', currentRevisionId: 'rev2', stale: false },
      revisionNumber: 2,
      variantKey: 'shared',
      destinations: [
        { id: 'd1', name: 'Acme Page' },
        { id: 'd2', name: null },
      ],
      mode: 'now',
      requestedBy: { client: 'cli', host: 'studio-mac' },
      createdAt: '2026-12-10T09:00:00Z',
      expiresAt: '2026-12-17T09:00:00Z',
      version: 1,
    })!,
    ...over,
  };
}

describe('the time a request suggests', () => {
  it.each([
    ['none when it asks for now', { mode: 'now' }, { kind: 'none' }],
    ['none without a zone', { mode: 'scheduled', wallTime: '2026-12-12T10:00', timeZone: null }, { kind: 'none' }],
    ['the instant in its zone', { mode: 'scheduled', wallTime: '2026-12-12T10:00', timeZone: 'Europe/Berlin' }, { kind: 'at', instant: Date.parse('2026-12-12T09:00:00Z'), zone: 'Europe/Berlin' }],
    // 01:30 happens twice in New York on 1 November 2026.
    ['the first of a repeated hour', { mode: 'scheduled', wallTime: '2026-11-01T01:30', timeZone: 'America/New_York' }, { kind: 'at', instant: Date.parse('2026-11-01T05:30:00Z'), zone: 'America/New_York' }],
    [
      'the second when it asks for it',
      { mode: 'scheduled', wallTime: '2026-11-01T01:30', timeZone: 'America/New_York', occurrence: 'second' },
      { kind: 'at', instant: Date.parse('2026-11-01T06:30:00Z'), zone: 'America/New_York' },
    ],
    // 02:30 never happens in New York on 8 March 2026.
    ['the raw wall time in a clock gap', { mode: 'scheduled', wallTime: '2026-03-08T02:30', timeZone: 'America/New_York' }, { kind: 'raw', date: '2026-03-08', time: '02:30', zone: 'America/New_York' }],
  ])('%s', (_name, over, expected) => {
    expect(suggestedTime(requestRecord(over as Partial<PublicationRequest>))).toEqual(expected);
  });
});

describe('continuing to review', () => {
  it('hands the review the still-linked accounts and the suggested time, first reading by default', () => {
    const request = requestRecord({ mode: 'scheduled', wallTime: '2026-12-12T10:00:00', timeZone: 'Europe/Berlin' });
    expect(requestContext(request, ['d2', 'other'])).toEqual({
      requestId: 'r1',
      destinationIds: ['d2'],
      schedule: { date: '2026-12-12', time: '10:00', zone: 'Europe/Berlin', occurrence: 'first' },
    });
    expect(requestContext(requestRecord(), ['d1']).schedule).toBeNull();
  });

  it.each([
    ['a waiting request with a linked account', {}, ['d1'], null],
    ['a closed one', { state: 'declined' }, ['d1'], 'closed'],
    ['a platform without a review', { provider: 'x' }, ['d1'], 'no_sheet'],
    ['deleted content', { content: null }, ['d1'], 'no_content'],
    ['accounts not loaded', {}, undefined, 'accounts'],
    ['every account unlinked', {}, ['zz'], 'unlinked'],
  ])('%s', (_name, over, linked, block) => {
    expect(continueBlock(requestRecord(over as Partial<PublicationRequest>), linked)).toBe(block);
  });

  it.each([
    ['tiktok', 'tiktok', 'tiktok'],
    ['facebook', 'facebook_page', 'facebook_page'],
    ['facebook', 'threads', 'shared'],
    ['youtube', 'shared', 'shared'],
  ] as const)('the %s review reads the %s copy as %s', (provider, asked, used) => {
    expect(reviewVariant(provider, asked)).toBe(used);
  });
});

describe('declining', () => {
  it.each([
    ['spaces only send no reason', '   ', { version: 4 }],
    ['a reason is trimmed', '  not this week \n', { version: 4, reason: 'not this week' }],
  ])('%s', (_name, reason, body) => {
    expect(declineBody(4, reason)).toEqual(body);
  });

  it('counts the reason in code points after trimming', () => {
    expect(reasonTooLong(` ${'😀'.repeat(500)} `)).toBe(false);
    expect(reasonTooLong('a'.repeat(501))).toBe(true);
  });

  it.each([
    ['publication_request_closed', 'This request is no longer waiting for review. Nothing was sent.'],
    ['publication_request_conflict', 'This request changed. Review its latest version.'],
    ['publication_request_not_found', 'This request is no longer available.'],
    ['internal', 'The server could not complete this. Nothing was sent. Try again.'],
  ])('words %s', (code, text) => {
    expect(requestErrorText(new ApiError(409, { error: code }))).toBe(text);
  });

  it('words a failure that never reached the service', () => {
    expect(requestErrorText(new TypeError('fetch failed'))).toBe('Could not reach orvanta. Nothing was approved or changed. Try again.');
  });
});

describe('reading requests', () => {
  it('names where a request came from', () => {
    expect(requestedFrom({ client: 'cli', host: 'studio-mac' })).toBe('CLI · “studio-mac”');
    expect(requestedFrom({ client: 'web', host: null })).toBe('Website');
    expect(requestedFrom(null)).toBe('Desktop');
  });

  it('survives answers of the wrong shape', () => {
    expect(readRequestPage({ items: [null, 3, { id: 'r', destinations: 'x', content: 'y', awaiting: 'z' }], awaiting: -2 })).toMatchObject({
      items: [{ id: 'r', destinations: [], content: null }],
      nextCursor: null,
      awaiting: 0,
    });
    expect(readRequestPage(null)).toEqual({ items: [], nextCursor: null, awaiting: 0 });
  });
});
