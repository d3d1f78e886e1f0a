// One agent's terminal: xterm.js fed with the agent's saved output and then its live output,
// typing and size going back to the agent while it runs.
import '@xterm/xterm/css/xterm.css';
import './terminalSymbols.css';

import { useLingui } from '@lingui/react/macro';
import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import { useEffect, useRef } from 'react';

import { cn } from '../../lib/cn';
import { useLatest } from '../../lib/useLatest';
import { base64Decode, sessionsClient, subscribeTerminalOutput, type AgentEntry } from '../../sessions/client';
import { paceDrawing, type PacedDrawing } from './drawPace';
import { FONT_SIZE, LINE_HEIGHT, monoFontReady, SCROLLBACK, terminalFamily } from './layout';
import { orderedInput } from './inputQueue';
import { OutputJoin } from './outputJoin';
import { openTerminal } from './styleMirror';
import { terminalTheme, watchThemeSwitch } from './terminalTheme';

export const RESIZE_DEBOUNCE_MS = 100;

/**
 * Writes output straight into the terminal, whose own write buffer gathers chunks and parses them
 * in time slices, drawing at the pace `paced` sets; no chunk goes through React.
 */
function outputWriter(term: Terminal, paced: () => PacedDrawing | null): (bytes: Uint8Array) => void {
  return (bytes) => {
    if (bytes.length === 0) return;
    const length = bytes.length;
    paced()?.arrived(length);
    term.write(bytes, () => paced()?.parsed(length));
  };
}

export interface AgentTerminalProps {
  sessionId: string;
  agent: AgentEntry;
  selected: boolean;
}

export function AgentTerminal({ sessionId, agent, selected }: AgentTerminalProps) {
  const { t } = useLingui();
  const host = useRef<HTMLDivElement>(null);
  const termRef = useRef<Terminal | null>(null);
  const fitRef = useRef<FitAddon | null>(null);
  const running = useLatest(agent.running);
  const name = agent.name;
  const label = useLatest(t`${name} terminal`);
  const agentId = agent.id;

  useEffect(() => {
    const element = host.current;
    if (element === null) return;
    let disposed = false;
    const cleanups: Array<() => void> = [];

    const term = new Terminal({
      fontFamily: terminalFamily(),
      fontSize: FONT_SIZE,
      lineHeight: LINE_HEIGHT,
      theme: terminalTheme(),
      cursorBlink: running.current,
      scrollback: SCROLLBACK,
      allowTransparency: false,
      convertEol: false,
      screenReaderMode: false,
    });
    const fit = new FitAddon();
    term.loadAddon(fit);
    termRef.current = term;
    fitRef.current = fit;
    let paced: PacedDrawing | null = null;
    const write = outputWriter(term, () => paced);
    const join = new OutputJoin();

    let styles: { rescan: () => void } | null = null;
    cleanups.push(
      watchThemeSwitch(() => {
        term.options.theme = terminalTheme();
        styles?.rescan();
      }),
    );

    // Typing goes to the agent only while it runs; otherwise it goes nowhere.
    const type = orderedInput((data) => sessionsClient.write(sessionId, agentId, data));
    const input = term.onData((data) => {
      if (running.current) type(data);
    });
    cleanups.push(() => input.dispose());

    let resizeTimer: ReturnType<typeof setTimeout> | undefined;
    const sendSize = () => {
      if (running.current) sessionsClient.resize(sessionId, agentId, term.cols, term.rows).catch(() => undefined);
    };
    const sized = term.onResize(() => {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(sendSize, RESIZE_DEBOUNCE_MS);
    });
    cleanups.push(() => {
      sized.dispose();
      clearTimeout(resizeTimer);
    });

    const fitIfShown = () => {
      if (element.clientWidth > 0 && element.clientHeight > 0) fit.fit();
    };

    void (async () => {
      await monoFontReady();
      if (disposed) return;
      const mirror = openTerminal(term, element);
      styles = mirror;
      cleanups.push(mirror.dispose);
      const pacing = paceDrawing(term);
      paced = pacing;
      cleanups.push(pacing.dispose);
      term.textarea?.setAttribute('aria-label', label.current);
      fitIfShown();
      if (typeof ResizeObserver === 'function') {
        const observer = new ResizeObserver(fitIfShown);
        observer.observe(element);
        cleanups.push(() => observer.disconnect());
      }

      // Listening begins before the replay is asked for, so nothing falls between the two.
      const unsubscribe = await subscribeTerminalOutput(sessionId, agentId, (chunk) => {
        const bytes = join.live(chunk);
        if (bytes !== null) write(bytes);
      }).catch(() => null);
      if (disposed) {
        unsubscribe?.();
        return;
      }
      if (unsubscribe !== null) cleanups.push(unsubscribe);
      let parts: Uint8Array[];
      try {
        const replay = await sessionsClient.attach(sessionId, agentId);
        if (disposed) return;
        const data = typeof replay?.data === 'string' ? base64Decode(replay.data) : null;
        // An answer that can't be read counts as no replay.
        parts = data === null ? join.failed() : join.replayed(data, typeof replay.end === 'number' ? replay.end : 0);
      } catch {
        if (disposed) return;
        parts = join.failed();
      }
      for (const part of parts) write(part);
      sendSize();
    })();

    return () => {
      disposed = true;
      for (const cleanup of cleanups.reverse()) cleanup();
      termRef.current = null;
      fitRef.current = null;
      term.dispose();
    };
  }, [sessionId, agentId, running, label]);

  useEffect(() => {
    const term = termRef.current;
    if (term !== null) term.options.cursorBlink = agent.running;
  }, [agent.running]);

  useEffect(() => {
    termRef.current?.textarea?.setAttribute('aria-label', t`${name} terminal`);
  }, [name, t]);

  // The chosen terminal is fitted and focused once it is laid out.
  useEffect(() => {
    if (!selected || typeof requestAnimationFrame !== 'function') return;
    const frame = requestAnimationFrame(() => {
      const element = host.current;
      if (element !== null && element.clientWidth > 0 && element.clientHeight > 0) fitRef.current?.fit();
      termRef.current?.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [selected]);

  const dimmed = agent.status === 'stopped' && !agent.running;
  return (
    <div
      ref={host}
      data-agent={agent.id}
      data-testid="agent-terminal"
      className={cn('absolute inset-0 bg-surface px-3 py-2', !selected && 'hidden', dimmed && 'opacity-60')}
    />
  );
}
