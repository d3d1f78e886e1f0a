// A small line of mention rates: a point per check, gaps where no one answered or a run was
// missed, and a dashed mark where the line breaks because the checks can't be compared.
import { useLingui } from '@lingui/react/macro';

import type { ChartPoint } from './model';
import { breakLabel, dateText } from './texts';

const STEP = 40;
const HEIGHT = 100;
const PAD = 10;

const y = (rate: number) => PAD + ((100 - rate) / 100) * (HEIGHT - 2 * PAD);

export interface RateChartProps {
  points: readonly ChartPoint[];
  label: string;
  className?: string;
}

export function RateChart({ points, label, className }: RateChartProps) {
  const { t } = useLingui();
  if (points.length === 0) return null;
  const width = Math.max(STEP, points.length * STEP);
  const x = (k: number) => STEP / 2 + k * STEP;
  const tip = (p: ChartPoint) => {
    const date = dateText(p.at);
    if (p.kind === 'missed') return t`${date} · missed: orvanta wasn’t open`;
    if (p.kind === 'none') return t`${date} · no assistant answered`;
    const rate = p.rate ?? 0;
    const { mentioned, answered } = p;
    return t`${date} · ${rate}% (${mentioned} of ${answered})`;
  };
  // Segments join neighbouring points that both have a rate, unless the line breaks between them.
  const segments: string[] = [];
  let current: string[] = [];
  points.forEach((p, k) => {
    if (p.kind !== 'rate' || p.break !== null) {
      if (current.length > 1) segments.push(current.join(' '));
      current = [];
    }
    if (p.kind === 'rate') current.push(`${x(k)},${y(p.rate ?? 0)}`);
  });
  if (current.length > 1) segments.push(current.join(' '));

  return (
    // Stretched to the room it has: strokes keep their width, and a point is a round cap on a line
    // of no length, so it stays round however the chart is stretched.
    <svg role="img" aria-label={label} viewBox={`0 0 ${width} ${HEIGHT}`} preserveAspectRatio="none" className={className ?? 'h-24 w-full'}>
      {segments.map((s, k) => (
        <polyline key={k} points={s} fill="none" stroke="currentColor" strokeWidth={2} vectorEffect="non-scaling-stroke" className="text-accent" />
      ))}
      {points.map((p, k) => (
        <g key={k} data-point={p.kind} data-break={p.break ?? undefined}>
          {p.break !== null && (
            <line x1={x(k) - STEP / 2} x2={x(k) - STEP / 2} y1={0} y2={HEIGHT} stroke="currentColor" strokeDasharray="3 3" vectorEffect="non-scaling-stroke" className="text-faint">
              <title>{breakLabel(p.break)}</title>
            </line>
          )}
          {p.kind === 'rate' ? (
            <line x1={x(k)} x2={x(k)} y1={y(p.rate ?? 0)} y2={y(p.rate ?? 0)} stroke="currentColor" strokeWidth={7} strokeLinecap="round" vectorEffect="non-scaling-stroke" className="text-accent">
              <title>{tip(p)}</title>
            </line>
          ) : (
            <line x1={x(k)} x2={x(k)} y1={HEIGHT - PAD} y2={HEIGHT - PAD} stroke="currentColor" strokeWidth={5} strokeLinecap="round" vectorEffect="non-scaling-stroke" className="text-faint">
              <title>{tip(p)}</title>
            </line>
          )}
        </g>
      ))}
    </svg>
  );
}
