// Why a target stopped and what the person can do about it, from the reason code the backend
// gives: the platform's own words when it has some, else the general ones, else a fallback
// that names the code.
import { t } from '@lingui/core/macro';

import { platformName } from '../../content/model/mediaTypes';

export interface ReasonTexts {
  headline: string;
  advice: string;
}

function texts(headline: string, advice: string): ReasonTexts {
  return { headline, advice };
}

function facebookTexts(reason: string): ReasonTexts | undefined {
  switch (reason) {
    case 'reconnect':
      return texts(
        t`Not sent: the Facebook authorization or your content task for this Page no longer works.`,
        t`Reconnect Facebook in Channels (a Page admin may need to give you the content task again), then check and resume. Nothing was sent to this Page.`,
      );
    case 'account_refused':
      return texts(
        t`Not sent: Facebook refused to publish to this Page before anything was created.`,
        t`Check the Page on Facebook (posting restrictions or your role), then check again and resume, or cancel this post.`,
      );
    case 'configuration':
      return texts(
        t`Not sent: Facebook cannot fetch the media from orvanta with the current configuration.`,
        t`The operator must verify the media origin. Text posts are not affected. Resume after that is done.`,
      );
    default:
      return undefined;
  }
}

// TikTok's reconnect and media texts are the general ones with its name.
function tiktokTexts(reason: string): ReasonTexts | undefined {
  switch (reason) {
    case 'creator':
      return texts(
        t`Not sent: TikTok no longer offers the settings you approved for this account.`,
        t`Cancel this post and review the content for TikTok again with current settings. Resume only re-checks the approved settings.`,
      );
    case 'account_refused':
      return texts(
        t`Not sent: TikTok refused this account before anything was sent.`,
        t`Check the account in the TikTok app (posting limits or restrictions), then check again and resume, or cancel this post.`,
      );
    case 'configuration':
      return texts(
        t`Not sent: this TikTok app is not configured to fetch media from orvanta.`,
        t`The operator must verify the media origin. Resume after that is done.`,
      );
    case 'destination_not_linked':
      return texts(
        t`Not sent: this TikTok account is no longer linked to the project.`,
        t`Link it again in Channels, then resume, or cancel this post.`,
      );
    case 'provider_inbox_review':
      return texts(
        t`TikTok sent the post to the creator’s inbox for review.`,
        t`Open TikTok on this account to finish or discard it, then tell us what happened.`,
      );
    default:
      return undefined;
  }
}

function threadsTexts(reason: string): ReasonTexts | undefined {
  if (reason !== 'quota') return undefined;
  return texts(
    t`Not sent: this Threads account reached its posting limit (250 posts in 24 hours).`,
    t`Wait until the limit frees up, then check again and resume, or cancel this post. Nothing was sent to Threads for this account.`,
  );
}

function youtubeTexts(reason: string): ReasonTexts | undefined {
  switch (reason) {
    case 'quota':
      return texts(
        t`Not uploaded: a daily YouTube upload limit is reached, for orvanta or for this channel.`,
        t`Nothing was uploaded. The limit resets daily; check again and resume later, or cancel this upload.`,
      );
    case 'upload_not_started':
      return texts(t`Not uploaded: YouTube did not start the upload.`, t`Nothing was uploaded. Check again and resume, or cancel this upload.`);
    case 'upload_interrupted':
      return texts(
        t`Not uploaded: the upload stopped before YouTube had the whole video.`,
        t`YouTube keeps no partial video. Check again and resume to upload it from the start, or cancel this upload.`,
      );
    case 'media_changed':
      return texts(
        t`Not uploaded: the stored video no longer matches the approved file.`,
        t`Upload the exact same file again from Publish to YouTube, then resume, or cancel this upload.`,
      );
    case 'creator':
      return texts(
        t`Not uploaded: YouTube no longer accepts the settings you approved.`,
        t`Cancel this upload and review the content for YouTube again. Resume only re-checks the approved settings.`,
      );
    case 'status_unavailable':
      return texts(t`YouTube no longer reports this video.`, t`Check YouTube Studio for this channel, then tell us what you found.`);
    default:
      return undefined;
  }
}

function platformTexts(provider: string, reason: string): ReasonTexts | undefined {
  switch (provider) {
    case 'facebook':
      return facebookTexts(reason);
    case 'tiktok':
      return tiktokTexts(reason);
    case 'threads':
      return threadsTexts(reason);
    case 'youtube':
      return youtubeTexts(reason);
    default:
      return undefined;
  }
}

