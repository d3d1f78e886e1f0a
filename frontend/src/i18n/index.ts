// The page's languages: English fetched as the page starts (the first screen's messages, then the
// whole catalog once that screen is up), Vietnamese when first needed.
import { i18n, type Messages } from '@lingui/core';

import { readPreference, savePreference } from '../state/preferences';
import { readEnglishCatalog, readWholeEnglishCatalog } from './english';

export { i18n };

export type Language = 'en' | 'vi';
export type LanguageSetting = Language | 'system';

/** Each language in its own words. */
export const languageNames: Record<Language, string> = { en: 'English', vi: 'Tiếng Việt' };

export function isLanguageSetting(value: unknown): value is LanguageSetting {
  return value === 'en' || value === 'vi' || value === 'system';
}

/** Only the first preferred language of the browser counts. */
export function detectSystemLanguage(
  languages: readonly string[] = navigator.languages ?? [],
  single: string | undefined = navigator.language,
): Language {
  const list = languages.length > 0 ? languages : single !== undefined ? [single] : [];
  const first = list.find((entry) => entry !== '')?.toLowerCase();
  return first !== undefined && (first === 'vi' || first.startsWith('vi-')) ? 'vi' : 'en';
}

export async function readLanguageSetting(): Promise<LanguageSetting> {
  try {
    const value = await readPreference('language');
    return isLanguageSetting(value) ? value : 'system';
  } catch {
    return 'system';
  }
}

export function saveLanguageSetting(value: LanguageSetting): Promise<void> {
  return savePreference('language', value);
}

let english: Promise<Messages> | undefined;
let wholeEnglish: Promise<Messages> | undefined;

// The whole English catalog once it has been asked for, the first screen's messages before.
function englishMessages(): Promise<Messages> {
  if (wholeEnglish !== undefined) return wholeEnglish;
  english ??= readEnglishCatalog().catch((error: unknown) => {
    english = undefined;
    throw error;
  });
  return english;
}

/**
 * Adds the whole English catalog to the first screen's messages; every screen after the first
 * waits for it. Never rejects: without it those screens still show, their texts by their ids.
 */
export async function completeEnglish(): Promise<void> {
  wholeEnglish ??= readWholeEnglishCatalog().catch((error: unknown) => {
    wholeEnglish = undefined;
    throw error;
  });
  try {
    i18n.load('en', await wholeEnglish);
  } catch {
    // Asked for again by the next screen that needs it.
  }
}

async function loadMessages(language: Language): Promise<Messages> {
  if (language === 'en') return englishMessages();
  const { messages } = await import('../locales/vi/messages.po');
  return messages;
}

let activations = 0;

/**
 * Makes a language active. Resolves to false when a later activation overtook this one (which
 * then changes nothing); a failed load of the catalog rejects and leaves the language as it was.
 */
export async function activateLanguage(setting: LanguageSetting): Promise<boolean> {
  const target: Language = setting === 'system' ? detectSystemLanguage() : setting;
  const call = ++activations;
  let messages: Messages | undefined;
  if (i18n.locale !== target) messages = await loadMessages(target);
  if (call !== activations) return false;
  if (messages !== undefined) i18n.loadAndActivate({ locale: target, messages });
  document.documentElement.lang = target;
  return true;
}

async function activateEnglish(): Promise<void> {
  let messages: Messages = {};
  try {
    messages = await englishMessages();
  } catch {
    // Without its catalog the page still starts, its texts shown by their ids.
  }
  i18n.loadAndActivate({ locale: 'en', messages });
  document.documentElement.lang = 'en';
}

/** Boot step: the stored language, or English when anything fails. Never rejects. */
export async function initLanguage(): Promise<void> {
  // English is the language of most starts, and the fallback of all.
  englishMessages().catch(() => undefined);
  try {
    await activateLanguage(await readLanguageSetting());
  } catch {
    await activateEnglish();
  }
  if (!i18n.locale) await activateEnglish();
}

/** The locale that dates and numbers are written in. */
export function formattingLocale(): string {
  return i18n.locale === 'vi' ? 'vi-VN' : 'en-GB';
}
