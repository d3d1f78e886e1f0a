// The channels the project's linked destinations use, as the editor needs them.
import { useAllPages } from '../../workspace/loaders';
import type { DestinationPair } from '../../workspace/records';

/** The copy variant a platform reads, for the platforms that have one. */
export const VARIANT_OF_PROVIDER: Record<string, string> = { tiktok: 'tiktok', facebook: 'facebook_page', threads: 'threads' };

export interface ProjectChannel {
  provider: string;
  /** The names of the project's accounts on it. */
  accounts: string[];
}

export function channelsOf(pairs: readonly DestinationPair[]): ProjectChannel[] {
  const byProvider = new Map<string, string[]>();
  for (const pair of pairs) {
    const d = pair?.destination;
    if (typeof d?.provider !== 'string') continue;
    const names = byProvider.get(d.provider) ?? [];
    names.push(typeof d.name === 'string' ? d.name : '');
    byProvider.set(d.provider, names);
  }
  return [...byProvider].map(([provider, accounts]) => ({ provider, accounts }));
}

/** Variant keys the project's channels could use that the copy doesn't have yet. */
export function variantOffers(channels: readonly ProjectChannel[], variants: Record<string, unknown>): string[] {
  const keys = channels.map((c) => VARIANT_OF_PROVIDER[c.provider]).filter((key): key is string => key !== undefined);
  return [...new Set(keys)].filter((key) => variants[key] === undefined);
}

export function useProjectChannels(projectId: string | undefined): ProjectChannel[] {
  const path = projectId === undefined ? null : `/social/destinations?projectId=${encodeURIComponent(projectId)}`;
  const { data } = useAllPages<DestinationPair>(path);
  return channelsOf(data?.items ?? []);
}
