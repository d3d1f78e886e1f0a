// Which copy fields the editor shows for a post's type, and what they say.
import { msg } from '@lingui/core/macro';
import type { MessageDescriptor } from '@lingui/core';

import { composerLayout, type MediaCounts } from '../model/postTypes';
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

const OPTIONAL_TITLE = msg`Post title (optional)`;

/** The fields of a copy; `hadLink`: some copy had a link when the editor opened (its field stays). */
export function fieldSet(type: ContentType | undefined, source: TypeSource, counts: MediaCounts, hadLink: boolean): FieldSet {
  const layout = composerLayout(type ?? 'post', source, counts);
  const base = { link: layout.link || hadLink, shortReminder: layout.shortReminder, maxMedia: layout.maxMedia, title: layout.title };
  if (type === 'short_video') {
    return { ...base, bodyLabel: msg`Caption`, titleLabel: OPTIONAL_TITLE, titleHint: msg`YouTube’s title. Left empty, YouTube uses the name.` };
  }
  if (type === 'video') {
    const required = layout.title === 'required';
    return {
      ...base,
      bodyLabel: msg`Description`,
      bodyHint: msg`Add a description, the video or both.`,
      titleLabel: required ? msg`Post title` : OPTIONAL_TITLE,
      ...(required ? { titleHint: msg`Required: YouTube needs one, and Facebook shows it on the video.` } : {}),
      linkHint: msg`A video doesn’t take a link anywhere. Remove it so Facebook can take this post.`,
    };
  }
  return {
    ...base,
    link: true,
    bodyLabel: msg`Caption`,
    bodyHint: msg`Add a caption, media or both.`,
    titleLabel: OPTIONAL_TITLE,
    titleHint: msg`Shown where a platform has a title, such as TikTok photo posts.`,
    linkHint: msg`Only used where a platform shows a link: Facebook, on a post without photos.`,
  };
}
