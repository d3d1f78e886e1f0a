// What an empty conversation shows: the way to a provider when there is none, else the
// agent's welcome.
import { Trans, useLingui } from '@lingui/react/macro';
import { FolderOpen, PanelRight, Sparkles } from 'lucide-react';

import { Button } from '../../components/ui/Button';
import type { SignInRow } from '../../providers/client';
import { useProviderSheets } from '../../providers/sheets';

// Only mounted where a plan sign-in is offered: the sheets live in the project's panel stack.
function SignInOffer({ row }: { row: SignInRow }) {
  const sheets = useProviderSheets();
  return (
    <Button size="small" type="outlined" onClick={() => sheets.openSignIn(row.id, row.name)}>
      {row.name}
    </Button>
  );
}

export function ProviderStart({ signIns, onSetUp }: { signIns: readonly SignInRow[]; onSetUp: () => void }) {
  const { t } = useLingui();
  return (
    <div className="m-auto flex max-w-[420px] flex-col gap-3 text-center">
      <p className="text-[15px] font-semibold">{t`Choose an AI provider to start`}</p>
      <p className="text-[13px] text-muted">{t`Add an API key once on this computer, or use a local model. Keys stay in this computer’s credential store.`}</p>
      {signIns.length > 0 && (
        <div className="flex flex-col items-center gap-1.5">
          <div className="flex flex-wrap justify-center gap-2">
            {signIns.map((row) => (
              <SignInOffer key={row.id} row={row} />
            ))}
          </div>
          <p className="text-[12px] text-faint">{t`Opens the provider’s page in your browser · no API key needed`}</p>
        </div>
      )}
      <div className="flex flex-col items-center gap-1 rounded-lg border border-border px-3 py-3">
        <p className="text-[13px] font-medium">{t`Add an API key or a local model`}</p>
        <p className="text-[12px] text-muted">{t`Anthropic, OpenAI, Gemini, DeepSeek and more, or Ollama on this computer`}</p>
        <Button size="small" className="mt-1" onClick={onSetUp}>
          {t`Set up in AI providers`}
        </Button>
      </div>
    </div>
  );
}

export function AgentWelcome({ projectName, onNewAgent }: { projectName: string; onNewAgent: () => void }) {
  const { t } = useLingui();
  return (
    <div className="m-auto flex max-w-[440px] flex-col items-center gap-2 text-center">
      <Sparkles aria-hidden size={22} className="text-accent" />
      <p className="text-[12px] font-medium uppercase tracking-wide text-faint">{t`orvanta agent`}</p>
      <p className="text-[17px] font-semibold">{t`What should we work on?`}</p>
      <p className="text-[13px] text-muted">{t`It knows ${projectName}’s brand context, works in this session’s folder and can read the files in it.`}</p>
      <div className="flex flex-wrap justify-center gap-1.5 text-[12px]">
        <span className="inline-flex items-center gap-1 rounded-full bg-sunk px-2 py-0.5">
          <Sparkles aria-hidden size={11} />
          {t`Brand context · ${projectName}`}
        </span>
        <span className="inline-flex items-center gap-1 rounded-full bg-sunk px-2 py-0.5">
          <FolderOpen aria-hidden size={11} />
          {t`Session folder`}
        </span>
        <span className="inline-flex items-center gap-1 rounded-full bg-sunk px-2 py-0.5">
          <PanelRight aria-hidden size={11} />
          {t`Panel`}
        </span>
      </div>
      <p className="text-[12px] text-faint">
        <Trans>
          Prefer Claude Code, Codex or your own CLI?{' '}
          <button type="button" className="text-accent hover:underline" onClick={onNewAgent}>
            + New agent
          </button>{' '}
          opens one beside this tab.
        </Trans>
      </p>
    </div>
  );
}
