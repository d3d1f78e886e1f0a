// What the list says when nothing is shown, by why nothing is.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { Plus } from 'lucide-react';

import { Button } from '../../components/ui/Button';
import type { EmptyReason } from './listRules';

export interface ContentEmptyProps {
  reason: EmptyReason;
  labels: number;
  filteredType: string;
  onAdd: (() => void) | undefined;
  onClearLabels: () => void;
}

function Panel({ title, text, action }: { title: string; text?: string; action?: React.ReactNode }) {
  return (
    <div data-slot="content-empty" className="flex flex-col items-center gap-2 rounded-lg border border-dashed border-border-strong px-6 py-10 text-center">
      <p className="text-sm font-semibold text-text">{title}</p>
      {text !== undefined && <p className="max-w-md text-[13px] text-muted">{text}</p>}
      {action}
    </div>
  );
}

export function ContentEmpty({ reason, labels, filteredType, onAdd, onClearLabels }: ContentEmptyProps) {
  const { t } = useLingui();
  switch (reason) {
    case 'no-content':
      return (
        <Panel
          title={t`No content yet`}
          text={t`Add a video, image or caption you already made. You’ll pick destinations and review each one before anything is sent.`}
          action={
            <Button icon={<Plus aria-hidden className="size-4" />} disabled={onAdd === undefined} onClick={onAdd}>
              {t`Add content`}
            </Button>
          }
        />
      );
    case 'labels':
      return (
        <Panel
          title={plural(labels, { one: 'No content carries this label', other: 'No content carries all these labels' })}
          text={t`Remove a label from the filter, search less or change the status.`}
          action={
            <Button type="outlined" onClick={onClearLabels}>
              {t`Clear labels`}
            </Button>
          }
        />
      );
    case 'search':
      return <Panel title={t`No titles start with this search`} text={t`Try a shorter search or change the status.`} />;
    case 'type-page':
      return <Panel title={t`No posts of type ${filteredType} on this page. The type filter only looks at the posts loaded here.`} />;
    case 'type-here':
      return <Panel title={t`No posts of type ${filteredType} here.`} />;
    case 'stage':
      return <Panel title={t`No content in this stage on this page.`} />;
    default:
      return <Panel title={t`No content in this view`} />;
  }
}
