import { CircleAlert, CircleCheck, LoaderCircle, PlugZap } from 'lucide-react';
import { useEffect, useState } from 'react';

import { WordMark } from './components/WordMark';
import { bridgeKind, errorMessage, invoke } from './lib/ipc';

type Answer = { kind: 'waiting' } | { kind: 'ok'; text: string } | { kind: 'failed'; text: string };

const BRIDGE_TEXT = {
  window: 'Connected to orvanta in its window.',
  browser: 'Connected to orvanta in browser mode.',
  none: 'Not connected to orvanta.',
} as const;

function answerText(value: unknown): string {
  return typeof value === 'string' ? value : JSON.stringify(value);
}

function AnswerLine({ answer, testId }: { answer: Answer; testId: string }) {
  if (answer.kind === 'waiting') {
    return (
      <p data-testid={testId} data-state="waiting" className="flex items-center gap-2 text-muted">
        <LoaderCircle aria-hidden className="size-4 animate-spin" />
        Asking orvanta…
      </p>
    );
  }
  const ok = answer.kind === 'ok';
  const Icon = ok ? CircleCheck : CircleAlert;
  return (
    <p
      data-testid={testId}
      data-state={answer.kind}
      role={ok ? undefined : 'alert'}
      className={`flex items-start gap-2 ${ok ? 'text-text' : 'text-bad'}`}
    >
      <Icon aria-hidden className={`mt-0.5 size-4 shrink-0 ${ok ? 'text-accent' : 'text-bad'}`} />
      <span className="break-words">{answer.text}</span>
    </p>
  );
}

export function App() {
  const [version, setVersion] = useState<Answer>({ kind: 'waiting' });
  const [check, setCheck] = useState<Answer | null>(null);

  useEffect(() => {
    let live = true;
    invoke<string>('plugin:app|version').then(
      (value) => live && setVersion({ kind: 'ok', text: `Version ${answerText(value)}` }),
      (e: unknown) => live && setVersion({ kind: 'failed', text: errorMessage(e) }),
    );
    return () => {
      live = false;
    };
  }, []);

  const checkConnection = () => {
    setCheck({ kind: 'waiting' });
    invoke('plugin:app|version').then(
      (value) => setCheck({ kind: 'ok', text: `orvanta answered: ${answerText(value)}` }),
      (e: unknown) => setCheck({ kind: 'failed', text: errorMessage(e) }),
    );
  };

  return (
    <div className="flex min-h-screen flex-col items-center justify-center gap-5 p-6">
      <WordMark size={20} />
      <main className="w-full max-w-[400px] rounded-xl border border-border bg-surface p-7 shadow-sm">
        <h1 data-testid="boot-status" className="mb-1.5 text-xl font-semibold leading-tight">
          The page has started
        </h1>
        <p className="mb-4 text-muted">{BRIDGE_TEXT[bridgeKind()]}</p>
        <AnswerLine answer={version} testId="app-version" />
        <div className="mt-4 flex flex-col gap-3 border-t border-border pt-4">
          <button
            type="button"
            data-testid="check-connection"
            onClick={checkConnection}
            disabled={check?.kind === 'waiting'}
            className="inline-flex h-9 items-center justify-center gap-2 self-start rounded-lg bg-accent px-4 font-medium text-accent-fg transition-colors hover:bg-accent-strong focus-visible:outline-none focus-visible:ring-[3px] focus-visible:ring-accent-soft disabled:opacity-45"
          >
            <PlugZap aria-hidden className="size-4" />
            Check the connection
          </button>
          {check !== null && <AnswerLine answer={check} testId="connection-result" />}
        </div>
      </main>
    </div>
  );
}
