// A review's settings side sheet: the platform's form over the review's settings store; leaving it
// through its button checks the settings again.
import { useLingui } from '@lingui/react/macro';

import { Button } from '../../components/ui/Button';
import { SheetFooter } from '../../panels/PanelFooters';
import { useProjectPanels } from '../../panels/ProjectPanels';
import type { DestinationPair } from '../../workspace/records';
import type { Platform } from '../model';
import { hasIssues, settingsIssues, type CheckedFile } from '../rules/checks';
import { useReviewSettings, type ReviewSettingsStore } from '../rules/reviewSettings';
import { facebookFormatName, type FacebookSettings, type PlatformSettings, type ThreadsSettings, type TikTokSettings, type YouTubeSettings } from '../rules/settings';
import { TikTokSettingsForm } from '../rules/TikTokSettingsForm';
import { YouTubeSettingsForm } from '../rules/YouTubeSettingsForm';
import { FacebookFields, ThreadsFields } from './platformFields';
import type { PreflightAnswer } from './preflight';

export interface ReviewSettingsSheetProps {
  panelId: string;
  platform: Platform;
  store: ReviewSettingsStore<PlatformSettings>;
  answer: PreflightAnswer | undefined;
  account: DestinationPair | null;
  files: readonly CheckedFile[];
}

export function ReviewSettingsSheet({ panelId, platform, store, answer, account, files }: ReviewSettingsSheetProps) {
  const { t, i18n } = useLingui();
  const { close } = useProjectPanels();
  const { settings } = useReviewSettings(store);
  if (settings === null) {
    return <p className="p-5 text-sm text-muted">{t`Settings are unavailable. Return to the review and refresh.`}</p>;
  }
  const issues = settingsIssues(platform, settings as never, files);
  const accountName = account?.destination.name ?? '';
  const update = <S extends PlatformSettings>(change: (old: S) => S) => store.update((old) => change(old as S));
  let head: string[];
  let form;
  if (platform === 'facebook') {
    const format = i18n._(facebookFormatName((settings as FacebookSettings).format));
    head = [t`${format} · public on the Page`, t`Starts from the content’s copy. Any change here clears consent. Facebook may still reject a message it does not accept.`];
    form = <FacebookFields sheet settings={settings as FacebookSettings} issues={issues} onChange={update<FacebookSettings>} />;
  } else if (platform === 'threads') {
    head = [t`Posting as ${accountName}`, t`Any change here clears consent. Nothing is truncated or dropped automatically.`];
    form = <ThreadsFields sheet settings={settings as ThreadsSettings} issues={issues} onChange={update<ThreadsSettings>} />;
  } else if (platform === 'tiktok') {
    const nickname = answer?.creator?.nickname ?? accountName;
    head = [t`Posting as ${nickname}`, t`Options come from TikTok’s current creator settings. Privacy has no default and interactions start off. Any change here clears consent.`];
    form =
      answer?.creator === undefined ? null : (
        <TikTokSettingsForm
          settings={settings as TikTokSettings}
          issues={issues}
          onChange={update<TikTokSettings>}
          creator={answer.creator}
          audited={answer.audit !== 'unaudited'}
          photos={answer.media.map((m) => ({ name: m.name }))}
        />
      );
  } else {
    const channel = answer?.channelTitle ?? accountName;
    head = [t`Uploading to ${channel}`, t`Visibility, audience and the altered-content answer have no default. Any change here clears consent.`];
    form = <YouTubeSettingsForm settings={settings as YouTubeSettings} issues={issues} onChange={update<YouTubeSettings>} categories={answer?.categories ?? []} />;
  }
  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 p-5">
        <p data-panel-focus tabIndex={-1} className="text-sm font-semibold outline-none">
          {head[0]}
        </p>
        <p className="text-[13px] text-muted">{head[1]}</p>
        {form}
      </div>
      <SheetFooter>
        <Button
          disabled={hasIssues(issues)}
          onClick={() => {
            store.commit();
            close(panelId);
          }}
        >
          {t`Check and return to review`}
        </Button>
      </SheetFooter>
    </div>
  );
}
