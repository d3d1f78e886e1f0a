// The host of a project's website, the one reading of it every Visibility screen shows and counts
// as a name of the product.

/** The host of a website as the account's names count it, or '' when it has none (only http and https addresses have one). */
export function websiteHost(website: string | null | undefined): string {
  const trimmed = typeof website === 'string' ? website.trim() : '';
  if (trimmed === '' || /\s/u.test(trimmed)) return '';
  const address = trimmed.includes('://') ? trimmed : `https://${trimmed}`;
  const lower = address.toLowerCase();
  if (!lower.startsWith('http://') && !lower.startsWith('https://')) return '';
  let host: string;
  try {
    host = new URL(address).hostname.toLowerCase();
  } catch {
    return '';
  }
  if (host.endsWith('.')) host = host.slice(0, -1);
  if (host.startsWith('www.')) host = host.slice(4);
  return host;
}
