// Marks of outside parties (agent programs, AI providers, publishing platforms), drawn as
// monograms on their tiles. `$ID<n>` in a mark stands for an id unique to the tile.

export interface Logo {
  viewBox: string;
  markup: string;
  /** The mark fills its tile. */
  bleed?: boolean;
}

function monogram(text: string): Logo {
  const size = text.length > 1 ? 10 : 13;
  return {
    viewBox: '0 0 24 24',
    markup: `<text x="12" y="12" text-anchor="middle" dominant-baseline="central" font-family="Instrument Sans, ui-sans-serif, sans-serif" font-weight="700" font-size="${size}" letter-spacing="-0.3" fill="currentColor">${text}</text>`,
  };
}

function bleeding(text: string, from: string, to: string): Logo {
  return {
    viewBox: '0 0 24 24',
    bleed: true,
    markup:
      `<defs><linearGradient id="$ID1" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${from}"/><stop offset="1" stop-color="${to}"/></linearGradient></defs>` +
      `<rect width="24" height="24" fill="url(#$ID1)"/>` +
      `<text x="12" y="12" text-anchor="middle" dominant-baseline="central" font-family="Instrument Sans, ui-sans-serif, sans-serif" font-weight="700" font-size="9" fill="#fff">${text}</text>`,
  };
}

// Claude Code's spark: twelve rounded rays of alternating length in its terracotta. A drawn mark
// reads the same at a tab's 18 pixels as on a 32-pixel card, where two letters blur at the small
// size and read as letters only at the large one.
function spark(color: string): Logo {
  const rays: string[] = [];
  for (let i = 0; i < 12; i++) {
    const angle = (i * Math.PI) / 6 - Math.PI / 2;
    const outer = i % 2 === 0 ? 11 : 8.5;
    const x = (r: number) => (12 + r * Math.cos(angle)).toFixed(2);
    const y = (r: number) => (12 + r * Math.sin(angle)).toFixed(2);
    rays.push(`<line x1="${x(3)}" y1="${y(3)}" x2="${x(outer)}" y2="${y(outer)}"/>`);
  }
  return {
    viewBox: '0 0 24 24',
    markup: `<g stroke="${color}" stroke-width="2.6" stroke-linecap="round">${rays.join('')}</g>`,
  };
}

export const LOGOS = {
  'claude-code': spark('#d97757'),
  codex: bleeding('CX', '#2b2b2b', '#6b6b6b'),
  'gemini-cli': bleeding('GM', '#4e7cf2', '#a467d8'),
  opencode: monogram('OC'),
  pi: monogram('PI'),
  'oh-my-pi': monogram('OM'),
  grok: monogram('GK'),
  cursor: monogram('CU'),
  copilot: monogram('CP'),
  amp: monogram('AM'),
  factory: monogram('DR'),
  openai: monogram('OA'),
  anthropic: monogram('AN'),
  claude: monogram('CL'),
  gemini: monogram('GA'),
  openrouter: monogram('OR'),
  deepseek: monogram('DS'),
  zai: monogram('Z'),
  kimi: monogram('KI'),
  minimax: monogram('MM'),
  qwen: monogram('QW'),
  xai: monogram('XA'),
  ollama: monogram('OL'),
  lmstudio: monogram('LM'),
  fal: monogram('FA'),
  replicate: monogram('RP'),
  elevenlabs: monogram('EL'),
  mistral: monogram('MI'),
  groq: monogram('GQ'),
  together: monogram('TG'),
  fireworks: monogram('FW'),
  cerebras: monogram('CB'),
  vercel: monogram('VC'),
  huggingface: monogram('HF'),
  bedrock: monogram('AB'),
  azure: monogram('AZ'),
  tiktok: monogram('TT'),
  facebook: monogram('FB'),
  threads: monogram('TH'),
  youtube: monogram('YT'),
  x: monogram('X'),
} satisfies Record<string, Logo>;

export type LogoKey = keyof typeof LOGOS;

const MONOGRAMS: Record<string, LogoKey> = {
  CC: 'claude-code',
  CX: 'codex',
  GM: 'gemini-cli',
  OC: 'opencode',
  OZ: 'opencode',
  PI: 'pi',
  OM: 'oh-my-pi',
  GK: 'grok',
  CU: 'cursor',
  CP: 'copilot',
  GH: 'copilot',
  AM: 'amp',
  DR: 'factory',
  OA: 'openai',
  GP: 'openai',
  AN: 'anthropic',
  CL: 'claude',
  GA: 'gemini',
  OR: 'openrouter',
  DS: 'deepseek',
  Z: 'zai',
  KI: 'kimi',
  MM: 'minimax',
  QW: 'qwen',
  XA: 'xai',
  OL: 'ollama',
  LM: 'lmstudio',
  FA: 'fal',
  RP: 'replicate',
  EL: 'elevenlabs',
  MI: 'mistral',
  GQ: 'groq',
  TG: 'together',
  FW: 'fireworks',
  CB: 'cerebras',
  VC: 'vercel',
  HF: 'huggingface',
  AB: 'bedrock',
  AZ: 'azure',
};

/** The logo key of a monogram, or the value itself when it is a key; otherwise undefined. */
export function logoKeyOf(value: string): LogoKey | undefined {
  if (Object.hasOwn(MONOGRAMS, value)) return MONOGRAMS[value];
  if (Object.hasOwn(LOGOS, value)) return value as LogoKey;
  return undefined;
}
