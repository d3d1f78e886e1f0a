// The ways into the skills sheets: a page-wide request (the session header, the chat and the
// project card ask) that the host under the panel stack follows, and the openers of each sheet.
import { msg } from '@lingui/core/macro';
import { useLingui } from '@lingui/react';
import { useEffect } from 'react';

import { ExternalStore, useExternalStore } from '../lib/externalStore';
import { useProjectPanels } from '../panels/ProjectPanels';
import type { Instructions, Scope } from './api';
import { mainSheetSlot } from './skillsState';
import { SkillsSheet } from './SkillsSheet';
import { InstructionsEditor } from './InstructionsEditor';
import { NewSkillSheet } from './NewSkillSheet';
import { SkillSheet } from './SkillSheet';

export interface SkillsContext {
  userId: string;
  projectId: string;
  projectName: string;
  /** Set when opened from a session. */
  sessionName?: string | undefined;
}

export interface SkillsRequest extends SkillsContext {
  /** A second request closes the open sheet. */
  toggle?: boolean;
}

const requests = new ExternalStore<SkillsRequest | null>(null);

/** Asks for the main sheet; the host under the panel stack opens it. */
export function requestSkillsSheet(request: SkillsRequest): void {
  requests.set(request);
}

/** Whether the main sheet is open (the session header shows its button pressed). */
export function useSkillsSheetOpen(): boolean {
  return useExternalStore(mainSheetSlot) !== null;
}

export const SHEET_TITLES = {
  main: msg`Skills and instructions`,
  newSkill: msg`New skill`,
  project: msg`Instructions for this project`,
  personal: msg`Instructions for all projects`,
};

export function useSkillsOpeners() {
  const { i18n } = useLingui();
  const { openPanel, close } = useProjectPanels();
  const openMain = (ctx: SkillsRequest) => {
    const open = mainSheetSlot.get();
    if (open !== null) {
      if (ctx.toggle === true) close(open);
      return;
    }
    openPanel(() => i18n._(SHEET_TITLES.main), (id) => <SkillsSheet ctx={ctx} panelId={id} />, undefined, 540, 'skills');
  };
  const openSkill = (ctx: SkillsContext, origin: string, name: string, parentId: string) =>
    openPanel(() => name, (id) => <SkillSheet ctx={ctx} origin={origin} name={name} panelId={id} />, parentId, 520, `skill\n${ctx.projectId}\n${origin}\n${name}`);
  const openNew = (ctx: SkillsContext, parentId: string) =>
    openPanel(() => i18n._(SHEET_TITLES.newSkill), (id) => <NewSkillSheet ctx={ctx} panelId={id} />, parentId, 460, `new-skill\n${ctx.projectId}`);
  const openEditor = (ctx: SkillsContext, scope: Scope, entry: Instructions | undefined, parentId: string) =>
    openPanel(() => i18n._(SHEET_TITLES[scope]), (id) => <InstructionsEditor ctx={ctx} scope={scope} entry={entry} panelId={id} />, parentId, 560, `instructions\n${ctx.projectId}\n${scope}`);
  return { openMain, openSkill, openNew, openEditor };
}

/** Follows the page-wide requests for the main sheet; mounted once under the panel stack. */
export function SkillsSheetHost() {
  const request = useExternalStore(requests);
  const { openMain } = useSkillsOpeners();
  useEffect(() => {
    if (request === null) return;
    requests.set(null);
    openMain(request);
  }, [request, openMain]);
  return null;
}
