import { describe, expect, it } from 'vitest';

import { askToLookText, publishedWithoutLinkText, reasonTexts } from './reasonTexts';

describe('reason texts', () => {
  // provider, reason → headline, advice
  it.each([
    // A platform's own words replace the general ones…
    [
      'facebook',
      'reconnect',
      'Not sent: the Facebook authorization or your content task for this Page no longer works.',
      'Reconnect Facebook in Channels (a Page admin may need to give you the content task again), then check and resume. Nothing was sent to this Page.',
    ],
    [
      'facebook',
      'configuration',
      'Not sent: Facebook cannot fetch the media from orvanta with the current configuration.',
      'The operator must verify the media origin. Text posts are not affected. Resume after that is done.',
    ],
    [
      'tiktok',
      'destination_not_linked',
      'Not sent: this TikTok account is no longer linked to the project.',
      'Link it again in Channels, then resume, or cancel this post.',
    ],
    [
      'tiktok',
      'provider_inbox_review',
      'TikTok sent the post to the creator’s inbox for review.',
      'Open TikTok on this account to finish or discard it, then tell us what happened.',
    ],
    [
      'threads',
      'quota',
      'Not sent: this Threads account reached its posting limit (250 posts in 24 hours).',
      'Wait until the limit frees up, then check again and resume, or cancel this post. Nothing was sent to Threads for this account.',
    ],
    [
      'youtube',
      'quota',
      'Not uploaded: a daily YouTube upload limit is reached, for orvanta or for this channel.',
      'Nothing was uploaded. The limit resets daily; check again and resume later, or cancel this upload.',
    ],
    [
      'youtube',
      'upload_interrupted',
      'Not uploaded: the upload stopped before YouTube had the whole video.',
      'YouTube keeps no partial video. Check again and resume to upload it from the start, or cancel this upload.',
    ],
    ['youtube', 'status_unavailable', 'YouTube no longer reports this video.', 'Check YouTube Studio for this channel, then tell us what you found.'],
    // …and the general ones name the platform where it has none.
    [
      'tiktok',
      'reconnect',
      'Not sent: the TikTok authorization for this account no longer works.',
      'Reconnect the account in Channels, then check and resume. Nothing was sent to TikTok for this account.',
    ],
    [
      'tiktok',
      'media',
      'Not sent: the uploaded media is missing or does not match.',
      'Upload the exact same file again from Publish to TikTok, then resume. A different file needs a new post.',
    ],
    [
      'facebook',
      'quota',
      'Not sent: the Facebook posting limit for this account is used up.',
      'Wait until the limit resets, then check again and resume, or cancel this post.',
    ],
    [
      'threads',
      'destination_not_linked',
      'Not sent: this Threads destination is no longer linked to the project.',
      'Link it again in Channels, then resume, or cancel this post.',
    ],
    ['youtube', 'rate_limited', 'Not sent yet: YouTube asked us to slow down.', 'Nothing was sent. Wait, then resume to send it, or cancel this post.'],
    ['youtube', 'needs_rescheduling', 'Needs rescheduling', 'orvanta no longer holds posts until a set time, so this one wasn’t sent.'],
    ['facebook', 'missed', 'Needs rescheduling', 'orvanta no longer holds posts until a set time, so this one wasn’t sent.'],
    [
      'threads',
      'account_deleted',
      "The Threads account’s data was deleted at its owner’s request.",
      'orvanta can no longer post to this account. If something was already sent, check Threads and tell us what you found; otherwise cancel this post.',
    ],
    [
      'x',
      'creator',
      'Not sent: X no longer accepts the settings you approved for this account.',
      'Cancel this post and review the content for X again with current settings. Resume only re-checks the approved settings.',
    ],
    [
      'mastodon',
      'authorize_on_this_computer',
      'Not sent: mastodon isn’t authorized on this computer.',
      'Authorize the account on this computer, then resume. Nothing was sent.',
    ],
  ])('%s %s', (provider, reason, headline, advice) => {
    expect(reasonTexts({ provider, reason })).toEqual({ headline, advice });
  });

  it('gives every reason the backend itself sets a text of its own', () => {
    for (const reason of ['content_deleted', 'project_archived', 'content_archived', 'destination_not_linked', 'reconnect', 'missed']) {
      for (const provider of ['tiktok', 'youtube', 'facebook', 'threads']) {
        expect(reasonTexts({ provider, reason }).headline).not.toContain('asked for action');
      }
    }
  });

  it.each([
    // An unlisted code with a platform id: the platform may have it, so the person looks.
    ['threads', 'spam_check', 'c9', 'Not sent: Threads asked for action (spam_check).', 'Check the account in Threads, then tell us what you found.'],
    ['facebook', 'spam_check', null, 'Not sent: Facebook asked for action (spam_check).', 'Fix the cause, then resume.'],
    ['tiktok', null, '', 'Not sent: TikTok asked for action (unspecified).', 'Fix the cause, then resume.'],
    // One platform's own reasons are no words for another.
    ['youtube', 'provider_inbox_review', null, 'Not sent: YouTube asked for action (provider_inbox_review).', 'Fix the cause, then resume.'],
  ])('%s %s (post id %s) falls back to naming the code', (provider, reason, publishId, headline, advice) => {
    expect(reasonTexts({ provider, reason, publishId })).toEqual({ headline, advice });
  });
});

describe('looking for a post on the platform', () => {
  it.each([
    ['facebook', 'Check the Bakery Page on Facebook (its posts and Publishing tools), then tell us what you found.'],
    ['tiktok', 'Check the Bakery profile in the TikTok app (including private posts), then tell us what you found.'],
    ['threads', 'Check the Bakery profile in the Threads app, then tell us what you found.'],
    ['youtube', 'Check YouTube Studio for Bakery (including private videos), then tell us what you found.'],
    ['x', 'Check Bakery on X, then tell us what you found.'],
  ])('%s asks to look', (provider, text) => {
    expect(askToLookText(provider, 'Bakery')).toBe(text);
  });

  it.each([
    ['facebook', 'Facebook reports this video processed without a post link. Find it in the Page’s Publishing tools.'],
    ['tiktok', 'TikTok reports this post complete. Private posts have no public link; find it in the TikTok app.'],
    ['threads', 'Threads reports this post published. Find it on the account’s Threads profile.'],
    ['youtube', 'YouTube reports this video processed. Find it in YouTube Studio.'],
    ['mastodon', 'mastodon reports this post complete.'],
  ])('%s published without a link', (provider, text) => {
    expect(publishedWithoutLinkText(provider)).toBe(text);
  });
});
