// Stand-in until the shared content model lands its size label.
export function sizeLabel(mimeType: string, bytes: number): string {
  const type = (mimeType.split('/')[1] ?? '').toUpperCase().replace('JPEG', 'JPEG');
  const amount = bytes < 1048576 ? `${Math.max(1, Math.round(bytes / 1024))} KB` : `${(bytes / 1048576).toFixed(bytes < 10485760 ? 1 : 0)} MB`;
  return mimeType.startsWith('video/') ? `${type} video · ${amount}` : `${type} image · ${amount}`;
}
