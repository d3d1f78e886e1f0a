import iconUrl from '../assets/orvanta-icon.png';

export interface WordMarkProps {
  /** Font size in pixels. */
  size?: number;
}

/** The application icon followed by the product name, its second part in the accent colour. */
export function WordMark({ size = 18 }: WordMarkProps) {
  return (
    <span
      role="img"
      aria-label="orvanta"
      data-testid="wordmark"
      className="inline-flex items-center gap-[0.45em] font-bold tracking-tight text-text"
      style={{ fontSize: size }}
    >
      <img src={iconUrl} alt="" className="size-[1.25em] rounded-sm" />
      <span aria-hidden="true">
        or<b className="font-bold text-accent">vanta</b>
      </span>
    </span>
  );
}
