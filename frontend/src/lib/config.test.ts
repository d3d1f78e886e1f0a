import { afterEach, describe, expect, it, vi } from 'vitest';

async function originWith(meta: string | null): Promise<string> {
  document.head.innerHTML = meta === null ? '' : `<meta name="orvanta-api-origin" content="${meta}">`;
  vi.resetModules();
  return (await import('./config')).API_ORIGIN;
}

describe('API_ORIGIN', () => {
  afterEach(() => {
    document.head.innerHTML = '';
  });

  it('takes the origin orvanta serves the page with', async () => {
    expect(await originWith('https://api.example.com')).toBe('https://api.example.com');
    expect(await originWith('http://127.0.0.1:9999/')).toBe('http://127.0.0.1:9999');
  });

  it('falls back to the build setting when there is none or it is not a plain origin', async () => {
    const built = await originWith(null);
    expect(built).toMatch(/^https?:\/\//);
    for (const bad of ['javascript:alert(1)', 'https://a.example/path', 'ftp://x', '']) {
      expect(await originWith(bad)).toBe(built);
    }
  });
});
