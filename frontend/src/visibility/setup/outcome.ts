// What the set-up sheets say once they are done, and the website check of the set-up.
import { t } from '@lingui/core/macro';

import { normalizeWebsite } from '../../components/form/website';
import type { LeftBehind, RunOutcome } from './turnOn';

/** A toast with at most one button: opening the session a first run started in. */
export interface SetupToast {
  text: string;
  sessionId?: string;
}

const withSession = (text: string, run: RunOutcome | undefined): SetupToast =>
  run?.started === true && run.sessionId !== null ? { text, sessionId: run.sessionId } : { text };

const whyOf = (run: RunOutcome | undefined): string | null => (run !== undefined && !run.started ? run.why : null);

export interface VisibilityOutcome {
  /** The AI-answers check was turned on too. */
  withAnswers: boolean;
  auditRun?: RunOutcome | undefined;
  answersRun?: RunOutcome | undefined;
  /** The next scheduled audit, as shown; null when there is none. */
  when: string | null;
}

/** The toast after "Set up Visibility" succeeded. */
export function visibilityToast({ withAnswers, auditRun, answersRun, when }: VisibilityOutcome): SetupToast {
  if (auditRun === undefined) {
    if (withAnswers) return { text: when === null ? t`Visibility turned on` : t`Visibility turned on · first audit ${when}` };
    return { text: when === null ? t`Weekly audit turned on` : t`Weekly audit turned on · first audit ${when}` };
  }
  const auditWhy = whyOf(auditRun);
  if (!withAnswers) {
    if (auditRun.started) return withSession(t`Weekly audit turned on · first audit started`, auditRun);
    return { text: auditWhy === null ? t`Weekly audit turned on. The first audit didn’t start.` : t`Weekly audit turned on. The first audit didn’t start: ${auditWhy}` };
  }
  const answersStarted = answersRun?.started === true;
  const ansWhy = whyOf(answersRun);
  if (auditRun.started && answersStarted) return withSession(t`Visibility turned on · first audit and AI answers check started`, auditRun);
  if (auditRun.started) {
    return { text: ansWhy === null ? t`Visibility turned on. The first AI answers check didn’t start.` : t`Visibility turned on. The first AI answers check didn’t start: ${ansWhy}` };
  }
  if (answersStarted) {
    const text =
      auditWhy === null
        ? t`Visibility turned on · first AI answers check started. The first audit didn’t start.`
        : t`Visibility turned on · first AI answers check started. The first audit didn’t start: ${auditWhy}`;
    return withSession(text, answersRun);
  }
  // Both runs failed: one reason when they agree, both when they don't.
  const reasons = [...new Set([auditWhy, ansWhy].filter((w): w is string => w !== null && w !== ''))];
  const why = reasons.join(' · ');
  return { text: why === '' ? t`Visibility turned on. The first audit and AI answers check didn’t start.` : t`Visibility turned on. The first audit and AI answers check didn’t start: ${why}` };
}

/** The toast after "Set up AI answers" succeeded. */
export function answersToast(run: RunOutcome | undefined, when: string | null): SetupToast {
  if (run === undefined) return { text: when === null ? t`AI answers turned on` : t`AI answers turned on · first check ${when}` };
  if (run.started) return withSession(t`AI answers turned on · first check started`, run);
  const why = run.why;
  return { text: why === null ? t`AI answers turned on. The first check didn’t start.` : t`AI answers turned on. The first check didn’t start: ${why}` };
}

/**
 * What a rollback left behind, in words: the automations that couldn't be deleted, so that the
 * person can delete them in Automations before they run without their settings.
 */
export function leftBehindText(left: readonly LeftBehind[], errorText: (e: unknown) => string): string | null {
  if (left.length === 0) return null;
  return left
    .map((item) => {
      const name = item.name;
      const why = errorText(item.error);
      return t`The “${name}” automation made on the way couldn’t be deleted: ${why} Delete it in Automations.`;
    })
    .join(' ');
}

export type WebsiteCheck = { value: string } | { error: string };

/**
 * The website typed in the set-up: trimmed, "https://" put in front when it has no scheme, and
 * refused unless it is an http or https address whose host has a dot.
 */
export function checkSetupWebsite(text: string): WebsiteCheck {
  if (text.trim() === '') return { error: t`Enter your website, such as https://example.com.` };
  const normal = normalizeWebsite(text);
  if ('error' in normal) return normal;
  let url: URL;
  try {
    url = new URL(normal.value);
  } catch {
    return { error: t`Enter a web address, such as https://example.com.` };
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || !url.hostname.includes('.')) return { error: t`Enter a web address, such as https://example.com.` };
  return { value: normal.value };
}

