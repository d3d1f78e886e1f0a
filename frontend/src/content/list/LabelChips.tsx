// The first few labels of a post and how many more it carries.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';

export function LabelChips({ labels, most }: { labels: readonly string[]; most: number }) {
  useLingui();
  if (labels.length === 0) return null;
  const rest = labels.length - most;
  return (
    <span className="flex min-w-0 flex-wrap items-center gap-1">
      {labels.slice(0, most).map((label) => (
        <span key={label} className="max-w-[140px] truncate rounded-full bg-sunk px-1.5 py-px text-[11px] text-muted">
          {label}
        </span>
      ))}
      {rest > 0 && <span className="text-[11px] text-faint">{plural(rest, { one: '# more label', other: '# more labels' })}</span>}
    </span>
  );
}
