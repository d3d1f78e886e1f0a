import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { msg } from '@lingui/core/macro';

import type { FakeOrvanta } from '../test/fakeOrvanta';
import { freshPage } from '../test/reset';
import {
  activateLanguage,
  detectSystemLanguage,
  formattingLocale,
  i18n,
  initLanguage,
  readLanguageSetting,
  saveLanguageSetting,
} from './index';
import { clockTime, formatFull, formatWhen, relativeTime } from './time';

let orvanta: FakeOrvanta;
beforeEach(() => {
  orvanta = freshPage();
});

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;
const NOW = Date.parse('2026-06-15T12:00:00Z');

describe('language', () => {
  it.each([
    [['vi-VN', 'en'], undefined, 'vi'],
    [['en-US', 'vi'], undefined, 'en'],
    [[], 'vi', 'vi'],
    [['VI'], undefined, 'vi'],
    [['', 'vi'], undefined, 'vi'],
    [['vie'], undefined, 'en'],
    [[], undefined, 'en'],
  ])('preferred %o (single %s) gives %s', (list, single, expected) => {
    expect(detectSystemLanguage(list, single)).toBe(expected);
  });

  it.each([
    ['vi', 'vi'],
    ['fr', 'system'],
    [undefined, 'system'],
  ])('a stored language %s reads as %s', async (stored, expected) => {
    if (stored !== undefined) orvanta.seed('settings.json', { language: stored });
    await expect(readLanguageSetting()).resolves.toBe(expected);
  });

  it('switches to Vietnamese (loaded on demand) and back, with the formatting locale', async () => {
    const descriptor = msg`Sign in`;
    await expect(activateLanguage('vi')).resolves.toBe(true);
    expect(i18n.locale).toBe('vi');
    expect(document.documentElement.lang).toBe('vi');
    expect(i18n._(descriptor)).toBe('Đăng nhập');
    expect(formattingLocale()).toBe('vi-VN');
    expect(relativeTime(NOW - 3 * DAY, NOW)).toBe('3 ngày trước');
    await expect(activateLanguage('en')).resolves.toBe(true);
    expect(i18n._(descriptor)).toBe('Sign in');
    expect(document.documentElement.lang).toBe('en');
    expect(formattingLocale()).toBe('en-GB');
  });

  it('only the last of overlapping activations takes effect', async () => {
    const first = activateLanguage('vi');
    const second = activateLanguage('en');
    await expect(first).resolves.toBe(false);
    await expect(second).resolves.toBe(true);
    expect(i18n.locale).toBe('en');
  });

  it('boots with the stored language and saves a new one in settings.json', async () => {
    orvanta.seed('settings.json', { language: 'vi' });
    await initLanguage();
    expect(i18n.locale).toBe('vi');
    await saveLanguageSetting('en');
    expect(orvanta.file('settings.json')).toEqual({ language: 'en' });
    await activateLanguage('en');
  });

  it('boots in English when the settings can’t be read', async () => {
    orvanta.failing.set('plugin:store|load', 'broken');
    await initLanguage();
    expect(i18n.locale).toBe('en');
    expect(document.documentElement.lang).toBe('en');
  });
});

describe('relative times and dates', () => {
  it.each([
    [NOW + 30_000, 'in under a minute'],
    [NOW - 30_000, 'just now'],
    [NOW, 'just now'],
    [NOW - 90_000, '2 min ago'],
    [NOW + 59 * MIN, 'in 59 min'],
    [NOW - HOUR, '1 hour ago'],
    [NOW - 5 * HOUR - 20 * MIN, '5 hours ago'],
    [NOW - 36 * HOUR, '2 days ago'],
    [NOW + DAY, 'in 1 day'],
  ])('%i reads %s', (time, text) => {
    expect(relativeTime(time, NOW)).toBe(text);
  });

  it.each([
    [NOW - 7 * DAY + 1, { now: NOW }, '7 days ago'],
    [NOW - 7 * DAY, { now: NOW, zone: 'UTC' }, '8 Jun'],
    [Date.parse('2025-12-24T09:05:00Z'), { now: NOW, zone: 'UTC' }, '24 Dec 2025'],
    [Date.parse('2026-01-02T21:05:00Z'), { now: NOW, zone: 'UTC', clock: true }, '2 Jan · 21:05'],
    ['not a date', { now: NOW }, 'Unknown'],
  ])('formatWhen(%s, %o) is %s', (time, options, text) => {
    expect(formatWhen(time, options)).toBe(text);
  });

  it('writes full dates and clock times on a 24-hour clock', () => {
    expect(formatFull('nonsense')).toBe('');
    const full = formatFull(Date.parse('2026-06-15T21:07:00Z'), 'UTC');
    for (const part of ['Mon', '15 June 2026', '21:07', 'UTC']) expect(full).toContain(part);
    expect(clockTime(Date.parse('2026-06-15T00:07:00Z'), 'UTC')).toBe('00:07');
  });
});
