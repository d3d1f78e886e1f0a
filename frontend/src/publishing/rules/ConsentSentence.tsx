// A consent sentence as the consent box shows it: English text, marked as such, with each policy's
// name a link that opens in the system browser.
import { openUrl } from '../../lib/opener';
import { POLICY_URLS, type Consent } from './consent';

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
