// The composer's "Goes to" panel: each of the project's platforms, whether it takes the post as it
// stands, whether Publish ticks it for you, and the fix that would make it fit.
import { useLingui } from '@lingui/react/macro';

import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { platformName, type Platform } from '../model/mediaTypes';
import { OWN_VARIANT, type Fix, type MediaFact } from '../model/postTypes';
import { fitText } from '../model/postTypeTexts';
import { changeVariant, type ContentDraft } from './draft';
import { countsFor, fitsOf, goesToOrder, projectPlatforms } from './goesToRules';
import type { ProjectChannel } from './projectChannels';
import { focusField } from './useSaveDraft';
import { useEditorWorkspace } from './workspace';

export interface GoesToProps {
  draft: ContentDraft;
  facts: ReadonlyMap<string, MediaFact>;
  channels: readonly ProjectChannel[];
  /** The type may change now. */
  canChange: boolean;
  onChangeType: () => void;
}

/** The copy a platform reads in this draft. */
function copyOf(platform: Platform, draft: ContentDraft): string {
  if (platform === 'youtube') return 'shared';
  const own = OWN_VARIANT[platform];
  return draft.variants[own] !== undefined ? own : 'shared';
}

export function GoesTo({ draft, facts, channels, canChange, onChangeType }: GoesToProps) {
  const { t } = useLingui();
  const { setDraft } = useEditorWorkspace();
  const type = draft.contentType;
  const platforms = projectPlatforms(channels);
  if (type === undefined || platforms.length === 0) return null;
  const { counts, fits } = fitsOf(type, draft.variants, facts, canChange);
  const fixLabel: Record<Fix, string> = {
    addPhoto: t`Add photo`,
    addVideo: t`Add a video`,
    removeLink: t`Remove the link`,
    changePhotos: t`Change the photos`,
  };
  const fix = (platform: Platform, which: Fix) => {
    const copy = copyOf(platform, draft);
    if (which === 'removeLink') {
      setDraft((held) => (held === null || held.key !== draft.key ? held : changeVariant(held, copy, { linkUrl: '' })));
      return;
    }
    setDraft((held) => (held === null || held.key !== draft.key || held.variant === copy ? held : { ...held, variant: copy }));
    focusField(`${copy}.media`);
  };
  return (
    <section className="flex flex-col gap-2" aria-labelledby="goes-to-heading" data-goes-to>
      <h3 id="goes-to-heading" className="text-sm font-semibold">
        {t`Goes to`}
      </h3>
      <ul className="flex flex-col gap-2">
        {goesToOrder(platforms, fits).map((platform) => {
          const fit = fits[platform];
          const accounts = channels.filter((c) => c.provider === platform).flatMap((c) => c.accounts);
          const count = accounts.length;
          const name = platformName(platform);
          return (
            <li key={platform} className="flex flex-wrap items-start gap-2 rounded-md border border-border p-2.5" data-goes-to-row={platform}>
              <div className="min-w-0 flex-1">
                <p className="text-sm">
                  <span className="font-medium">{name}</span>
                  <span className="text-muted">{' · '}{count === 1 ? accounts[0] : t`${count} accounts`}</span>
                </p>
                <p className="text-sm text-muted">{fitText(platform, fit, type, countsFor(platform, counts))}</p>
                {(fit.fixes.length > 0 || (fit.changeType && canChange)) && (
                  <div className="mt-1.5 flex flex-wrap gap-2">
                    {fit.fixes.map((which) => (
                      <Button key={which} size="small" type="outlined" disabled={draft.busy} onClick={() => fix(platform, which)}>
                        {fixLabel[which]}
                      </Button>
                    ))}
                    {fit.changeType && canChange && (
                      <Button size="small" type="outlined" disabled={draft.busy} onClick={onChangeType}>
                        {t`Change type`}
                      </Button>
                    )}
                  </div>
                )}
              </div>
              {fit.state === 'disabled' ? (
                <Badge tone="neutral">{t`Can’t take it`}</Badge>
              ) : fit.tick ? (
                <Badge tone="ok">{t`Ticked`}</Badge>
              ) : (
                <Badge tone="neutral">{t`Not ticked`}</Badge>
              )}
            </li>
          );
        })}
      </ul>
      <p className="text-xs text-muted">{t`Ticked for you when you publish. Nothing is sent from here.`}</p>
    </section>
  );
}
