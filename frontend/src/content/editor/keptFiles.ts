// Files chosen on this page, kept by media id for the page's life so that an upload after the
// save doesn't have to ask for them again.
const kept = new Map<string, File>();

export function keepFile(accountId: string, mediaId: string, file: File): void {
  kept.set(`${accountId}:${mediaId}`, file);
}

export function keptFile(accountId: string, mediaId: string): File | undefined {
  return kept.get(`${accountId}:${mediaId}`);
}
