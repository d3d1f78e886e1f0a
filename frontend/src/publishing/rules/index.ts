// What each platform takes and checks: settings and their defaults, checks in each platform's own
// unit of length, summaries, consent sentences, the review settings store and the TikTok and
// YouTube settings forms.
export * from './settings';
export * from './checks';
export * from './summary';
export * from './consent';
export * from './reviewSettings';
export * from './units';
export { ConsentCheck, ConsentSentence, type ConsentCheckProps, type ConsentSentenceProps } from './ConsentSentence';
export { TikTokSettingsForm, type TikTokSettingsFormProps } from './TikTokSettingsForm';
export { YouTubeSettingsForm, type YouTubeCategory, type YouTubeSettingsFormProps } from './YouTubeSettingsForm';
export { MEDIA_TYPES, typeMismatch, sizeLabel, shortTypeName } from '../../content/model/mediaTypes';
