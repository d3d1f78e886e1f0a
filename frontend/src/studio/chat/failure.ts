// What the failure card of a failed turn says and offers: a title by the kind of failure, the
// provider's name as the person knows it, and the remedies that fit.
import { t } from '@lingui/core/macro';

import { clockTime } from '../../i18n/time';
import type { ModelChoice } from './models';
import type { ChatFailure } from './transcript';

export interface FailureRemedy {
  name: string;
  title: string;
  text: string;
  tone: 'warn' | 'bad';
  /** "Sign in again…": the plan sign-in of this provider. */
  signIn: string | null;
  /** "Replace key…": the providers settings. */
  replaceKey: boolean;
  /** "Manage AI providers": the providers settings, for a provider that has no key to replace. */
  providers: boolean;
  retry: boolean;
  /** "Use {label} instead". */
  other: ModelChoice | null;
}

export interface RemedyContext {
  choices: readonly ModelChoice[];
  /** The provider list's names by provider id. */
  names?: Readonly<Record<string, string>>;
  currentChoiceId: string | null;
  /** The turn has reply text. */
  hasText: boolean;
  now?: number;
}

export function failureProviderName(provider: string, ctx: Pick<RemedyContext, 'choices' | 'names'>): string {
  const same = ctx.choices.filter((c) => c.provider === provider && provider !== '');
  if (same.length === 1 && same[0]!.label !== '') return same[0]!.label;
  const listed = provider === '' ? undefined : ctx.names?.[provider];
  if (listed !== undefined && listed !== '') return listed;
  const any = same.find((c) => c.label !== '');
  if (any !== undefined) return any.label;
  return provider !== '' ? provider : t`The provider`;
}

export function failureRemedy(failure: ChatFailure, ctx: RemedyContext): FailureRemedy {
  const name = failureProviderName(failure.provider, ctx);
  const same = ctx.choices.filter((c) => c.provider === failure.provider);
  const other = ctx.choices.find((c) => c.id !== ctx.currentChoiceId && c.provider !== failure.provider) ?? null;
  const base: FailureRemedy = { name, title: '', text: '', tone: 'bad', signIn: null, replaceKey: false, providers: false, retry: true, other };
  if (failure.kind === 'key_rejected' && same.length === 1 && same[0]!.auth === 'signin') {
    return {
      ...base,
      title: t`${name} signed you out`,
      text: t`The ${name} sign-in expired or was revoked. Sign in again to carry on.`,
      signIn: failure.provider,
    };
  }
  let title: string;
  let tone: 'warn' | 'bad' = 'bad';
  switch (failure.kind) {
    case 'limit_reached': {
      tone = 'warn';
      if (typeof failure.resetAt !== 'number') {
        title = t`${name}’s rate limit is reached`;
        break;
      }
      const mins = Math.ceil((failure.resetAt - (ctx.now ?? Date.now())) / 60_000);
      if (mins <= 1) title = t`${name}’s rate limit is reached · try again in 1 min`;
      else if (mins < 60) title = t`${name}’s rate limit is reached · try again in ${mins} min`;
      else {
        const time = clockTime(failure.resetAt);
        title = t`${name}’s rate limit is reached · try again at ${time}`;
      }
      break;
    }
    case 'key_rejected':
      title = t`${name} rejected the key`;
      break;
    case 'unreachable':
      tone = 'warn';
      title = t`Couldn’t reach ${name}`;
      break;
    case 'declined':
      title = t`${name} declined this request`;
      break;
    default:
      title = t`${name} returned an error`;
      break;
  }
  let body = failure.message !== '' ? failure.message : t`The turn stopped with an error.`;
  if (ctx.hasText) body += ` ${t`The answer stopped part-way; what it wrote stays.`}`;
  // A local server (Ollama, LM Studio) is used without a key: there is none to replace.
  const keyless = same.length > 0 && same.every((c) => c.auth === 'local');
  const rejected = failure.kind === 'key_rejected';
  return { ...base, title, text: body, tone, replaceKey: rejected && !keyless, providers: rejected && keyless, retry: failure.kind !== 'declined' };
}