function generalTexts(reason: string, name: string): ReasonTexts | undefined {
  switch (reason) {
    case 'reconnect':
      return texts(
        t`Not sent: the ${name} authorization for this account no longer works.`,
        t`Reconnect the account in Channels, then check and resume. Nothing was sent to ${name} for this account.`,
      );
    case 'creator':
      return texts(
        t`Not sent: ${name} no longer accepts the settings you approved for this account.`,
        t`Cancel this post and review the content for ${name} again with current settings. Resume only re-checks the approved settings.`,
      );
    case 'account_refused':
      return texts(
        t`Not sent: ${name} refused this account before anything was sent.`,
        t`Check the account on ${name} (posting limits or restrictions), then check again and resume, or cancel this post.`,
      );
    case 'media':
      return texts(
        t`Not sent: the uploaded media is missing or does not match.`,
        t`Upload the exact same file again from Publish to ${name}, then resume. A different file needs a new post.`,
      );
    case 'configuration':
      return texts(
        t`Not sent: orvanta cannot publish to ${name} with the current app configuration.`,
        t`The operator must fix the configuration. Resume after that is done.`,
      );
    case 'project_archived':
      return texts(t`Not sent: the project was archived.`, t`Restore the project, then resume, or cancel this post.`);
    case 'content_archived':
      return texts(t`Not sent: the content was archived.`, t`Restore the content, then resume, or cancel this post.`);
    case 'content_deleted':
      return texts(t`Not sent: the content was deleted.`, t`Cancel this post. The approved snapshot stays in this history.`);
    case 'destination_not_linked':
      return texts(
        t`Not sent: this ${name} destination is no longer linked to the project.`,
        t`Link it again in Channels, then resume, or cancel this post.`,
      );
    case 'quota':
      return texts(
        t`Not sent: the ${name} posting limit for this account is used up.`,
        t`Wait until the limit resets, then check again and resume, or cancel this post.`,
      );
    case 'rate_limited':
      return texts(t`Not sent yet: ${name} asked us to slow down.`, t`Nothing was sent. Wait, then resume to send it, or cancel this post.`);
    case 'scheduling_unavailable':
      return texts(t`Not sent: ${name} posts can’t be scheduled through orvanta.`, t`Publish now instead, or cancel this post.`);
    case 'needs_rescheduling':
    case 'missed':
      return texts(t`Needs rescheduling`, t`orvanta no longer holds posts until a set time, so this one wasn’t sent.`);
    case 'send_interrupted':
      return texts(
        t`Not sent: the send stopped before it reached ${name}.`,
        t`Nothing was sent. Resume to send it again, or cancel this post.`,
      );
    case 'authorize_on_this_computer':
      return texts(
        t`Not sent: ${name} isn’t authorized on this computer.`,
        t`Authorize the account on this computer, then resume. Nothing was sent.`,
      );
    case 'destination_unsupported':
      return texts(
        t`Not sent: publishing to ${name} is not available in this version of orvanta.`,
        t`Cancel this post, or resume once orvanta supports it again.`,
      );
    case 'agent_publishing_off':
      return texts(
        t`Not sent: you turned off agent publishing for this account.`,
        t`An agent set up this post. Turn Let agents publish back on in Channels and resume it, or cancel this post.`,
      );
    case 'account_deleted':
      return texts(
        t`The ${name} account’s data was deleted at its owner’s request.`,
        t`orvanta can no longer post to this account. If something was already sent, check ${name} and tell us what you found; otherwise cancel this post.`,
      );
    default:
      return undefined;
  }
}

/** The headline and the advice for a target's reason; an unlisted reason gets the fallback. */
export function reasonTexts(target: { provider: string; reason?: string | null; publishId?: string | null }): ReasonTexts {
  const name = platformName(target.provider);
  const code = typeof target.reason === 'string' ? target.reason : '';
  const known = platformTexts(target.provider, code) ?? generalTexts(code, name);
  if (known !== undefined) return known;
  const reason = code === '' ? t`unspecified` : code;
  const sent = typeof target.publishId === 'string' && target.publishId !== '';
  return texts(
    t`Not sent: ${name} asked for action (${reason}).`,
    sent ? t`Check the account in ${name}, then tell us what you found.` : t`Fix the cause, then resume.`,
  );
}

/** Asks the person to look for the post on the platform, where it may already be. */
export function askToLookText(provider: string, destination: string): string {
  switch (provider) {
    case 'facebook':
      return t`Check the ${destination} Page on Facebook (its posts and Publishing tools), then tell us what you found.`;
    case 'tiktok':
      return t`Check the ${destination} profile in the TikTok app (including private posts), then tell us what you found.`;
    case 'threads':
      return t`Check the ${destination} profile in the Threads app, then tell us what you found.`;
    case 'youtube':
      return t`Check YouTube Studio for ${destination} (including private videos), then tell us what you found.`;
    default: {
      const name = platformName(provider);
      return t`Check ${destination} on ${name}, then tell us what you found.`;
    }
  }
}

/** Where to find a published post that the platform gave no link for. */
export function publishedWithoutLinkText(provider: string): string {
  switch (provider) {
    case 'facebook':
      return t`Facebook reports this video processed without a post link. Find it in the Page’s Publishing tools.`;
    case 'tiktok':
      return t`TikTok reports this post complete. Private posts have no public link; find it in the TikTok app.`;
    case 'threads':
      return t`Threads reports this post published. Find it on the account’s Threads profile.`;
    case 'youtube':
      return t`YouTube reports this video processed. Find it in YouTube Studio.`;
    default: {
      const name = platformName(provider);
      return t`${name} reports this post complete.`;
    }
  }
}
