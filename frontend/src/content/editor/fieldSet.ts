// Which copy fields the editor shows for a post's type, and what they say.
import { msg } from '@lingui/core/macro';
import type { MessageDescriptor } from '@lingui/core';

import type { ContentType, TypeSource } from './draft';

export interface FieldSet {
  bodyLabel: MessageDescriptor;
  bodyHint?: MessageDescriptor;
  title: 'hidden' | 'optional' | 'required';
  titleLabel: MessageDescriptor;
  titleHint?: MessageDescriptor;
  link: boolean;
  linkHint?: MessageDescriptor;
  shortReminder: boolean;
  maxMedia: number;
}

export interface CopyFacts {
  photos: number;
  hasTitle: boolean;
  hasLink: boolean;
  /** Any copy had a link when the editor opened. */
  hadLink: boolean;
}

const CAPTION = msg`Caption`;
const OPTIONAL_TITLE = msg`Post title (optional)`;

export function fieldSet(type: ContentType | undefined, source: TypeSource, facts: CopyFacts): FieldSet {
  const chosen = source === 'chosen';
  const linkAsCounted = facts.hasLink || facts.hadLink;
  if (type === 'short_video') {
    return {
      bodyLabel: CAPTION,
      title: 'optional',
      titleLabel: OPTIONAL_TITLE,
      titleHint: msg`YouTube’s title. Left empty, YouTube uses the name.`,
      link: linkAsCounted,
      shortReminder: true,
      maxMedia: chosen ? 1 : 10,
    };
  }
  if (type === 'video') {
    return {
      bodyLabel: msg`Description`,
      bodyHint: msg`Add a description, the video or both.`,
      title: chosen ? 'required' : 'optional',
      titleLabel: chosen ? msg`Post title` : OPTIONAL_TITLE,
      ...(chosen ? { titleHint: msg`Required: YouTube needs one, and Facebook shows it on the video.` } : {}),
      link: linkAsCounted,
      linkHint: msg`A video doesn’t take a link anywhere. Remove it so Facebook can take this post.`,
      shortReminder: false,
      maxMedia: chosen ? 1 : 10,
    };
  }
  return {
    bodyLabel: CAPTION,
    bodyHint: msg`Add a caption, media or both.`,
    title: facts.photos > 0 || facts.hasTitle ? 'optional' : 'hidden',
    titleLabel: OPTIONAL_TITLE,
    titleHint: msg`Shown where a platform has a title, such as TikTok photo posts.`,
    link: true,
    linkHint: msg`Only used where a platform shows a link: Facebook, on a post without photos.`,
    shortReminder: false,
    maxMedia: 10,
  };
}

/** A length as h:mm:ss or m:ss from whole seconds. */
export function formatLength(ms: number): string {
  const total = Math.floor(ms / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}
