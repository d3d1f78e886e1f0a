// A consent sentence as the consent box shows it: English text, marked as such, with each policy's
// name a link that opens in the system browser.
import { useLingui } from '@lingui/react/macro';
import type { ReactNode } from 'react';

import { ConsentBox } from '../../components/ui/ConsentBox';
import { openUrl } from '../../lib/opener';
import { CONSENT_HINT, POLICY_URLS, type Consent } from './consent';

export interface ConsentSentenceProps {
  consent: Consent;
  /** Opens a policy page; the system browser unless a test says otherwise. */
  open?: (url: string) => Promise<void>;
}

export function ConsentSentence({ consent, open = openUrl }: ConsentSentenceProps) {
  return (
    <span lang="en" data-consent-version={consent.textVersion}>
      {consent.parts.map((part, i) => {
        if (typeof part === 'string') return <span key={i}>{part}</span>;
        const url = POLICY_URLS[part.policy];
        return (
          <a
            key={i}
            href={url}
            className="underline underline-offset-2 hover:text-accent"
            onClick={(e) => {
              // Neither the page nor the consent box it sits in follows the click: the link
              // opens outside, and the box stays as it was.
              e.preventDefault();
              e.stopPropagation();
              open(url).catch((error: unknown) => console.error(error));
            }}
          >
            {part.text}
          </a>
        );
      })}
    </span>
  );
}

export interface ConsentCheckProps {
  consent: Consent;
  checked: boolean;
  onChange: (checked: boolean) => void;
  /** The sheet's own hint; else the usual one. */
  hint?: ReactNode;
  disabled?: boolean;
  open?: (url: string) => Promise<void>;
}

/** The consent box of a review: the sentence as its title, the hint under it. */
export function ConsentCheck({ consent, checked, onChange, hint, disabled = false, open }: ConsentCheckProps) {
  const { i18n } = useLingui();
  return (
    <ConsentBox
      checked={checked}
      onChange={onChange}
      disabled={disabled}
      title={<ConsentSentence consent={consent} {...(open === undefined ? {} : { open })} />}
      hint={hint ?? i18n._(CONSENT_HINT)}
    />
  );
}
